// D3DXAssembleShader: shader-model 2.0 and 3.0 assembly text to bytecode.
//
// One instruction per line ("mad_sat r0.xyz, r1, c2.x, -r2"), the version first ("vs_2_0",
// "ps_3_0", also "vs_1_1"), comments with // or ;, the preprocessor as for HLSL.
#include <cstring>
#include <strings.h>

#include "bytecode.h"
#include "d3d9/shader/bytecode.h"
#include "hlsl.h"
#include "internal.h"

namespace d3dx9 {
namespace hlsl {
IncludeReader MakeIncludeReader(ID3DXInclude* include, const std::string& baseDir);
std::vector<std::pair<std::string, std::string>> Macros(const D3DXMACRO* defines);
}  // namespace hlsl

namespace {

using namespace d3dx9::sm;

// One row of the mnemonic table. dst tells whether the first operand is parsed as a destination,
// and srcs how many sources follow, with -1 for a count that depends on the shader version. ctrl
// holds control bits already in position, to which Line may OR a comparison.
struct OpInfo {
  const char* name;
  int op;
  bool dst;
  int srcs;
  uint32_t ctrl;
};

// Names are lower case because Line lowers the mnemonic before looking it up. texld, texldp and
// texldb share opcode 66 and differ only in ctrl. texkill is listed with a destination and no
// sources: its single register is encoded as a destination token although the instruction reads
// it.
const OpInfo kOps[] = {
    {"nop", 0, false, 0, 0},        {"mov", 1, true, 1, 0},         {"add", 2, true, 2, 0},
    {"sub", 3, true, 2, 0},         {"mad", 4, true, 3, 0},         {"mul", 5, true, 2, 0},
    {"rcp", 6, true, 1, 0},         {"rsq", 7, true, 1, 0},         {"dp3", 8, true, 2, 0},
    {"dp4", 9, true, 2, 0},         {"min", 10, true, 2, 0},        {"max", 11, true, 2, 0},
    {"slt", 12, true, 2, 0},        {"sge", 13, true, 2, 0},        {"exp", 14, true, 1, 0},
    {"log", 15, true, 1, 0},        {"lit", 16, true, 1, 0},        {"dst", 17, true, 2, 0},
    {"lrp", 18, true, 3, 0},        {"frc", 19, true, 1, 0},        {"m4x4", 20, true, 2, 0},
    {"m4x3", 21, true, 2, 0},       {"m3x4", 22, true, 2, 0},       {"m3x3", 23, true, 2, 0},
    {"m3x2", 24, true, 2, 0},       {"call", 25, false, 1, 0},      {"callnz", 26, false, 2, 0},
    {"loop", 27, false, 2, 0},      {"ret", 28, false, 0, 0},       {"endloop", 29, false, 0, 0},
    {"label", 30, false, 1, 0},     {"pow", 32, true, 2, 0},        {"crs", 33, true, 2, 0},
    {"sgn", 34, true, 3, 0},        {"abs", 35, true, 1, 0},        {"nrm", 36, true, 1, 0},
    {"sincos", 37, true, -1, 0},    {"rep", 38, false, 1, 0},       {"endrep", 39, false, 0, 0},
    {"if", 40, false, 1, 0},        {"ifc", 41, false, 2, 0},       {"else", 42, false, 0, 0},
    {"endif", 43, false, 0, 0},     {"break", 44, false, 0, 0},     {"breakc", 45, false, 2, 0},
    {"mova", 46, true, 1, 0},       {"texkill", 65, true, 0, 0},    {"texld", 66, true, 2, 0},
    {"texldp", 66, true, 2, 1u << 16}, {"texldb", 66, true, 2, 2u << 16}, {"expp", 78, true, 1, 0},
    {"logp", 79, true, 1, 0},       {"cnd", 80, true, 3, 0},        {"cmp", 88, true, 3, 0},
    {"dp2add", 90, true, 3, 0},     {"dsx", 91, true, 1, 0},        {"dsy", 92, true, 1, 0},
    {"texldd", 93, true, 4, 0},     {"setp", 94, true, 2, 0},       {"texldl", 95, true, 2, 0},
    {"breakp", 96, false, 1, 0},
};

// The position in this array is the usage number that goes into the dcl token, so the order is
// fixed: "texcoord" is 5 and "color" is 10. Dcl loops over exactly 14 entries, so its bound must
// change along with the array.
const char* kUsages[] = {"position", "blendweight", "blendindices", "normal", "psize",     "texcoord", "tangent",
                         "binormal", "tessfactor",  "positiont",    "color",  "fog",       "depth",    "sample"};

// Turns preprocessed tokens into bytecode in one pass. Run groups the tokens into lines and hands
// each to Line, which creates the writer from the version line and afterwards parses one
// instruction at a time, using Def and Dcl for the definition and declaration forms. Register
// encodes each operand and leaves its details in reg_ for the caller's checks. An instruction
// reaches the writer through Emit after its checks pass, and the first error ends the run. Tokens
// are held by pointer, so the preprocessed input must outlive the assembler.
class Assembler {
  struct Operand {
    int type = -1, index = 0;
    const hlsl::Token* at = nullptr;   // the operand's first token (a modifier or the register)
    const hlsl::Token* reg = nullptr;  // the register's name
  };
  // The numbering of kind matters in two places: Run uses it to index the list of missing closers,
  // and Flow treats values of 2 and above as loops that a break may leave.
  struct Block {
    int kind;  // 0 if, 1 else, 2 loop, 3 rep
    const hlsl::Token* at;
  };

 public:
  Assembler(const hlsl::Preprocessed& pp, hlsl::Diagnostics& d) : t_(pp.tokens), files_(pp.files), diag_(d) {}

  // Fills out and returns true when the whole text assembles. Each false return comes after an
  // error has been passed to diag_.
  bool Run(std::vector<uint32_t>& out) {
    // Group tokens into lines; ';' starts a comment to the end of the line.
    std::vector<std::vector<const hlsl::Token*>> lines;
    // Starting at -1 makes the first token open a new line, so lines.back() is valid from then on.
    int lastLine = -1, lastFile = -1;
    bool comment = false;
    for (auto& t : t_) {
      if (t.kind == hlsl::Tok::End) break;
      // The file is compared as well as the line number, because the last line of an include and
      // the next line of the including file can carry the same number.
      if (t.line != lastLine || t.file != lastFile) {
        lines.emplace_back();
        lastLine = t.line;
        lastFile = t.file;
        comment = false;
      }
      if (t.kind == hlsl::Tok::Punct && t.text == ";") comment = true;
      if (!comment) lines.back().push_back(&t);
    }
    // A line holding just a ';' comment leaves an empty entry, which is skipped here; Line and
    // Emit rely on having at least one token.
    for (auto& l : lines) {
      if (l.empty()) continue;
      line_ = &l;
      p_ = 0;
      if (!Line()) return false;
    }
    if (!writer_) {
      diag_.Error(files_.empty() ? "memory" : files_.back(), 1, 1, "missing shader version (vs_2_0, ps_2_0 ...)");
      return false;
    }
    // Blocks still open at the end are reported at the innermost opener. For an unclosed loop,
    // kind 2 picks "endloop" from kEnd; if and else both need "endif".
    if (!flow_.empty()) {
      static const char* kEnd[] = {"endif", "endif", "endloop", "endrep"};
      return FailAt(flow_.back().at, "'" + flow_.back().at->text + "' without '" + kEnd[flow_.back().kind] + "'");
    }
    out = writer_->Finish();
    // Whatever the checks above missed must not reach a device: blame the instruction the
    // validator stopped at.
    std::string why;
    if (!d3d9::shader::Validate(reinterpret_cast<const DWORD*>(out.data()), out.size(), nullptr, &why)) {
      // The validator's message may end in " at token N". The marker is 10 characters long, so the
      // number starts at pos + 10, and the resize drops the offset because it means nothing to
      // someone reading the source text.
      size_t at = 0, pos = why.rfind(" at token ");
      if (pos != std::string::npos) {
        at = std::strtoul(why.c_str() + pos + 10, nullptr, 10);
        why.resize(pos);
      }
      const hlsl::Token* where = emitted_.empty() ? t_.front().kind == hlsl::Tok::End ? nullptr : &t_.front() : emitted_.front().second;
      // emitted_ is in ascending offset order, so the last entry starting at or before the
      // reported token is the instruction containing it. With instructions at 1, 4 and 8, token 6
      // selects the one at 4. The initial value covers offsets before the first instruction.
      for (auto& e : emitted_)
        if (e.first <= at) where = e.second;
      if (where) return FailAt(where, "invalid instruction: " + why);
      diag_.Error(files_.empty() ? "memory" : files_.back(), 1, 1, "invalid shader: " + why);
      return false;
    }
    return true;
  }

 private:
  const hlsl::Token* Cur() const { return p_ < line_->size() ? (*line_)[p_] : nullptr; }
  bool Is(const char* s) const { return Cur() && Cur()->text == s; }
  // Reports at the current token, or at the last token of the line when parsing ran off its end,
  // as with a missing operand.
  bool Fail(const std::string& msg) { return FailAt(Cur() ? Cur() : line_->back(), msg); }
  bool FailAt(const hlsl::Token* t, const std::string& msg) {
    diag_.Error(files_.empty() ? "memory" : files_[t->file], t->line, t->col, msg);
    return false;
  }
  std::string Profile() const { return ProfileName(writer_->Version()); }
  // The offset is recorded before writing, so it marks where the instruction begins; Run depends
  // on that to map a validator offset back to a source line.
  void Emit(int op, uint32_t ctrl, const std::vector<uint32_t>& params) {
    emitted_.emplace_back(writer_->Size(), line_->front());
    writer_->Instruction(op, ctrl, params);
  }
  bool Expect(const char* s) {
    if (Is(s)) {
      ++p_;
      return true;
    }
    return Fail(std::string("expected '") + s + "'");
  }

  // Handles one non-empty line with p_ at its first token. Until a version has been accepted, any
  // line is taken as the version line.
  bool Line() {
    std::string word = Cur()->text;
    if (!writer_) {
      // vs_2_0 / ps_3_0 / vs.1.1
      std::string v = word;
      // The rest of the line is glued together and dots become underscores, so the result doesn't
      // depend on how the lexer split it: "vs.1.1" and "VS_1_1" both end up as "vs_1_1". Extra
      // text on the line makes the length differ from 6 and is rejected.
      for (size_t k = p_ + 1; k < line_->size(); ++k) v += (*line_)[k]->text;
      for (auto& c : v)
        if (c == '.') c = '_';
      for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (v.size() == 6 && (v[0] == 'v' || v[0] == 'p') && v[1] == 's' && v[2] == '_' && v[4] == '_' &&
          std::isdigit(static_cast<unsigned char>(v[3])) && std::isdigit(static_cast<unsigned char>(v[5]))) {
        pixel_ = v[0] == 'p';
        major_ = v[3] - '0';
        int minor = v[5] - '0';
        // Accepts ps_2_0, ps_3_0, vs_1_1, vs_2_0 and vs_3_0.
        bool ok = pixel_ ? (major_ == 2 || major_ == 3) && minor == 0 : (major_ == 1 && minor == 1) || ((major_ == 2 || major_ == 3) && minor == 0);
        if (!ok) return Fail("unsupported shader version '" + v + "'");
        writer_ = std::make_unique<Writer>(pixel_, major_, minor);
        return true;
      }
      return Fail("expected a shader version (vs_2_0, ps_2_0 ...) but found '" + word + "'");
    }
    ++p_;
    // Instruction modifiers after '_': _sat, _pp, _centroid, comparisons, dcl usages.
    std::string base = word, mods;
    // Splits at the first underscore, which stays with the modifiers: "mad_sat_pp" gives "mad" and
    // "_sat_pp".
    size_t u = word.find('_');
    if (u != std::string::npos) {
      base = word.substr(0, u);
      mods = word.substr(u);
    }
    for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Definitions and declarations take operands of another shape (literal numbers, usages), so
    // they leave before the table lookup.
    if (base == "def" || base == "defi" || base == "defb") return Def(base);
    if (base == "dcl") return Dcl(mods);
    const OpInfo* info = nullptr;
    for (auto& o : kOps)
      if (base == o.name) info = &o;
    if (!info) {
      // Steps back so that the error points at the mnemonic and not at its first operand.
      --p_;
      return Fail("unknown instruction '" + word + "'");
    }
    bool sat = false;
    uint32_t ctrl = info->ctrl;
    int resultMod = 0;
    size_t q = 0;
    // q stands on an underscore at the start of each round. For "_sat_pp" the first round finds
    // the next underscore at 4 and reads "sat"; the second finds none, reads "pp" and sets q to
    // the length, ending the loop.
    while (q < mods.size()) {
      size_t e = mods.find('_', q + 1);
      std::string m = mods.substr(q + 1, e == std::string::npos ? std::string::npos : e - q - 1);
      q = e == std::string::npos ? mods.size() : e;
      // The index is the comparison code, placed from bit 16 of the control field: "ifc_ge" adds 3
      // << 16. Slot 0 is empty and the search starts at 1, so an empty modifier can't match it.
      static const char* kCmp[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
      int cmp = -1;
      for (int k = 1; k < 7; ++k)
        if (m == kCmp[k]) cmp = k;
      if (m == "sat") sat = true, resultMod |= 1;
      else if (m == "pp") resultMod |= 2;
      else if (m == "centroid") resultMod |= 4;
      else if (cmp > 0) ctrl |= static_cast<uint32_t>(cmp) << 16;
      else return Fail("unknown modifier '_" + m + "' on '" + base + "'");
    }
    (void)sat;
    std::vector<uint32_t> params;
    if (info->dst) {
      uint32_t d;
      if (!Register(true, d)) return false;
      // Checked here and not in Register, because def and dcl also parse constants and inputs as
      // destinations. texkill is exempt since it reads its register.
      if (info->op != OP_TEXKILL && !Writable(reg_.type)) return FailAt(reg_.at, "register '" + reg_.at->text + "' cannot be written");
      // Result modifiers start at bit 20 of the destination token, so _sat with _pp gives 3 << 20.
      d |= static_cast<uint32_t>(resultMod) << 20;
      params.push_back(d);
    }
    int srcs = info->srcs;
    // In shader model 3 sincos takes one source; earlier versions need two additional constant
    // operands.
    if (srcs < 0) srcs = (major_ >= 3) ? 1 : 3;  // sincos
    std::vector<Operand> src;
    for (int k = 0; k < srcs; ++k) {
      // A comma separates operands, so an instruction without a destination has none before its
      // first source: "ifc_gt r0.x, c0.x".
      if (info->dst || k > 0)
        if (!Expect(",")) return false;
      uint32_t s;
      if (!Register(false, s)) return false;
      params.push_back(s);
      // reg_ is overwritten by the next Register call, so each source is copied for the checks in
      // Sources.
      src.push_back(reg_);
    }
    if (Cur()) return Fail("unexpected '" + Cur()->text + "'");
    // Sources runs first, so an instruction with a bad operand doesn't open or close a block. Both
    // run before Emit, which keeps a rejected instruction out of the bytecode.
    if (!Sources(*info, src) || !Flow(*info)) return false;
    Emit(info->op, ctrl, params);
    return true;
  }

  // Tells whether an ordinary instruction may write this register type in the current kind of
  // shader. Constants, inputs and samplers fall to the default and are refused.
  bool Writable(int type) const {
    switch (type) {
      case D3DSPR_TEMP:
      case D3DSPR_PREDICATE: return true;
      case D3DSPR_ADDR: return !pixel_;
      case D3DSPR_RASTOUT:
      case D3DSPR_ATTROUT:
      case D3DSPR_OUTPUT: return !pixel_;
      case D3DSPR_COLOROUT:
      case D3DSPR_DEPTHOUT: return pixel_;
      default: return false;
    }
  }

  // Operand kinds the instruction set fixes: samplers only where a texture is read, loop and
  // branch controls from their own register files.
  bool Sources(const OpInfo& info, const std::vector<Operand>& src) {
    // Opcode 93 is texldd. In all these instructions the sampler is the second source, after the
    // coordinates; a sampler in any other position is refused.
    bool sampled = (info.op == OP_TEX && major_ >= 2) || info.op == OP_TEXLDL || info.op == 93;
    for (size_t k = 0; k < src.size(); ++k) {
      bool wantSampler = sampled && k == 1;
      if (wantSampler && src[k].type != D3DSPR_SAMPLER)
        return FailAt(src[k].at, std::string(info.name) + " needs a sampler (s#) as its second source");
      if (!wantSampler && src[k].type == D3DSPR_SAMPLER)
        return FailAt(src[k].at, "sampler '" + src[k].reg->text + "' cannot be used as a value");
    }
    // Passes if source k has one of the listed types, otherwise reports what was needed. The &&
    // chains below stop at the first mismatch, so one error is reported.
    auto want = [&](size_t k, std::initializer_list<int> types, const char* what) {
      for (int t : types)
        if (src[k].type == t) return true;
      return FailAt(src[k].at, std::string(info.name) + " needs " + what + " but found '" + src[k].reg->text + "'");
    };
    switch (info.op) {
      case 27: return want(0, {15}, "aL as its first operand") && want(1, {D3DSPR_CONSTINT}, "an integer constant (i#)");
      case 38: return want(0, {D3DSPR_CONSTINT}, "an integer constant (i#)");
      case 40: return want(0, {D3DSPR_CONSTBOOL, D3DSPR_PREDICATE}, "a boolean constant (b#) or p0");
      case 25:
      case 30: return want(0, {18}, "a label (l#)");
      case 26: return want(0, {18}, "a label (l#)") && want(1, {D3DSPR_CONSTBOOL, D3DSPR_PREDICATE}, "b# or p0");
      default: return true;
    }
  }

  // Blocks must nest: every else/endif/endloop/endrep closes what it names, breaks sit in a loop.
  bool Flow(const OpInfo& info) {
    // Errors quote the mnemonic as the source spells it, so this token is also what gets stored
    // with an opened block.
    const hlsl::Token* at = line_->front();
    // Pops the innermost block if it is of either given kind. Looking at the top alone is what
    // enforces nesting: an endloop with an if still open inside the loop fails.
    auto close = [&](int kind, int alt) {
      if (flow_.empty() || (flow_.back().kind != kind && flow_.back().kind != alt))
        return FailAt(at, "'" + at->text + "' without a matching '" + (kind <= 1 ? "if" : kind == 2 ? "loop" : "rep") + "'");
      flow_.pop_back();
      return true;
    };
    switch (info.op) {
      case 40:
      case 41: flow_.push_back({0, at}); return true;
      case 42:
        // else replaces its if with a block of kind 1. Because only kind 0 is accepted here, a
        // second else fails, while endif takes either kind.
        if (!close(0, 0)) return false;
        flow_.push_back({1, at});
        return true;
      case 43: return close(0, 1);
      case 27: flow_.push_back({2, at}); return true;
      case 29: return close(2, 2);
      case 38: flow_.push_back({3, at}); return true;
      case 39: return close(3, 3);
      case 44:
      case 45:
      case 96:
        // The whole stack is searched, because a break usually sits in an if inside the loop.
        for (auto& f : flow_)
          if (f.kind >= 2) return true;
        return FailAt(at, "'" + at->text + "' outside a loop");
      case 30:
        // A label starts a subroutine, so a block may not run across it. The error points at the
        // unclosed opener and not at the label.
        if (!flow_.empty()) return FailAt(flow_.back().at, "'" + flow_.back().at->text + "' not closed before this label");
        return true;
      default: return true;
    }
  }

  // A register operand as a parameter token.
  bool Register(bool dst, uint32_t& tok) {
    // Kept apart from the register token so that a later complaint about the operand can point at
    // its leading '-' or '!'.
    const hlsl::Token* first = Cur();
    int mod = 0;
    if (!dst && Is("-")) {
      ++p_;
      mod = 1;
    }
    if (!dst && Is("!")) {
      ++p_;
      mod = 13;
    }
    const hlsl::Token* t = Cur();
    if (!t || t->kind != hlsl::Tok::Ident) return Fail("expected a register");
    std::string name = t->text;
    ++p_;
    // Source modifiers written as suffixes: r0_abs, r0_bx2 ...
    std::string suffix;
    // The lexer delivers "r0_abs" as one identifier, so the modifier is cut off here and applied
    // once the register is known.
    size_t u = name.find('_');
    if (u != std::string::npos) {
      suffix = name.substr(u + 1);
      name = name.substr(0, u);
    }
    int type = -1, index = 0;
    static const struct {
      const char* prefix;
      int type, index;
      bool numbered;
    } kRegs[] = {{"oPos", D3DSPR_RASTOUT, 0, false}, {"oFog", D3DSPR_RASTOUT, 1, false}, {"oPts", D3DSPR_RASTOUT, 2, false},
                 {"oDepth", D3DSPR_DEPTHOUT, 0, false}, {"vPos", D3DSPR_MISCTYPE, 0, false}, {"vFace", D3DSPR_MISCTYPE, 1, false},
                 {"aL", 15, 0, false},                  {"oD", D3DSPR_ATTROUT, 0, true},      {"oT", D3DSPR_TEXCRDOUT, 0, true},
                 {"oC", D3DSPR_COLOROUT, 0, true},      {"o", D3DSPR_OUTPUT, 0, true},        {"r", D3DSPR_TEMP, 0, true},
                 {"v", D3DSPR_INPUT, 0, true},          {"c", D3DSPR_CONST, 0, true},         {"a", 3, 0, true},
                 {"t", D3DSPR_TEXTURE, 0, true},        {"s", D3DSPR_SAMPLER, 0, true},       {"i", D3DSPR_CONSTINT, 0, true},
                 {"b", D3DSPR_CONSTBOOL, 0, true},      {"p", D3DSPR_PREDICATE, 0, true},     {"l", 18, 0, true}};
    // A prefix match isn't enough: the remainder must be empty for fixed names and all digits for
    // numbered ones. "oD0" therefore fails against "o", whose remainder would be "D0", and "aL"
    // isn't mistaken for "a".
    for (auto& r : kRegs) {
      size_t n = std::strlen(r.prefix);
      if (name.compare(0, n, r.prefix) != 0) continue;
      std::string rest = name.substr(n);
      if (!r.numbered) {
        if (!rest.empty()) continue;
        type = r.type;
        index = r.index;
        break;
      }
      // At most four digits are accepted, which keeps atoi well inside int range; the real limit
      // is checked against the register count below.
      if (rest.empty() || rest.size() > 4 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
      type = r.type;
      index = std::atoi(rest.c_str());
      break;
    }
    // a# is the vertex shader's address register, t# the pixel shader's texture coordinates:
    // both share one register file number.
    if (type == 3 && (name[0] == 'a') == pixel_) type = -1;
    if (type < 0) return FailAt(t, "unknown register '" + t->text + "'");
    // The count depends on version and type. Zero means the register file doesn't exist in this
    // profile, which gets its own message instead of an out-of-range one.
    UINT count = d3d9::shader::RegisterCount(writer_->Version(), static_cast<DWORD>(type));
    if (count == 0) return FailAt(t, "register '" + t->text + "' is not available in " + Profile());
    if (static_cast<UINT>(index) >= count)
      return FailAt(t, "register '" + t->text + "' is out of range: " + Profile() + " has " + std::to_string(count));
    // Set before the suffix and swizzle are parsed; callers read it once Register has returned
    // true.
    reg_ = {type, index, first, t};
    if (Is("[")) return Fail("relative addressing is not supported by this assembler");
    if (!suffix.empty()) {
      if (dst) return Fail("unknown register '" + t->text + "'");
      // For abs, bx2, bias and x2 the negated form is numbered one above the plain one, so
      // "-r0_bx2" becomes 5 where "r0_bx2" is 4.
      if (suffix == "abs") mod = mod == 1 ? 12 : 11;
      else if (suffix == "bx2") mod = mod == 1 ? 5 : 4;
      else if (suffix == "bias") mod = mod == 1 ? 3 : 2;
      else if (suffix == "x2") mod = mod == 1 ? 8 : 7;
      else if (suffix == "dz") mod = 9;
      else if (suffix == "dw") mod = 10;
      else return Fail("unknown source modifier '_" + suffix + "'");
    }
    // Defaults when nothing follows the register: all four components written, and the identity
    // swizzle, 0xE4, which holds 0, 1, 2, 3 in two bits each from the low end.
    int mask = 0xF;
    uint32_t swz = 0xE4;
    if (Is(".")) {
      ++p_;
      const hlsl::Token* s = Cur();
      if (!s || s->kind != hlsl::Tok::Ident || s->text.size() > 4) return Fail("expected a swizzle or write mask");
      ++p_;
      std::vector<int> comps;
      for (char ch : s->text) {
        const char* xyzw = "xyzw";
        const char* rgba = "rgba";
        const char* f = std::strchr(xyzw, ch);
        int k = f ? static_cast<int>(f - xyzw) : -1;
        if (k < 0 && (f = std::strchr(rgba, ch))) k = static_cast<int>(f - rgba);
        // strchr also finds the terminating zero of its string, so a zero character would come
        // back as index 4; the ch == 0 test rejects it.
        if (k < 0 || ch == 0) return Fail("invalid swizzle '" + s->text + "'");
        comps.push_back(k);
      }
      if (dst) {
        mask = 0;
        for (size_t k = 0; k < comps.size(); ++k) {
          // Components must strictly ascend, which rules out repeats too: ".xz" gives mask 5,
          // while ".zx" and ".xx" fail.
          if (k > 0 && comps[k] <= comps[k - 1]) return Fail("write mask components must be in order");
          mask |= 1 << comps[k];
        }
      } else {
        swz = 0;
        // A short swizzle repeats its last component to fill four slots: ".xy" reads as x, y, y, y
        // and encodes as 0x54.
        for (int k = 0; k < 4; ++k) swz |= static_cast<uint32_t>(comps[std::min<size_t>(k, comps.size() - 1)]) << (2 * k);
      }
    }
    tok = dst ? Writer::DstToken(type, index, mask, false) : Writer::SrcToken(type, index, swz, mod);
    return true;
  }

  // Reads an optionally negative literal, or true and false as 1 and 0. The sign is a separate
  // token, and a minus before true or false has no effect on the value.
  bool Number(double& v) {
    bool neg = false;
    if (Is("-")) {
      neg = true;
      ++p_;
    }
    const hlsl::Token* t = Cur();
    if (!t) return Fail("expected a number");
    if (t->kind == hlsl::Tok::Ident && (strcasecmp(t->text.c_str(), "true") == 0 || strcasecmp(t->text.c_str(), "false") == 0)) {
      v = strcasecmp(t->text.c_str(), "true") == 0 ? 1 : 0;
      ++p_;
      return true;
    }
    if (t->kind != hlsl::Tok::Number) return Fail("expected a number");
    v = neg ? -t->number : t->number;
    ++p_;
    return true;
  }

  // Parses "def c0, 1, 0, 0, 1" and its integer and boolean forms. def and defi need exactly four
  // values, defb one.
  bool Def(const std::string& which) {
    uint32_t d;
    if (!Register(true, d)) return false;
    int want = which == "def" ? D3DSPR_CONST : which == "defi" ? D3DSPR_CONSTINT : D3DSPR_CONSTBOOL;
    if (reg_.type != want) return FailAt(reg_.at, which + " cannot define '" + reg_.at->text + "'");
    std::vector<uint32_t> params{d};
    int n = which == "defb" ? 1 : 4;
    for (int k = 0; k < n; ++k) {
      if (!Expect(",")) return false;
      double v = 0;
      if (!Number(v)) return false;
      uint32_t bits;
      if (which == "def") {
        float f = static_cast<float>(v);
        // The token carries the float's bit pattern, so the bytes are copied and not converted:
        // 1.0 becomes 0x3F800000.
        std::memcpy(&bits, &f, 4);
      } else {
        // Written as a negated range test so that NaN fails as well, since converting an
        // out-of-range double to int32_t is undefined. Fractions are cut toward zero.
        if (!(v >= -2147483648.0 && v <= 2147483647.0)) {
          // Number has already moved past the value, so this steps back to make the error point at
          // it.
          --p_;
          return Fail(which + " value out of the integer range");
        }
        bits = static_cast<uint32_t>(static_cast<int32_t>(v));
      }
      params.push_back(bits);
    }
    if (Cur()) return Fail("unexpected '" + Cur()->text + "'");
    Emit(which == "def" ? OP_DEF : which == "defi" ? 48 : 47, 0, params);
    return true;
  }

  bool Dcl(const std::string& mods) {
    std::string m = mods.empty() ? "" : mods.substr(1);
    for (auto& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Bit 31 is set in every dcl token. A bare "dcl v0" leaves the rest zero; samplers add a
    // texture type from bit 27, other registers a usage in the low bits and an index from bit 16.
    uint32_t dcl = 0x80000000u;
    if (m == "2d") dcl |= 2u << 27;
    else if (m == "cube") dcl |= 3u << 27;
    else if (m == "volume") dcl |= 4u << 27;
    else if (!m.empty()) {
      // Trailing digits are the usage index and default to 0: "texcoord3" splits into "texcoord"
      // and 3, giving 0x80030005.
      size_t e = m.size();
      while (e > 0 && std::isdigit(static_cast<unsigned char>(m[e - 1]))) --e;
      std::string name = m.substr(0, e);
      int usage = -1;
      for (int k = 0; k < 14; ++k)
        if (name == kUsages[k]) usage = k;
      if (usage < 0) return Fail("unknown declaration '_" + m + "'");
      int idx = e < m.size() ? std::atoi(m.c_str() + e) : 0;
      if (idx > 15) return Fail("usage index too large");
      dcl |= static_cast<uint32_t>(usage) | (static_cast<uint32_t>(idx) << 16);
    }
    uint32_t d;
    if (!Register(true, d)) return false;
    // The 0xF mask leaves out bit 31, so this is nonzero just for the texture types set above. The
    // check below then demands that texture types and sampler registers go together.
    bool sampler = (dcl >> 27 & 0xF) != 0;
    if (sampler != (reg_.type == D3DSPR_SAMPLER))
      return FailAt(reg_.at, sampler ? "dcl_" + m + " needs a sampler register (s#)"
                                     : "sampler '" + reg_.at->text + "' needs dcl_2d, dcl_cube or dcl_volume");
    // Inputs and samplers can be declared in both kinds of shader. Pixel shaders add t#, vPos and
    // vFace, and vertex shaders add output registers.
    bool declarable = reg_.type == D3DSPR_INPUT || reg_.type == D3DSPR_SAMPLER ||
                      (pixel_ ? reg_.type == D3DSPR_TEXTURE || reg_.type == D3DSPR_MISCTYPE : reg_.type == D3DSPR_OUTPUT);
    if (!declarable) return FailAt(reg_.at, "register '" + reg_.at->text + "' cannot be declared");
    if (Cur()) return Fail("unexpected '" + Cur()->text + "'");
    Emit(OP_DCL, 0, {dcl, d});
    return true;
  }

  const std::vector<hlsl::Token>& t_;
  const std::vector<std::string>& files_;
  hlsl::Diagnostics& diag_;
  const std::vector<const hlsl::Token*>* line_ = nullptr;
  size_t p_ = 0;
  std::unique_ptr<Writer> writer_;
  Operand reg_;  // the last register read
  std::vector<Block> flow_;
  std::vector<std::pair<size_t, const hlsl::Token*>> emitted_;  // token offset, line of each instruction
  bool pixel_ = false;
  int major_ = 2;
};

}  // namespace
}  // namespace d3dx9

// Preprocesses the text, assembles it and returns bytecode or error text. The flags argument is
// unnamed and has no effect.
HRESULT WINAPI D3DXAssembleShader(LPCSTR src, UINT len, const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD,
                                  LPD3DXBUFFER* shader, LPD3DXBUFFER* errors) {
  // Cleared before any check, so a failing call leaves null pointers for the caller and not stale
  // ones.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  // A null source is accepted with length 0; it is then treated as empty text and fails for lack
  // of a version line.
  if (!src && len) return D3DERR_INVALIDCALL;
  std::string text = src ? std::string(src, len) : std::string();
  d3dx9::hlsl::Diagnostics diag;
  d3dx9::hlsl::Preprocessed pp;
  std::vector<uint32_t> code;
  if (d3dx9::hlsl::Preprocess(text, "memory", d3dx9::hlsl::Macros(defines), d3dx9::hlsl::MakeIncludeReader(include, ""),
                              pp, diag)) {
    d3dx9::Assembler a(pp, diag);
    // The result is not examined here: failures are recorded in diag, and diag.failed below covers
    // preprocessing and assembly alike.
    a.Run(code);
  }
  if (diag.failed) {
    std::string t = diag.Text();
    // The text goes to the debug output even when the caller passed no errors pointer.
    OutputDebugStringA(t.c_str());
    if (errors) *errors = d3dx9::MakeTextBuffer(t);
    return E_FAIL;
  }
  if (shader) {
    *shader = d3dx9::MakeBuffer(code.data(), code.size() * 4);
    // Reached after a successful assembly, so a null buffer here means the allocation failed and
    // not the shader.
    if (!*shader) return E_OUTOFMEMORY;
  }
  return S_OK;
}
