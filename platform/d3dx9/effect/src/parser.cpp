// Recursive-descent parser for the HLSL effect subset (see LANGUAGE.md).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hlsl.h"

namespace d3dx9::hlsl {

// Counts the scalar components of one element, without this type's own array size. A struct adds
// up its fields through Comps(), and a numeric type gives rows times columns, so float3x4 counts
// 12. Void, strings, textures and samplers count 0, which callers can use to tell that a size
// cannot be worked out.
int Type::ElemComps() const {
  if (base == Base::Struct && def) {
    int n = 0;
    for (auto& f : def->fields) n += f.type.Comps();
    return n;
  }
  if (!IsNumeric()) return 0;
  return rows * cols;
}

// The spelling doubles as a type identity: Typedef() and FunctionDecl() compare these strings.
// Differences that are not spelled out vanish, so half equals float, dword equals uint, texture2D
// equals textureCUBE, and packing does not show. A float4x3 with sizes 2 and 5 reads
// "float4x3[2][5]".
std::string Type::Name() const {
  std::string s;
  switch (base) {
    case Base::Void: s = "void"; break;
    case Base::Bool: s = "bool"; break;
    case Base::Int: s = isUnsigned ? "uint" : "int"; break;
    case Base::Float: s = "float"; break;
    case Base::String: s = "string"; break;
    case Base::Texture: s = "texture"; break;
    case Base::Sampler: s = "sampler"; break;
    case Base::Struct: s = def ? def->name : "struct"; break;
  }
  // Rows are written for matrices only, and a single column is left off, so float1 and float both
  // come out as "float".
  if (IsNumeric()) {
    if (isMatrix) s += std::to_string(rows) + "x" + std::to_string(cols);
    else if (cols > 1) s += std::to_string(cols);
  }
  if (arraySize) s += "[" + std::to_string(arraySize) + "]";
  for (int d : moreDims) s += "[" + std::to_string(d) + "]";
  return s;
}

// Passes over prototypes, which are stored as functions with a null body. With overloads the first
// body in source order is returned, and null means that no body has this name. The module keeps
// ownership of the result.
const Function* Module::FindFunction(const std::string& name) const {
  for (auto& f : functions)
    if (f->name == name && f->body) return f.get();
  return nullptr;
}

// Gives an index and not a pointer because the globals vector grows while parsing, and a growth
// would leave pointers into it dangling. The parser only appends, so an index stays good.
int Module::FindGlobal(const std::string& name) const {
  for (size_t i = 0; i < globals.size(); ++i)
    if (globals[i].name == name) return static_cast<int>(i);
  return -1;
}

namespace {

// Bounds the native stack used by nested blocks, statements and expressions, which all count in
// depth_. Without it, a long run of opening parentheses or unary signs could exhaust the stack.
constexpr int kMaxDepth = 200;

// Turns the token list into a Module in one forward pass with one cursor, p_. TopLevel() picks the
// kind of declaration, the declaration methods append their results to the module, and function
// bodies descend from statements to expressions. Types, typedefs and structs are looked up during
// the pass, so they must be declared before use, while most names in expressions are stored as
// text. The first error sets diag_.failed, and every loop tests that flag to unwind without
// exceptions.
class Parser {
 public:
  // Tokens and file names are held by reference, so the preprocessed input must outlive the
  // parser. The token list must end in an End token: the cursor helpers rely on it and have no
  // other bounds check.
  Parser(const Preprocessed& pp, Module& m, Diagnostics& d) : t_(pp.tokens), files_(pp.files), m_(m), diag_(d) {}

  // The file names are copied first because source positions stored in the module carry an index
  // into that list. After a failure the module keeps whatever was appended before the error.
  bool Run() {
    m_.files = files_;
    while (!Failed() && Cur().kind != Tok::End) TopLevel();
    return !Failed();
  }

 private:
  // ---- token helpers ----
  const Token& Cur() const { return t_[p_]; }
  // Looking past the end gives the last token, so callers can peek several tokens ahead without a
  // length check. With 10 tokens and the cursor at 8, At(5) reads index 9.
  const Token& At(size_t k) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  // Numbers and string literals never match, whatever their text. A string holding ";" therefore
  // cannot end a statement.
  bool Is(const char* s) const { return (Cur().kind == Tok::Punct || Cur().kind == Tok::Ident) && Cur().text == s; }
  bool IsAt(size_t k, const char* s) const {
    const Token& x = At(k);
    return (x.kind == Tok::Punct || x.kind == Tok::Ident) && x.text == s;
  }
  // Stays put on End, which keeps Cur() inside the list even when error paths go on consuming.
  void Next() {
    if (Cur().kind != Tok::End) ++p_;
  }
  // On a mismatch the cursor does not move, so alternatives can be tried one after another.
  bool Accept(const char* s) {
    if (!Is(s)) return false;
    Next();
    return true;
  }
  bool Failed() const { return diag_.failed; }
  Loc Here() const { return {Cur().file, Cur().line, Cur().col}; }
  // Reports the first error and drops later ones, since those are usually consequences of it. The
  // name "memory" stands in when the source has no file list.
  void ErrorAt(const Token& t, const std::string& msg) {
    if (!diag_.failed) diag_.Error(files_.empty() ? "memory" : files_[t.file], t.line, t.col, msg);
    diag_.failed = true;
  }
  void Error(const std::string& msg) { ErrorAt(Cur(), msg); }
  std::string Describe(const Token& t) const {
    if (t.kind == Tok::End) return "end of file";
    return "'" + t.text + "'";
  }
  // Unlike Accept(), a mismatch ends the parse. Callers that go on to read more tokens should test
  // the result or Failed().
  bool Expect(const char* s) {
    if (Accept(s)) return true;
    Error(std::string("syntax error: expected '") + s + "' but found " + Describe(Cur()));
    return false;
  }
  // Returns an empty string after an error, so an empty name must not be taken for a valid one
  // without testing Failed(). Keywords are identifier tokens too and are accepted here.
  std::string ExpectIdent(const char* what) {
    if (Cur().kind != Tok::Ident) {
      Error(std::string("syntax error: expected ") + what + " but found " + Describe(Cur()));
      return "";
    }
    std::string s = Cur().text;
    Next();
    return s;
  }

  // ---- types ----
  const StructDef* FindStruct(const std::string& n) const {
    // A struct enters this list once its closing brace has been read, so it cannot be found while
    // its own fields are being parsed.
    for (auto& s : m_.structs)
      if (s->name == n) return s.get();
    return nullptr;
  }

  // Parses a built-in type name at the cursor (without consuming when it is not one).
  bool TypeAt(size_t k, Type& out, size_t& used) const {
    // Works by lookahead alone: the cursor stays where it is and `used` tells how many tokens the
    // type takes. User typedefs and structs are tried before the built-in names and so take
    // precedence over them. On false, `out` and `used` may hold leftovers and must not be used.
    const Token& x = At(k);
    if (x.kind != Tok::Ident) return false;
    const std::string& s = x.text;
    used = 1;
    out = Type();
    // The C style "struct Name" is two tokens long, and matches only when the struct is already
    // known.
    if (s == "struct" && At(k + 1).kind == Tok::Ident && FindStruct(At(k + 1).text)) {
      out.base = Base::Struct;
      out.def = FindStruct(At(k + 1).text);
      used = 2;
      return true;
    }
    // The stored type is taken whole, array sizes included, so a typedef of float[4] gives an
    // array here.
    auto td = typedefs_.find(s);
    if (td != typedefs_.end()) {
      out = td->second;
      return true;
    }
    if (const StructDef* d = FindStruct(s)) {
      out.base = Base::Struct;
      out.def = d;
      return true;
    }
    struct Obj {
      const char* name;
      Base base;
      ObjDim dim;
    };
    static const Obj kObjs[] = {{"texture", Base::Texture, ObjDim::Any},     {"Texture", Base::Texture, ObjDim::Any},
                                {"texture1D", Base::Texture, ObjDim::D1},    {"texture2D", Base::Texture, ObjDim::D2},
                                {"texture3D", Base::Texture, ObjDim::D3},    {"textureCUBE", Base::Texture, ObjDim::Cube},
                                {"sampler", Base::Sampler, ObjDim::Any},     {"sampler1D", Base::Sampler, ObjDim::D1},
                                {"sampler2D", Base::Sampler, ObjDim::D2},    {"sampler3D", Base::Sampler, ObjDim::D3},
                                {"samplerCUBE", Base::Sampler, ObjDim::Cube}, {"sampler_state", Base::Void, ObjDim::Any},
                                {"string", Base::String, ObjDim::Any},       {"void", Base::Void, ObjDim::Any},
                                {"Texture1D", Base::Texture, ObjDim::D1},    {"Texture2D", Base::Texture, ObjDim::D2},
                                {"Texture3D", Base::Texture, ObjDim::D3},    {"TextureCube", Base::Texture, ObjDim::Cube},
                                {"SamplerState", Base::Sampler, ObjDim::Any}};
    for (auto& o : kObjs) {
      if (s == o.name) {
        // sampler_state opens a list of states and is not a type. Refusing it here leaves the word
        // for VarAfterType() to recognise.
        if (std::strcmp(o.name, "sampler_state") == 0) return false;
        out.base = o.base;
        out.dim = o.dim;
        return true;
      }
    }
    // Without angle brackets these mean float4 and float4x4. Sizes given in brackets overwrite the
    // defaults.
    if (s == "vector" || s == "matrix") {
      out.base = Base::Float;
      if (s == "vector") out.cols = 4;
      else out.isMatrix = true, out.rows = out.cols = 4;
      if (At(k + 1).text == "<") {
        // vector<float, N> / matrix<float, R, C>
        Type b;
        size_t u;
        // The component is parsed by the same method, so a typedef of a scalar works too. Vectors,
        // matrices and arrays do not pass as components.
        if (!TypeAt(k + 2, b, u) || !b.IsScalar()) return false;
        out.base = b.base;
        size_t q = k + 2 + u;
        auto num = [&](int& v) {
          if (At(q).text != ",") return false;
          // The range is tested on the double before the cast, so a huge literal is never
          // converted to int.
          if (At(q + 1).kind != Tok::Number || At(q + 1).number < 1 || At(q + 1).number > 4) return false;
          v = static_cast<int>(At(q + 1).number);
          q += 2;
          return v >= 1 && v <= 4;
        };
        if (s == "vector") {
          if (!num(out.cols)) return false;
        } else if (!num(out.rows) || !num(out.cols)) {
          return false;
        }
        if (At(q).text != ">") return false;
        // Counts every token up to and including '>'. For vector<float, 3> at k = 0, q goes from 3
        // (the comma) to 5 (the '>'), which makes `used` 6. A matrix with two sizes takes 8.
        used = q + 1 - k;
      }
      return true;
    }
    static const std::pair<const char*, Base> kScalars[] = {{"float", Base::Float}, {"half", Base::Float},
                                                            {"double", Base::Float}, {"int", Base::Int},
                                                            {"uint", Base::Int},    {"dword", Base::Int},
                                                            {"bool", Base::Bool}};
    // Matches a scalar name as a prefix and then requires the rest to be nothing, one digit, or
    // RxC, with digits from 1 to 4. float3x4 leaves "3x4" and gives 3 rows and 4 columns. A name
    // such as "interior" leaves "erior" and falls through, so it remains an ordinary identifier.
    for (auto& sc : kScalars) {
      size_t n = std::strlen(sc.first);
      if (s.compare(0, n, sc.first) != 0) continue;
      std::string rest = s.substr(n);
      out.base = sc.second;
      out.isUnsigned = sc.first[0] == 'u' || sc.first[0] == 'd';
      if (rest.empty()) return true;
      if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
        out.cols = rest[0] - '0';
        return true;
      }
      if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4') {
        out.isMatrix = true;
        out.rows = rest[0] - '0';
        out.cols = rest[2] - '0';
        return true;
      }
    }
    return false;
  }
  bool IsTypeStart() const {
    Type t;
    size_t u;
    return TypeAt(0, t, u);
  }
  // Consumes the type on success. On failure the cursor has not moved and an error is already set,
  // with the message about shader models taking precedence over the general one.
  bool ParseType(Type& t) {
    size_t u;
    if (!TypeAt(0, t, u)) {
      if (LaterModelWord()) return false;
      Error("syntax error: expected a type but found " + Describe(Cur()));
      return false;
    }
    p_ += u;
    return true;
  }

  // Types, storage classes and declarations of later shader models: named as such.
  bool LaterModelWord() {
    // Consulted only after the type lookup has failed, so a struct or typedef that a program names
    // with one of these words still works as a type.
    static const char* kWords[] = {
        "AppendStructuredBuffer", "Buffer", "ByteAddressBuffer", "ConsumeStructuredBuffer", "InputPatch", "LineStream",
        "OutputPatch", "PointStream", "RasterizerOrderedBuffer", "RasterizerOrderedTexture2D", "RWBuffer",
        "RWByteAddressBuffer", "RWStructuredBuffer", "RWTexture1D", "RWTexture1DArray", "RWTexture2D",
        "RWTexture2DArray", "RWTexture3D", "StructuredBuffer", "Texture1DArray", "Texture2DArray", "Texture2DMS",
        "Texture2DMSArray", "TextureCubeArray", "TriangleStream", "SamplerComparisonState", "groupshared",
        "interface", "class", "nointerpolation", "noperspective", "technique10", "technique11", "fxgroup", "BlendState",
        "DepthStencilState", "RasterizerState", "GeometryShader", "HullShader", "DomainShader", "ComputeShader"};
    if (Cur().kind != Tok::Ident) {
      // Attributes placed in front of a function, such as [numthreads(8,8,1)], arrive here because
      // '[' cannot start a type. The error points at the word and not at the bracket.
      if (Is("[") && At(1).kind == Tok::Ident &&
          (At(1).text == "numthreads" || At(1).text == "maxvertexcount" || At(1).text == "domain" ||
           At(1).text == "patchconstantfunc" || At(1).text == "earlydepthstencil")) {
        ErrorAt(At(1), "'[" + At(1).text + "]' needs shader model 4 or later");
        return true;
      }
      return false;
    }
    for (const char* w : kWords)
      if (Cur().text == w) {
        Error("'" + Cur().text + "' needs shader model 4 or later; it is not available in shader models 2 and 3");
        return true;
      }
    return false;
  }

  // This is the union of the modifiers for all contexts. Each caller decides which of them are
  // legal in its place, and some, such as linear and centroid, are consumed without leaving a
  // trace in the module.
  bool IsModifier() const {
    static const char* kMods[] = {"static", "const", "uniform", "extern", "shared", "volatile", "row_major",
                                  "column_major", "inline", "in", "out", "inout", "precise", "linear", "centroid"};
    if (Cur().kind != Tok::Ident) return false;
    for (const char* m : kMods)
      if (Cur().text == m) return true;
    return false;
  }

  // The value of an array size: integer literals, operators and static const integers, each
  // step within +-2^40.
  static constexpr long long kConstIntBound = 1ll << 40;
  // Evaluates the tree with integer arithmetic and returns false for anything that is not a
  // constant integer. The depth limit also ends loops of references: with "static const int a =
  // a;" a size of [a] would otherwise look up its own initialiser forever.
  bool ConstInt(const Expr& e, long long& v, int depth = 0) {
    if (depth > 64) return false;
    switch (e.kind) {
      case EK::Number:
        // Within the bound every step below keeps (a literal of 1e60, or NaN, is no size).
        if (!(e.number > -kConstIntBound && e.number < kConstIntBound)) return false;
        // A float literal counts when it is whole: 3.0 gives 3, while 2.5 is refused. The cast
        // inside the test is well defined because the bound was checked first.
        if (e.isFloat && e.number != static_cast<double>(static_cast<long long>(e.number))) return false;
        v = static_cast<long long>(e.number);
        return true;
      case EK::Unary: {
        if (!ConstInt(*e.args[0], v, depth + 1)) return false;
        if (e.name == "-") v = -v;
        else if (e.name != "+") return false;
        return true;
      }
      case EK::Cast:
        // The target type of the cast is not looked at. The operand has to be a constant integer
        // by itself.
        return ConstInt(*e.args[0], v, depth + 1);
      case EK::Binary: {
        long long a, b;
        // Both operands lie within the bound, so a sum or difference cannot overflow a 64-bit
        // integer.
        if (!ConstInt(*e.args[0], a, depth + 1) || !ConstInt(*e.args[1], b, depth + 1)) return false;
        if (e.name == "+") v = a + b;
        else if (e.name == "-") v = a - b;
        else if (e.name == "*") {
          // Two values near 2^40 multiply to about 2^80, more than 64 bits hold, so the overflow
          // has to be caught before the bound is tested.
          if (__builtin_mul_overflow(a, b, &v)) return false;
        }
        else if ((e.name == "/" || e.name == "%") && b != 0) v = e.name == "/" ? a / b : a % b;
        else return false;
        // Holding each intermediate result to the bound is what lets the next step add and
        // subtract without overflow checks.
        return v > -kConstIntBound && v < kConstIntBound;
      }
      case EK::Name:
        // Only earlier globals that are static, const, scalar and initialised have a value fixed
        // in the text. Other names make the size non-constant.
        for (auto& g : m_.globals)
          if (g.name == e.name && g.isStatic && g.isConst && g.init && g.type.IsScalar())
            return ConstInt(*g.init, v, depth + 1);
        return false;
      default:
        return false;
    }
  }
  // [N][M]... after a declarator; `unsized` allows one empty [] (sized by the initialiser).
  bool ArrayDims(Type& t, bool* unsized = nullptr) {
    // Sizes are collected in source order, outermost first, and merged with those of the type at
    // the end. With no brackets at all the type is left untouched.
    std::vector<int> dims;
    while (Accept("[")) {
      // Only the first size may be empty, since the inner sizes are needed to divide the
      // initialiser into elements. Callers that pass no `unsized` get an error for [].
      if (unsized && dims.empty() && Is("]")) {
        Next();
        *unsized = true;
        dims.push_back(1);  // until the initialiser gives the size
        continue;
      }
      // Copied before parsing so that errors point at the start of the size expression and not at
      // the token after it.
      Token at = Cur();
      // Ternary() is the widest level without assignments and commas, neither of which makes sense
      // in a size.
      ExprP e = Ternary();
      if (Failed()) return false;
      long long n;
      if (!ConstInt(*e, n)) {
        ErrorAt(at, "array size must be a constant integer expression");
        return false;
      }
      // The range is checked while the value is still 64 bits wide, so the later cast to int
      // cannot lose anything.
      if (n < 1 || n > 65536) {
        ErrorAt(at, "array size must be from 1 to 65536, not " + std::to_string(n));
        return false;
      }
      dims.push_back(static_cast<int>(n));
      if (!Expect("]")) return false;
    }
    if (dims.empty()) return true;
    // The declarator's sizes are outside those of an array typedef.
    std::vector<int> all = dims;
    // After "typedef float row[4];" the declaration "row m[3]" gives the list 3, 4: arraySize
    // becomes 3 and moreDims holds 4, which is three rows of four floats.
    if (t.arraySize) all.push_back(t.arraySize);
    all.insert(all.end(), t.moreDims.begin(), t.moreDims.end());
    t.arraySize = all[0];
    t.moreDims.assign(all.begin() + 1, all.end());
    return true;
  }

  // #pragma pack_matrix, as the preprocessor passes it on.
  bool Pragma() {
    if (Cur().kind != Tok::Punct || Cur().text.compare(0, 6, "#pack_") != 0) return false;
    defaultRowMajor_ = Cur().text == "#pack_row_major";
    Next();
    return true;
  }
  // row_major / column_major at the cursor: 1 row, 2 column; repeating either is an error.
  void Majorness(int& major) {
    // The caller must already have seen one of the two words and has to consume it afterwards.
    // `major` starts at 0 and carries over from one modifier to the next, which is how a repeat or
    // a conflict is noticed.
    int m = Is("row_major") ? 1 : 2;
    if (major) ErrorAt(Cur(), major == m ? "'" + Cur().text + "' is repeated" : "a matrix cannot be both row_major and column_major");
    major = m;
  }
  void ApplyMajor(Type& t, int major) const { t.rowMajor = major == 1 || (major == 0 && defaultRowMajor_); }

  // Tells a definition, "struct {" or "struct S {", from a use such as "struct S x". This must be
  // tested before a type is parsed, because a new struct's name is not yet a known type.
  bool IsStructDef() const { return Is("struct") && (IsAt(1, "{") || (At(1).kind == Tok::Ident && IsAt(2, "{"))); }

  // typedef [const] type-or-struct-definition name [N] {, name [N]} ;
  void Typedef() {
    Next();
    int major = 0;
    while (Is("const") || Is("row_major") || Is("column_major")) {
      if (!Is("const")) Majorness(major);
      Next();
    }
    Type t;
    // The struct is registered under its own name, if it has one, as well as under the typedef
    // names that follow.
    if (IsStructDef()) {
      const StructDef* d = StructDecl(false);
      if (!d) return;
      t.base = Base::Struct;
      t.def = d;
    } else if (!ParseType(t)) {
      return;
    }
    ApplyMajor(t, major);
    for (;;) {
      // Each name starts from a fresh copy, so "typedef float A, B[2];" makes only B an array.
      Type nt = t;
      Token at = Cur();
      Type existing;
      size_t u;
      // Looked up before the name is consumed. A length of one token makes sure the name itself is
      // the type, and not the start of a longer form such as vector<float, 3>.
      bool isType = TypeAt(0, existing, u) && u == 1;
      std::string name = ExpectIdent("a type name");
      if (Failed()) return;
      if (!ArrayDims(nt)) return;
      // Repeating a typedef with the same meaning is allowed, as happens when a header is included
      // twice. A second "typedef float4 color;" passes, and "typedef float3 color;" fails because
      // the spellings differ.
      if (isType && existing.Name() != nt.Name()) {
        ErrorAt(at, "'" + name + "' is already a type");
        return;
      }
      typedefs_[name] = nt;
      if (!Accept(",")) break;
    }
    Expect(";");
  }

  // cbuffer / tbuffer Name [: register(bN)] { declarations }: the members are globals.
  void Buffer() {
    Next();
    ExpectIdent("a buffer name");
    if (Failed()) return;
    // The register of the buffer is parsed for its syntax and then dropped, since the members
    // become separate globals.
    std::string ignored;
    int ri = -1;
    char rf = 0;
    Semantics(ignored, &ri, &rf);
    if (!Expect("{")) return;
    while (!Failed() && !Accept("}")) {
      if (Cur().kind == Tok::End) {
        Error("syntax error: expected '}' but found end of file");
        return;
      }
      if (Pragma() || Accept(";")) continue;
      VarDecl base;
      int major = 0;
      while (IsModifier()) {
        // These words are refused here because a buffer member is by nature a value set from
        // outside. Other modifiers are consumed, and const and the packing are recorded.
        if (Is("static") || Is("uniform") || Is("extern") || Is("inline")) {
          Error("'" + Cur().text + "' is not allowed on a buffer member");
          return;
        }
        if (Is("const")) base.isConst = true;
        if (Is("row_major") || Is("column_major")) Majorness(major);
        Next();
      }
      Type type;
      if (!ParseType(type)) return;
      ApplyMajor(type, major);
      // Declarators separated by commas share the type but carry their own array sizes, registers
      // and initial values.
      for (;;) {
        VarDecl v = VarAfterType(base, type, true);
        if (Failed()) return;
        m_.globals.push_back(std::move(v));
        if (Accept(",")) continue;
        break;
      }
      if (!Expect(";")) return;
    }
    // The semicolon after the closing brace is optional.
    Accept(";");
  }

  // ---- top level ----
  void TopLevel() {
    // Handles one top-level item per call. The tests run from the most specific start to the
    // general declaration at the end, and a branch that matches returns without trying the rest.
    if (Pragma()) return;
    if (Accept(";")) return;
    // Checked before the general path, which would skip 'struct' and then fail on the name of a
    // type that does not exist yet.
    if (IsStructDef()) {
      const StructDef* d = StructDecl(false);
      if (!d || Failed() || Accept(";")) return;
      // struct T { ... } a, b;
      VarDecl base;
      Type type;
      type.base = Base::Struct;
      type.def = d;
      for (;;) {
        VarDecl v = VarAfterType(base, type, true);
        if (Failed()) return;
        m_.globals.push_back(std::move(v));
        if (Accept(",")) continue;
        Expect(";");
        return;
      }
    }
    if (Is("technique") || Is("technique9")) {
      TechniqueDecl();
      return;
    }
    if (Is("typedef")) {
      Typedef();
      return;
    }
    if (Is("cbuffer") || Is("tbuffer")) {
      Buffer();
      return;
    }
    if (Is("stateblock") || Is("StateBlock")) {
      Error("state block variables ('stateblock') are not supported");
      return;
    }
    // Two identifiers in a row are required, so the words are taken as types only in front of a
    // name. The comparison ignores case because both PixelShader and pixelshader occur in effect
    // files.
    if (Cur().kind == Tok::Ident && At(1).kind == Tok::Ident) {
      std::string lower = Cur().text;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "vertexshader" || lower == "pixelshader") {
        // PixelShader ps = compile ps_2_0 PS();
        VarDecl v;
        v.isShader = true;
        v.pixelShader = lower == "pixelshader";
        Next();
        v.loc = Here();
        v.name = Cur().text;
        Next();
        if (Accept("[")) {
          // PixelShader ps[2] = { compile ps_2_0 A(), compile ps_2_0 B() }: one object per
          // element, named ps[0], ps[1] ...
          int n = -1;
          // A size must be a literal here, unlike in ArrayDims(), which evaluates expressions. An
          // empty [] leaves n at -1, and the number of elements then decides.
          if (Cur().kind == Tok::Number && Cur().number >= 1 && Cur().number <= 64 && !Cur().isFloat) {
            n = static_cast<int>(Cur().number);
            Next();
          } else if (!Is("]")) {
            Error("the size of an array of shaders must be an integer literal from 1 to 64");
            return;
          }
          if (!Expect("]")) return;
          std::string ignored;
          Semantics(ignored, nullptr, nullptr);
          std::vector<Annotation> annotations;
          Annotations(annotations);
          if (!Expect("=") || !Expect("{")) return;
          std::vector<VarDecl> elements;
          while (!Failed() && !Is("}")) {
            VarDecl e;
            e.isShader = true;
            e.pixelShader = v.pixelShader;
            e.loc = Here();
            e.name = v.name + "[" + std::to_string(elements.size()) + "]";
            e.shader = std::make_unique<StateValue>();
            e.shader->loc = Here();
            e.shader->name = v.pixelShader ? "PixelShader" : "VertexShader";
            if (Is("asm")) {
              Error("inline shader assembly is not supported");
              return;
            }
            // Each element is parsed like the right-hand side of a pass state, so compile
            // expressions and NULL work here as well.
            StateRhs(*e.shader);
            elements.push_back(std::move(e));
            if (!Accept(",")) break;
          }
          if (!Expect("}")) return;
          // Runs after the list has been read completely. With [2] and three elements this reports
          // 2 against 3, while n = -1 skips the test.
          if (n >= 0 && static_cast<int>(elements.size()) != n) {
            Error("array of " + std::to_string(n) + " shaders initialised with " + std::to_string(elements.size()));
            return;
          }
          if (elements.empty()) {
            Error("an array of shaders needs at least one element");
            return;
          }
          Expect(";");
          // Elements are added only after the whole list has passed its checks, as separate
          // globals and not as one array.
          for (auto& e : elements) m_.globals.push_back(std::move(e));
          return;
        }
        std::string ignored;
        Semantics(ignored, nullptr, nullptr);
        Annotations(v.annotations);
        // Created even without an initialiser, so that code handling shader variables finds a
        // value to inspect. A plain "PixelShader ps;" is recorded as a null shader.
        v.shader = std::make_unique<StateValue>();
        v.shader->loc = Here();
        v.shader->name = v.pixelShader ? "PixelShader" : "VertexShader";
        if (Accept("=")) {
          if (Is("asm")) {
            Error("inline shader assembly is not supported");
            return;
          }
          StateRhs(*v.shader);
        } else {
          v.shader->isNull = true;
        }
        if (Failed()) return;
        Expect(";");
        m_.globals.push_back(std::move(v));
        return;
      }
    }
    // declaration: modifiers type name ...
    VarDecl base;
    int major = 0;
    // The tokens are kept because it is not yet known whether a function or a variable follows.
    // Once that is clear, an unsuitable modifier can be reported at its own position.
    std::vector<Token> mods;
    while (IsModifier()) {
      const std::string& s = Cur().text;
      mods.push_back(Cur());
      if (s == "static") base.isStatic = true;
      if (s == "const") base.isConst = true;
      if (s == "uniform") base.isUniform = true;
      if (s == "row_major" || s == "column_major") Majorness(major);
      Next();
    }
    Type type;
    // Lets "struct S x;" take the same path as "S x;". Definitions were dealt with above.
    if (Is("struct")) Next();
    if (!ParseType(type)) return;
    ApplyMajor(type, major);
    if (Cur().kind != Tok::Ident) {
      Error("syntax error: expected a name but found " + Describe(Cur()));
      return;
    }
    // A name followed by '(' is a function. The cursor is still on the name, which is where
    // FunctionDecl() expects it.
    if (IsAt(1, "(")) {
      // A function takes only 'inline', 'static' and the packing of a matrix result.
      for (auto& m : mods)
        if (m.text != "inline" && m.text != "static" && m.text != "row_major" && m.text != "column_major" &&
            m.text != "precise") {
          ErrorAt(m, "'" + m.text + "' cannot be applied to a function");
          return;
        }
      FunctionDecl(type);
      return;
    }
    for (auto& m : mods)
      if (m.text == "in" || m.text == "out" || m.text == "inout" || m.text == "inline") {
        ErrorAt(m, "'" + m.text + "' cannot be applied to a global variable");
        return;
      }
    for (;;) {
      // VarAfterType() moves the cursor past the declarator, so the name token is saved for the
      // two errors below.
      Token at = Cur();
      VarDecl v = VarAfterType(base, type, true);
      if (Failed()) return;
      // A static const can get its value from nowhere but its initialiser. A const without static
      // is let through.
      if (v.isStatic && v.isConst && !v.init) {
        ErrorAt(at, "const variable '" + v.name + "' needs an initial value");
        return;
      }
      // The search covers all globals so far, including shaders and the pairs made by Method().
      // Functions are kept in a list of their own and do not collide.
      for (auto& g : m_.globals)
        if (g.name == v.name) {
          ErrorAt(at, "redefinition of '" + v.name + "'");
          return;
        }
      m_.globals.push_back(std::move(v));
      if (Accept(",")) continue;
      Expect(";");
      return;
    }
  }

  // < type name = value; ... >: strings, numbers, vectors and matrices (constants), one name once.
  void Annotations(std::vector<Annotation>& out) {
    // Annotations are optional, so a missing '<' returns at once with nothing changed.
    if (!Accept("<")) return;
    while (!Failed() && !Accept(">")) {
      if (Cur().kind == Tok::End) {
        Error("syntax error: unterminated annotation");
        return;
      }
      Annotation a;
      a.loc = Here();
      if (!ParseType(a.type)) return;
      if (a.type.base != Base::String && !a.type.IsNumeric()) {
        // The type has been consumed by now, so its last token is the one before the cursor.
        ErrorAt(t_[p_ - 1], "annotations are strings or numeric values, not '" + a.type.Name() + "'");
        return;
      }
      a.loc = Here();
      a.name = ExpectIdent("an annotation name");
      if (Failed() || !ArrayDims(a.type)) return;
      // Compares with the annotations already accepted for the same item. The same name on another
      // item is no conflict.
      for (auto& o : out)
        if (o.name == a.name) {
          ErrorAt(t_[p_ - 1], "redefinition of annotation '" + a.name + "'");
          return;
        }
      if (!Expect("=")) return;
      if (a.type.base == Base::String) {
        if (Cur().kind != Tok::String) {
          Error("syntax error: expected a string but found " + Describe(Cur()));
          return;
        }
        a.stringValue = Cur().text;
        Next();
      } else {
        // Below the comparisons, so that a '>' after a value missing its ';' closes the list.
        a.init = Is("{") ? Initializer() : Binary(7);
      }
      if (!Expect(";")) return;
      out.push_back(std::move(a));
    }
  }

  // Reads any number of ": something" clauses, which may mix a semantic and a register in either
  // order. Of several semantics the last one stays. Passing a null regIndex parses registers but
  // drops them, and a non-null one requires regFile as well.
  void Semantics(std::string& semantic, int* regIndex, char* regFile, std::string* regProfile = nullptr) {
    while (Accept(":")) {
      if (Is("register")) {
        Next();
        if (!Expect("(")) return;
        std::string r = ExpectIdent("a register");
        std::string profile;
        if (Accept(",")) {
          // register(profile, cN): the first name is the profile it is for.
          profile = r;
          r = ExpectIdent("a register");
        }
        Expect(")");
        // Accepts one letter and one to four digits, so the number is at most 9999 and atoi cannot
        // overflow. "c12" gives file 'c' and index 12. A name of another shape leaves the outputs
        // untouched.
        if (regIndex && r.size() >= 2 && r.size() <= 5 && r.find_first_not_of("0123456789", 1) == std::string::npos) {
          *regFile = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
          *regIndex = std::atoi(r.c_str() + 1);
          if (regProfile) *regProfile = profile;
        }
      } else if (Is("packoffset")) {
        Error("syntax error: packoffset is not supported");
        return;
      } else {
        semantic = ExpectIdent("a semantic");
      }
    }
  }

  // Shared by globals, buffer members and locals. The cursor must be on the name, and the
  // separator after the declarator is left for the caller. On an error the variable comes back
  // half filled, so callers test Failed() before storing it.
  VarDecl VarAfterType(const VarDecl& base, const Type& type, bool global) {
    VarDecl v;
    v.isStatic = base.isStatic;
    v.isConst = base.isConst;
    v.isUniform = base.isUniform;
    v.loc = Here();
    v.type = type;
    v.name = ExpectIdent("a name");
    if (Failed()) return v;
    bool unsized = false;
    // Remembered so that errors about the array size, which surface only after the initialiser has
    // been read, can point back at the brackets.
    Token dims = Cur();
    if (!ArrayDims(v.type, &unsized)) return v;

    Semantics(v.semantic, &v.registerIndex, &v.registerFile, &v.registerProfile);
    if (global) Annotations(v.annotations);
    if (global && v.type.base == Base::Sampler && Is("{")) {
      // SamplerState s { Filter = ...; AddressU = ...; };
      if (v.type.arraySize) {
        Error("an array of samplers takes one sampler_state per element: = { sampler_state { ... }, ... }");
        return v;
      }
      // SamplerState() begins by skipping the word sampler_state, which this syntax does not have.
      // One step back makes that skip land on '{'.
      --p_;
      SamplerState(v);
      return v;
    }
    if (Accept("=")) {
      if (Cur().kind == Tok::String) {
        v.stringValue = Cur().text;
        Next();
      } else if (Is("sampler_state") && v.type.base == Base::Sampler && (v.type.arraySize || unsized)) {
        // One list of states cannot serve several samplers, so arrays get a message that shows the
        // form to write.
        Error("an array of samplers takes one sampler_state per element: = { sampler_state { ... }, ... }");
        return v;
      } else if (Is("sampler_state")) {
        SamplerState(v);
      } else if (v.type.base == Base::Sampler && (v.type.arraySize || unsized) && Is("{")) {
        // { sampler_state { ... }, sampler_state { ... } }: each element's states.
        Next();
        while (!Failed() && !Is("}")) {
          if (!Is("sampler_state")) {
            Error("syntax error: expected sampler_state but found " + Describe(Cur()));
            return v;
          }
          SamplerState(v);
          // SamplerState() appends to v.samplerStates, which serves as a scratch list for one
          // element here. The explicit clear is needed since a moved-from vector has no guaranteed
          // contents, and the states of one element must not leak into the next.
          v.elementStates.push_back(std::move(v.samplerStates));
          v.samplerStates.clear();
          if (!Accept(",")) break;
        }
        if (!Expect("}")) return v;
        if (unsized) {
          // An empty [] takes its size from the list. Clearing `unsized` keeps the component count
          // further down from running on an array that has no init expression.
          v.type.arraySize = static_cast<int>(v.elementStates.size());
          unsized = false;
          if (!v.type.arraySize) {
            ErrorAt(dims, "the size of array '" + v.name + "' must be given or follow from an initialiser list");
            return v;
          }
        } else if (static_cast<int>(v.elementStates.size()) > v.type.arraySize) {
          // Too many elements are an error. Fewer than the declared size are accepted, so
          // elementStates can be shorter than the array.
          ErrorAt(dims, "array '" + v.name + "' has " + std::to_string(v.type.arraySize) + " elements, not " +
                            std::to_string(v.elementStates.size()));
          return v;
        }
      } else if (Is("compile")) {
        Error("'compile' can only initialise a VertexShader or PixelShader");
      } else {
        v.init = Initializer();
      }
    }
    if (unsized && !Failed()) {
      // float a[] = { ... }: as many elements as the initialiser holds.
      int per = v.type.Element().Comps();
      // Yields -1 when there is no initialiser, when it is not a list, or when the list holds
      // something whose size is not evident.
      int n = v.init && v.init->kind == EK::InitList ? InitComps(*v.init) : -1;
      if (n <= 0 || per <= 0 || n % per) {
        ErrorAt(t_[p_ > 0 ? p_ - 1 : 0], "the size of array '" + v.name + "' must be given or follow from an initialiser list");
        return v;
      }
      // For "float2 a[] = {1, 2, 3, 4, 5, 6}" n is 6 and per is 2, so the array gets 3 elements.
      // Five numbers would leave a remainder and are rejected above.
      v.type.arraySize = n / per;
    }
    return v;
  }
  // Components an initialiser list holds, or -1 when that is not known from its text.
  int InitComps(const Expr& e) const {
    // Nested lists are flattened into one total, so {{1, 2}, {3, 4}} counts 4. One unknown item
    // makes the whole count unknown.
    if (e.kind == EK::InitList) {
      int n = 0;
      for (auto& a : e.args) {
        int k = InitComps(*a);
        if (k < 0) return -1;
        n += k;
      }
      return n;
    }
    if (e.kind == EK::Number || e.kind == EK::Bool) return 1;
    // Signs do not change the count, so -1 is one component just like 1.
    if (e.kind == EK::Unary) return InitComps(*e.args[0]);
    // A constructor states its size in its type: float4(0, 0, 0, 1) counts 4 whatever its
    // arguments are. Names and calls would need type information that the parser does not have.
    if (e.kind == EK::Construct) return e.type.Comps();
    return -1;
  }

  // The cursor must be on the token just before '{', which is skipped without being checked.
  // States are appended to v.samplerStates in source order.
  void SamplerState(VarDecl& v) {
    Next();
    v.hasSamplerState = true;
    if (!Expect("{")) return;
    while (!Failed() && !Accept("}")) {
      VarDecl::SamplerState s;
      s.loc = Here();
      s.name = ExpectIdent("a sampler state name");
      if (Failed()) return;
      if (!Expect("=")) return;
      // Recognises the exact shape "(name[number])" by its six tokens, so that it is not parsed as
      // an expression in parentheses.
      bool element = Is("(") && At(1).kind == Tok::Ident && IsAt(2, "[") && IsAt(4, "]") && IsAt(5, ")");
      // A parenthesised lone name means a texture, just as <name> does. Anything longer, such as
      // (a + b), does not match and goes on to the expression case.
      if (Accept("<") || (Is("(") && At(1).kind == Tok::Ident && (IsAt(2, ")") || element) && Accept("("))) {
        s.value = ExpectIdent("a texture name");
        if (Accept("[")) {
          // Texture = <t[1]>: an element of an array of textures.
          if (Cur().kind != Tok::Number || Cur().isFloat) {
            Error("syntax error: expected an element number but found " + Describe(Cur()));
            return;
          }
          s.textureIndex = static_cast<int>(Cur().number);
          Next();
          if (!Expect("]")) return;
        }
        if (!Accept(">") && !Accept(")")) {
          Error("syntax error: expected '>' but found " + Describe(Cur()));
          return;
        }
      } else if ((Cur().kind == Tok::Number && IsAt(1, ";")) ||
                 (Is("-") && At(1).kind == Tok::Number && IsAt(2, ";"))) {
        // Only a literal directly before ';' becomes a plain number. A longer form such as 1 + 2
        // is kept as an expression.
        bool neg = Accept("-");
        s.isNumber = true;
        s.number = neg ? -Cur().number : Cur().number;
        Next();
      } else if (Cur().kind == Tok::Ident && IsAt(1, ";")) {
        s.value = Cur().text;
        Next();
      } else if (Is(";")) {
        Error("syntax error: expected a value but found " + Describe(Cur()));
        return;
      } else {
        // Whatever has no simple form is kept as a tree for a later stage to evaluate.
        s.expr = Assignment();
        if (Failed()) return;
      }
      if (!Expect(";")) return;
      if (s.name == "Filter" || s.name == "FILTER" || s.name == "filter") {
        // The newer syntax's one filter for all three: MIN_MAG_MIP_LINEAR, MIN_POINT_MAG_LINEAR_MIP_POINT, ANISOTROPIC.
        std::string f = s.value;
        for (auto& ch : f) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The prefix is dropped, so a comparison filter is treated like the ordinary filter of the
        // same name.
        if (f.compare(0, 11, "COMPARISON_") == 0) f = f.substr(11);
        std::string which[3];
        if (f == "ANISOTROPIC") {
          which[0] = which[1] = "Anisotropic";
          which[2] = "Linear";
        } else {
          // Collects the stages that still wait for a mode. MIN_MAG_LINEAR_MIP_POINT gathers 0 and
          // 1, LINEAR sets both and empties the list, MIP adds 2, and POINT sets that one.
          std::vector<int> pending;
          size_t at = 0;
          while (at <= f.size()) {
            size_t e = f.find('_', at);
            std::string w = f.substr(at, e == std::string::npos ? std::string::npos : e - at);
            if (w == "MIN") pending.push_back(0);
            else if (w == "MAG") pending.push_back(1);
            else if (w == "MIP") pending.push_back(2);
            else if ((w == "POINT" || w == "LINEAR") && !pending.empty()) {
              for (int k : pending) which[k] = w == "POINT" ? "Point" : "Linear";
              pending.clear();
            } else {
              break;
            }
            if (e == std::string::npos) break;
            at = e + 1;
          }
        }
        // A stage without a mode means the word list broke off early or was incomplete, so the
        // whole name counts as unknown.
        if (which[0].empty() || which[1].empty() || which[2].empty()) {
          // The semicolon has been consumed already, so the value is two tokens back.
          ErrorAt(t_[p_ - 2], "unknown filter '" + s.value + "'");
          return;
        }
        static const char* kNames[] = {"MinFilter", "MagFilter", "MipFilter"};
        for (int k = 0; k < 3; ++k) {
          // Copying the state keeps the source position, so later messages about MinFilter still
          // point at the original Filter line.
          VarDecl::SamplerState e = s;
          e.name = kNames[k];
          e.value = which[k];
          v.samplerStates.push_back(e);
        }
        continue;
      }
      // Renamed to the Direct3D 9 spelling, so that later stages meet one name for this state.
      if (s.name == "MipLODBias") s.name = "MipMapLodBias";
      // These states are parsed and then left out of the list.
      if (s.name == "MinLOD" || s.name == "MaxLOD" || s.name == "ComparisonFunc") continue;
      v.samplerStates.push_back(std::move(s));
    }
    // Checked once the list has been read, so a syntax error inside it is reported in preference
    // to the wrong type.
    if (v.type.base != Base::Sampler) Error("sampler_state can only initialise a sampler");
  }

  // Builds a tree that mirrors the nesting of the braces and does not compare it with the type. A
  // comma before the closing brace is allowed. Leaves are read with Assignment() because a comma
  // here separates items and is not an operator.
  ExprP Initializer() {
    if (Is("{")) {
      auto e = std::make_unique<Expr>();
      e->kind = EK::InitList;
      e->loc = Here();
      Next();
      while (!Failed() && !Is("}")) {
        e->args.push_back(Initializer());
        if (!Accept(",")) break;
      }
      Expect("}");
      return e;
    }
    return Assignment();
  }

  // struct [Name] { fields } (the cursor at 'struct'); the ';' or declarators after it are the caller's.
  const StructDef* StructDecl(bool) {
    // Returns null after an error. Otherwise the result points to an object owned by the module
    // through a unique_ptr, so it stays valid while the list of structs grows.
    Next();
    auto d = std::make_unique<StructDef>();
    if (Cur().kind == Tok::Ident) {
      Token at = Cur();
      d->name = Cur().text;
      Next();
      // Structs and typedefs share one set of names, because TypeAt() looks in both for the same
      // word.
      if (FindStruct(d->name) || typedefs_.count(d->name)) {
        ErrorAt(at, "redefinition of '" + d->name + "'");
        return nullptr;
      }
    } else {
      // The angle brackets keep this from matching an identifier, so an unnamed struct can be
      // reached only through the returned pointer.
      d->name = "<anonymous>";
    }
    if (!Expect("{")) return nullptr;
    while (!Failed() && !Accept("}")) {
      if (Pragma()) continue;
      int major = 0;
      // Of the modifiers on a field only the matrix packing is kept.
      while (IsModifier()) {
        if (Is("row_major") || Is("column_major")) Majorness(major);
        Next();
      }
      Type t;
      if (!ParseType(t)) return nullptr;
      ApplyMajor(t, major);
      // Objects have no components, and the size of a struct is worked out by adding up those of
      // its fields.
      if (t.base == Base::Texture || t.base == Base::Sampler || t.base == Base::String) {
        Error("struct fields must be numeric");
        return nullptr;
      }
      for (;;) {
        Field f;
        f.type = t;
        Token at = Cur();
        f.name = ExpectIdent("a field name");
        if (Failed()) return nullptr;
        for (auto& o : d->fields)
          if (o.name == f.name) {
            ErrorAt(at, "'" + f.name + "' is already a field of '" + d->name + "'");
            return nullptr;
          }
        if (!ArrayDims(f.type)) return nullptr;
        // The semantic is kept. A register on a field is parsed and dropped, since no place is
        // passed for it.
        Semantics(f.semantic, nullptr, nullptr);
        if (Failed()) return nullptr;
        d->fields.push_back(f);
        if (!Accept(",")) break;
      }
      if (!Expect(";")) return nullptr;
    }
    if (d->fields.empty()) {
      Error("struct '" + d->name + "' has no fields");
      return nullptr;
    }
    // Registered last, after all checks. A field of the struct's own type is therefore an unknown
    // type, which rules out structs of infinite size.
    m_.structs.push_back(std::move(d));
    return m_.structs.back().get();
  }

  // The caller has already seen the name and the '(' after it, so both are consumed unchecked.
  // Prototypes and definitions end up in the same list and differ in whether the body is null.
  void FunctionDecl(const Type& ret) {
    auto f = std::make_unique<Function>();
    f->loc = Here();
    f->ret = ret;
    f->name = Cur().text;
    Next();
    Next();  // (
    // A lone (void) means no parameters. The lookahead to ')' keeps this from swallowing a void
    // that is followed by something else.
    if (!(Is("void") && IsAt(1, ")"))) {
      while (!Failed() && !Is(")")) {
        Param p;
        p.loc = Here();
        bool sawIn = false, sawOut = false;
        int major = 0;
        while (IsModifier()) {
          if (Is("in")) sawIn = true;
          if (Is("out")) sawOut = true;
          if (Is("inout")) sawIn = sawOut = true;
          if (Is("uniform")) p.uniform = true;
          if (Is("const")) p.isConst = true;
          if (Is("row_major") || Is("column_major")) Majorness(major);
          if (Is("static") || Is("extern") || Is("shared")) {
            Error("'" + Cur().text + "' cannot be applied to a parameter");
            return;
          }
          Next();
        }
        // A plain `out` clears p.in and `inout` sets both. Without either word the defaults of
        // Param stay in place.
        if (sawOut) {
          p.out = true;
          p.in = sawIn;
        }
        if (!ParseType(p.type)) return;
        ApplyMajor(p.type, major);
        // Compares the coming token with the earlier names before it is consumed, so the error
        // lands on the second use.
        for (auto& q : f->params)
          if (q.name == Cur().text) {
            Error("parameter '" + q.name + "' is declared twice");
            return;
          }
        // Parameters may go without a name (prototypes mostly): `float f(float, out float3);`.
        if (!Is(",") && !Is(")") && !Is("[") && !Is(":") && !Is("=")) p.name = ExpectIdent("a parameter name");
        if (!ArrayDims(p.type)) return;
        Semantics(p.semantic, nullptr, nullptr);
        if (Accept("=")) {
          p.def = Assignment();
        } else if (!f->params.empty() && f->params.back().def) {
          // Once one parameter has a default, all that follow need one too, because call arguments
          // are matched from the left.
          ErrorAt(t_[p_ - 1], "parameter '" + p.name + "' needs a default value, as the ones before it have");
          return;
        }
        if (Failed()) return;
        f->params.push_back(std::move(p));
        if (!Accept(",")) break;
      }
    } else {
      Next();
    }
    if (!Expect(")")) return;
    Semantics(f->semantic, nullptr, nullptr);
    // A prototype is stored without a check for duplicates, so it can be repeated or appear next
    // to its definition.
    if (Accept(";")) {
      m_.functions.push_back(std::move(f));
      return;
    }
    if (!Is("{")) {
      Error("syntax error: expected '{' but found " + Describe(Cur()));
      return;
    }
    // A second body for the same parameter types is an error.
    for (auto& o : m_.functions) {
      // Only functions with a body and the same number of parameters can clash. Overloads with
      // different parameter types are legal, and return types are not compared.
      if (o->name != f->name || !o->body || o->params.size() != f->params.size()) continue;
      bool same = true;
      for (size_t i = 0; i < f->params.size() && same; ++i)
        same = o->params[i].type.Name() == f->params[i].type.Name() && o->params[i].type.isUnsigned == f->params[i].type.isUnsigned;
      if (same) {
        ErrorAt(t_[p_], "redefinition of function '" + f->name + "'");
        return;
      }
    }
    // The function joins the module after its body is parsed. Calls inside the body keep just the
    // name, so recursion and calls to later functions do not matter at this stage.
    f->body = Block();
    m_.functions.push_back(std::move(f));
  }

  // Names of techniques and passes are optional and stay empty when left out. The technique is
  // moved into the module as a whole once all its passes have been read.
  void TechniqueDecl() {
    Technique t;
    t.loc = Here();
    Next();
    if (Cur().kind == Tok::Ident) {
      t.name = Cur().text;
      Next();
    }
    Annotations(t.annotations);
    if (!Expect("{")) return;
    while (!Failed() && !Accept("}")) {
      if (!Is("pass")) {
        Error("syntax error: expected 'pass' but found " + Describe(Cur()));
        return;
      }
      Pass p;
      p.loc = Here();
      Next();
      if (Cur().kind == Tok::Ident) {
        p.name = Cur().text;
        Next();
      }
      Annotations(p.annotations);
      if (!Expect("{")) return;
      while (!Failed() && !Accept("}")) {
        StateValue s;
        s.loc = Here();
        s.name = ExpectIdent("a state name");
        if (Failed()) return;
        if (Is("(")) {
          // The suggestion drops a leading "Set", so SetVertexShader(...) is answered with
          // "VertexShader = value;". The error is placed on the state name, one token back.
          ErrorAt(t_[p_ - 1], "'" + s.name + "(...)' is pass syntax of fx_4_0 and later; write '" +
                                  (s.name.compare(0, 3, "Set") == 0 ? s.name.substr(3) : s.name) + " = value;'");
          return;
        }
        if (Accept("[")) {
          // The range is tested on the double before the conversion to int.
          if (Cur().kind != Tok::Number || Cur().number < 0 || Cur().number > 255) {
            Error("state index must be an integer literal from 0 to 255");
            return;
          }
          s.index = static_cast<int>(Cur().number);
          Next();
          if (!Expect("]")) return;
        }
        if (!Expect("=")) return;
        StateRhs(s);
        if (Failed()) return;
        if (!Expect(";")) return;
        p.states.push_back(std::move(s));
      }
      t.passes.push_back(std::move(p));
    }
    Accept(";");
    m_.techniques.push_back(std::move(t));
  }

  // Stores the value in the form in which it is written: compile, bracketed name, number list,
  // null, number, name or expression. The short forms look ahead for ';', so a longer expression
  // starting with the same token is not cut off. The closing semicolon stays with the caller.
  void StateRhs(StateValue& s) {
    if (Accept("compile")) {
      s.isCompile = true;
      s.profile = ExpectIdent("a shader profile");
      s.function = ExpectIdent("a function name");
      if (!Expect("(")) return;
      while (!Failed() && !Is(")")) {
        s.args.push_back(Assignment());
        if (!Accept(",")) break;
      }
      Expect(")");
      return;
    }
    // The comma expression consumes '(' only after the shape "(name)" has been confirmed, while
    // Accept() has already consumed a '<'.
    if (Accept("<") || (Is("(") && At(1).kind == Tok::Ident && IsAt(2, ")") && (Next(), true))) {
      s.ident = ExpectIdent("a name");
      if (!Accept(">") && !Accept(")")) Error("syntax error: expected '>' but found " + Describe(Cur()));
      return;
    }
    if (Accept("{")) {
      while (!Failed() && !Is("}")) {
        bool neg = Accept("-");
        if (Cur().kind != Tok::Number) {
          Error("syntax error: expected a number but found " + Describe(Cur()));
          return;
        }
        // A minus is accepted in front of each number, but other operators are not.
        s.numbers.push_back(neg ? -Cur().number : Cur().number);
        Next();
        if (!Accept(",")) break;
      }
      Expect("}");
      return;
    }
    if (Is("NULL") || Is("null")) {
      Next();
      s.isNull = true;
      return;
    }
    // For "2 + x;" the token after 2 is not ';', so the value falls through to the expression
    // case.
    if ((Cur().kind == Tok::Number && IsAt(1, ";")) || (Is("-") && At(1).kind == Tok::Number && IsAt(2, ";"))) {
      bool neg = Accept("-");
      s.isNumber = true;
      s.number = neg ? -Cur().number : Cur().number;
      Next();
      return;
    }
    if (Cur().kind == Tok::Ident && (IsAt(1, ";") || IsAt(1, "|"))) {
      s.ident = Cur().text;
      Next();
      // Flag sets such as RED | GREEN | BLUE.
      while (Accept("|")) {
        // Flags are joined in one string, so RED | 8 becomes "RED|8". The limit of 2^32 keeps each
        // numeric part within a 32-bit state value, and its check precedes the cast.
        if (Cur().kind == Tok::Number && !Cur().isFloat && Cur().number >= 0 && Cur().number < 4294967296.0) {
          s.ident += "|" + std::to_string(static_cast<unsigned long long>(Cur().number));
          Next();
          continue;
        }
        if (Cur().kind != Tok::Ident) {
          Error("syntax error: expected a name after '|' but found " + Describe(Cur()));
          return;
        }
        s.ident += "|" + Cur().text;
        Next();
      }
      return;
    }
    if (Is("asm")) {
      Error("inline shader assembly is not supported");
      return;
    }
    // Gives a message about the missing value, where the expression parser would only complain
    // about an unexpected ';'.
    if (Is(";")) {
      Error("syntax error: expected a state value but found " + Describe(Cur()));
      return;
    }
    // Anything else is an expression: evaluated when the effect is made when it is constant,
    // or a parameter (or an element of an array of shaders) looked up then.
    s.expr = Assignment();
  }

  // ---- statements ----
  StmtP MakeStmt(SK k) {
    // Takes its position from the cursor, so it has to be called before the keyword is consumed
    // for messages to point there.
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->loc = Here();
    return s;
  }

  // Always returns a statement, even after an error. The error returns skip the decrement of
  // depth_, which does no harm because nothing more is parsed after the first error.
  StmtP Block() {
    auto s = MakeStmt(SK::Block);
    if (!Expect("{")) return s;
    if (++depth_ > kMaxDepth) {
      Error("nesting too deep");
      return s;
    }
    while (!Failed() && !Is("}")) {
      // Names the missing brace, where the statement parser would report an unexpected token.
      if (Cur().kind == Tok::End) {
        Error("syntax error: expected '}' but found end of file");
        break;
      }
      if (Pragma()) continue;
      s->body.push_back(Statement());
    }
    --depth_;
    // Accept() is enough, because the loop ends at a '}' or after an error that has been reported.
    Accept("}");
    return s;
  }

  // Counts one level per statement. A nested block costs two, one here and one in Block(), so
  // braces alone can nest about 100 deep.
  StmtP Statement() {
    if (++depth_ > kMaxDepth) {
      Error("nesting too deep");
      return MakeStmt(SK::Empty);
    }
    StmtP s = StatementInner();
    --depth_;
    return s;
  }

  // Attributes are collected first and attached to whatever statement follows. Their names and
  // their fit to the statement are not checked here.
  StmtP StatementInner() {
    // [attributes] such as [unroll], [unroll(4)], [loop], [branch], [flatten].
    std::vector<Stmt::Attribute> attrs;
    while (!Failed() && Is("[") && At(1).kind == Tok::Ident) {
      Next();
      Stmt::Attribute a;
      a.loc = Here();
      a.name = Cur().text;
      Next();
      if (Accept("(")) {
        bool neg = Accept("-");
        if (Cur().kind != Tok::Number || Cur().isFloat || neg) {
          Error("attribute '" + a.name + "' expects a non-negative integer");
          return MakeStmt(SK::Empty);
        }
        // Capped before the cast, so an oversized literal becomes 1000000 and does not overflow
        // int.
        a.arg = Cur().number > 1e6 ? 1000000 : static_cast<int>(Cur().number);
        Next();
        if (!Expect(")")) return MakeStmt(SK::Empty);
      }
      if (!Expect("]")) return MakeStmt(SK::Empty);
      attrs.push_back(a);
    }
    StmtP st = StatementBody();
    if (st) st->attrs = std::move(attrs);
    return st;
  }

  // Chooses by the first token. Each branch takes its statement to the end, including the ';'
  // where it has one, and anything without a keyword of its own goes to SimpleStatement().
  StmtP StatementBody() {
    if (Is("switch")) {
      auto s = MakeStmt(SK::Switch);
      Next();
      if (!Expect("(")) return s;
      s->expr = Expression();
      if (!Expect(")") || !Expect("{")) return s;
      while (!Failed() && !Accept("}")) {
        if (Cur().kind == Tok::End) {
          Error("syntax error: expected '}' but found end of file");
          return s;
        }
        if (Is("case") || Is("default")) {
          auto c = MakeStmt(SK::Case);
          // A case keeps its label expression, while default is marked by having none.
          if (Accept("case")) c->expr = Ternary();
          else Next();
          if (!Expect(":")) return s;
          // Each label opens a Case of its own. For "case 0: case 1: x = 1;" the first has an
          // empty body and the second holds the assignment, which leaves fall-through to later
          // stages.
          s->body.push_back(std::move(c));
          continue;
        }
        // Statements are added to the latest Case, so one has to exist before the first statement.
        if (s->body.empty()) {
          Error("syntax error: a statement in a switch before its first case");
          return s;
        }
        s->body.back()->body.push_back(Statement());
      }
      return s;
    }
    if (Is("{")) return Block();
    if (Accept(";")) return MakeStmt(SK::Empty);
    if (Is("typedef")) {
      // The name goes into the one typedef table of the parser and stays known after the function
      // ends. Nothing is left to execute, hence the empty statement.
      Typedef();
      return MakeStmt(SK::Empty);
    }
    if (IsStructDef()) {
      // A local struct type, and perhaps variables of it.
      auto s = MakeStmt(SK::Var);
      const StructDef* d = StructDecl(false);
      if (!d || Failed() || Accept(";")) return MakeStmt(SK::Empty);
      VarDecl base;
      Type type;
      type.base = Base::Struct;
      type.def = d;
      for (;;) {
        VarDecl v = VarAfterType(base, type, false);
        if (Failed()) return s;
        s->vars.push_back(std::move(v));
        if (!Accept(",")) break;
      }
      Expect(";");
      return s;
    }
    if (Is("if")) {
      auto s = MakeStmt(SK::If);
      Next();
      if (!Expect("(")) return s;
      s->expr = Expression();
      if (!Expect(")")) return s;
      s->then = Statement();
      // The inner if takes the else first, since it is parsed to its end before control returns
      // here. An else therefore belongs to the nearest if.
      if (Accept("else")) s->otherwise = Statement();
      return s;
    }
    if (Is("for")) {
      auto s = MakeStmt(SK::For);
      Next();
      if (!Expect("(")) return s;
      // SimpleStatement() consumes its own semicolon. Only an empty first part needs the explicit
      // step over it.
      if (!Is(";")) s->init = SimpleStatement();
      else Next();
      if (Failed()) return s;
      // A missing condition leaves expr null, which later stages must tell apart from a condition
      // that is false.
      if (!Is(";")) s->expr = Expression();
      if (!Expect(";")) return s;
      if (!Is(")")) {
        s->step = MakeStmt(SK::Expr);
        s->step->expr = Expression();
      }
      if (!Expect(")")) return s;
      s->then = Statement();
      return s;
    }
    if (Is("while")) {
      auto s = MakeStmt(SK::While);
      Next();
      if (!Expect("(")) return s;
      s->expr = Expression();
      if (!Expect(")")) return s;
      s->then = Statement();
      return s;
    }
    if (Is("do")) {
      auto s = MakeStmt(SK::DoWhile);
      Next();
      s->then = Statement();
      if (!Expect("while") || !Expect("(")) return s;
      s->expr = Expression();
      Expect(")");
      Expect(";");
      return s;
    }
    if (Is("return")) {
      auto s = MakeStmt(SK::Return);
      Next();
      // A null expr marks a return without a value. Whether that suits the function's return type
      // is not checked here.
      if (!Is(";")) s->expr = Expression();
      Expect(";");
      return s;
    }
    if (Is("discard")) {
      auto s = MakeStmt(SK::Discard);
      Next();
      Expect(";");
      return s;
    }
    if (Is("break") || Is("continue")) {
      auto s = MakeStmt(Is("break") ? SK::Break : SK::Continue);
      Next();
      Expect(";");
      return s;
    }
    return SimpleStatement();
  }

  // A declaration or an expression, with its ';'.
  StmtP SimpleStatement() {
    // Marks the first token of the statement for the error about textures and samplers below.
    size_t save = p_;
    VarDecl base;
    bool sawMod = false;
    int major = 0;
    while (IsModifier()) {
      sawMod = true;
      if (Is("static")) base.isStatic = true;
      if (Is("const")) base.isConst = true;
      if (Is("row_major") || Is("column_major")) Majorness(major);
      if (Is("uniform") || Is("extern") || Is("shared") || Is("in") || Is("out") || Is("inout")) {
        Error("'" + Cur().text + "' cannot be applied to a local variable");
        return MakeStmt(SK::Empty);
      }
      Next();
    }
    Type t;
    size_t used = 0;
    // A type followed by a name is a declaration, while "float3(1, 2, 3);" has a '(' there and is
    // an expression. After a modifier there is no doubt, so ParseType() may report an error.
    if (sawMod || (TypeAt(0, t, used) && At(used).kind == Tok::Ident)) {
      auto s = MakeStmt(SK::Var);
      if (!ParseType(t)) return s;
      ApplyMajor(t, major);
      for (;;) {
        Token at = Cur();
        VarDecl v = VarAfterType(base, t, false);
        if (Failed()) return s;
        if (v.type.base == Base::Texture || v.type.base == Base::Sampler) {
          ErrorAt(t_[save], "local variables cannot be textures or samplers");
          return s;
        }
        // Stricter than for globals: a local const needs a value even without static.
        if (v.isConst && !v.init) {
          ErrorAt(at, "const variable '" + v.name + "' needs an initial value");
          return s;
        }
        s->vars.push_back(std::move(v));
        if (!Accept(",")) break;
      }
      Expect(";");
      return s;
    }
    p_ = save;
    auto s = MakeStmt(SK::Expr);
    s->expr = Expression();
    Expect(";");
    return s;
  }

  // ---- expressions ----
  ExprP Make(EK k, Loc l) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->loc = l;
    return e;
  }

  // The widest level of expression. The loop groups to the left, so a, b, c becomes ((a, b), c).
  // Places where a comma separates items, such as arguments and initialisers, must call
  // Assignment() instead.
  ExprP Expression() {
    ExprP e = Assignment();
    while (!Failed() && Is(",")) {
      // The comma operator: evaluate both, keep the right one.
      Loc l = Here();
      Next();
      auto c = Make(EK::Binary, l);
      c->name = ",";
      c->args.push_back(std::move(e));
      c->args.push_back(Assignment());
      e = std::move(c);
    }
    return e;
  }

  ExprP Assignment() {
    if (++depth_ > kMaxDepth) {
      Error("expression nested too deeply");
      // After an error the expression methods return a dummy node and never null, so callers can
      // attach or dereference the result before they test Failed().
      return Make(EK::Number, Here());
    }
    ExprP lhs = Ternary();
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/=", "%="};
    for (const char* op : kOps) {
      if (Cur().kind == Tok::Punct && Cur().text == op) {
        Loc l = Here();
        Next();
        auto a = Make(EK::Assign, l);
        a->name = op;
        a->args.push_back(std::move(lhs));
        // Recursing for the right side groups to the right: a = b = c is a = (b = c). Whether the
        // left side can be assigned to is not checked here.
        a->args.push_back(Assignment());
        --depth_;
        return a;
      }
    }
    --depth_;
    return lhs;
  }

  // Both branches are full assignments, so a ? b : c ? d : e nests in the last branch. Array sizes
  // and case labels enter the expression grammar at this level.
  ExprP Ternary() {
    ExprP c = Binary(0);
    if (!Is("?")) return c;
    Loc l = Here();
    Next();
    auto e = Make(EK::Ternary, l);
    e->args.push_back(std::move(c));
    e->args.push_back(Assignment());
    if (!Expect(":")) return e;
    e->args.push_back(Assignment());
    return e;
  }

  ExprP Binary(int level) {
    // Rows run from loosest to tightest binding, and their index is the `level` argument.
    // Annotations() enters at 7, the shifts, so adding or moving a row means changing that number
    // too.
    static const std::vector<std::vector<const char*>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level >= static_cast<int>(kLevels.size())) return Unary();
    ExprP a = Binary(level + 1);
    while (!Failed() && Cur().kind == Tok::Punct) {
      const char* found = nullptr;
      for (const char* o : kLevels[level])
        if (Cur().text == o) found = o;
      if (!found) break;
      Loc l = Here();
      Next();
      auto e = Make(EK::Binary, l);
      e->name = found;
      e->args.push_back(std::move(a));
      // The right operand starts one level tighter, and the loop takes the next operator of the
      // same level. So 8 - 3 - 2 becomes (8 - 3) - 2, which is 3 and not 7.
      e->args.push_back(Binary(level + 1));
      a = std::move(e);
    }
    return a;
  }

  // Counts depth for prefix operators and casts, which recurse here without passing through
  // Assignment(). A parenthesised expression passes through both and costs two levels.
  ExprP Unary() {
    if (++depth_ > kMaxDepth) {
      Error("expression nested too deeply");
      return Make(EK::Number, Here());
    }
    ExprP r = UnaryInner();
    --depth_;
    return r;
  }

  ExprP UnaryInner() {
    Loc l = Here();
    if (Cur().kind == Tok::Punct && (Is("-") || Is("+") || Is("!") || Is("~"))) {
      auto e = Make(EK::Unary, l);
      e->name = Cur().text;
      Next();
      // The operand is a unary expression with its postfixes, so -v.x negates v.x, and signs and
      // casts can be stacked.
      e->args.push_back(Unary());
      return e;
    }
    if (Is("++") || Is("--")) {
      auto e = Make(EK::IncDec, l);
      e->name = Cur().text;
      e->prefix = true;
      Next();
      e->args.push_back(Unary());
      return e;
    }
    // cast: (type) expr
    if (Is("(")) {
      Type t;
      size_t used;
      // Starts behind the '(' and skips qualifiers, which have no effect on a cast.
      size_t k = 1;
      while (At(k).kind == Tok::Ident && (At(k).text == "const" || At(k).text == "row_major")) ++k;
      // A cast needs ')' or '[' straight after the type. In (float3(1, 2, 3)) a '(' follows, so it
      // is read as a constructor in parentheses. The lookahead consumes nothing until the shape is
      // certain.
      if (TypeAt(k, t, used) && (IsAt(k + used, ")") || IsAt(k + used, "["))) {
        // Moves to the token behind the type. For (const float4)x, k is 2 and used is 1, which
        // puts the cursor on ')'.
        p_ += k + used;
        if (Accept("[")) {
          if (Cur().kind != Tok::Number || Cur().number < 1 || Cur().number > 65536) {
            Error("array size must be a positive integer literal");
            return Make(EK::Number, l);
          }
          t.arraySize = static_cast<int>(Cur().number);
          Next();
          Expect("]");
        }
        Expect(")");
        auto e = Make(EK::Cast, l);
        e->type = t;
        // The operand stops at unary level, so (float)a * b casts a and multiplies afterwards.
        e->args.push_back(Unary());
        return e;
      }
    }
    return Postfix(Primary());
  }

  // Wraps the expression once for each suffix, from left to right, so a.b[1].x becomes a member of
  // an index of a member. Each new node takes ownership of the previous one.
  ExprP Postfix(ExprP e) {
    while (!Failed()) {
      Loc l = Here();
      if (Accept(".")) {
        std::string name = ExpectIdent("a field or swizzle");
        // A name with '(' behind it is a method call and not a field. Method() takes the object
        // over and builds its replacement.
        if (Is("(")) {
          e = Method(std::move(e), name, l);
          continue;
        }
        auto m = Make(EK::Member, l);
        m->name = name;
        m->args.push_back(std::move(e));
        e = std::move(m);
      } else if (Accept("[")) {
        auto m = Make(EK::Index, l);
        m->args.push_back(std::move(e));
        m->args.push_back(Expression());
        Expect("]");
        e = std::move(m);
      } else if (Is("++") || Is("--")) {
        auto m = Make(EK::IncDec, l);
        m->name = Cur().text;
        Next();
        m->args.push_back(std::move(e));
        e = std::move(m);
      } else {
        break;
      }
    }
    return e;
  }

  // texture.Sample(sampler, ...) and its family: the texture and sampler pair becomes one sampler
  // (named "sampler+texture") read with the matching tex* intrinsic.
  ExprP Method(ExprP object, const std::string& name, Loc l) {
    // The call node gathers the arguments and serves as the result on errors. On success a new
    // call is built and the sampling arguments are moved into it.
    auto call = Make(EK::Call, l);
    Next();  // (
    Args(*call);
    if (Failed()) return call;
    // The texture has to be named directly. An element of an array or a parenthesised assignment
    // gives -1 and is refused.
    int tg = object->kind == EK::Name ? m_.FindGlobal(object->name) : -1;
    if (tg < 0 || m_.globals[tg].type.base != Base::Texture) {
      Error("'" + name + "' must be called on a global texture");
      return call;
    }
    // Copied by value because adding the combined sampler may reallocate the globals, which would
    // leave a reference dangling.
    const Type tt = m_.globals[tg].type;
    static const char* kKnown[] = {"Sample", "SampleLevel", "SampleBias", "SampleGrad"};
    bool known = false;
    for (const char* k : kKnown) known |= name == k;
    if (!known) {
      ErrorAt(t_[p_ - 1], "'" + name + "' is not available in shader models 2 and 3");
      return call;
    }
    // Sampler and coordinate are always needed. SampleLevel and SampleBias add one value, and
    // SampleGrad adds two gradients.
    size_t want = name == "Sample" ? 2 : name == "SampleGrad" ? 4 : 3;
    if (call->args.size() != want) {
      Error("'" + name + "' takes " + std::to_string(want) + " arguments" +
            (name == "Sample" && call->args.size() == 3 ? " (offsets need shader model 4)" : ""));
      return call;
    }
    const Expr& samp = *call->args[0];
    int sg = samp.kind == EK::Name ? m_.FindGlobal(samp.name) : -1;
    if (sg < 0 || m_.globals[sg].type.base != Base::Sampler) {
      Error("the first argument of '" + name + "' must be a global sampler");
      return call;
    }
    // A '+' cannot occur in an identifier, so the name cannot clash with a declared variable. It
    // also serves as a key: a second sample of the same pair finds the existing sampler.
    std::string pair = m_.globals[sg].name + "+" + m_.globals[tg].name;
    if (m_.FindGlobal(pair) < 0) {
      VarDecl d;
      d.loc = m_.globals[sg].loc;
      d.name = pair;
      // The sampler gives type, states and position, and the texture gives the dimension, since a
      // SamplerState does not know what it will read.
      d.type = m_.globals[sg].type;
      d.type.dim = tt.dim;
      d.hasSamplerState = true;
      d.samplerStates = m_.globals[sg].samplerStates;
      VarDecl::SamplerState tex;
      tex.loc = l;
      tex.name = "Texture";
      tex.value = m_.globals[tg].name;
      // Appended after the copied states, so it stands last if the sampler already had a Texture
      // state.
      d.samplerStates.push_back(tex);
      m_.globals.push_back(std::move(d));
    }
    // Number of coordinate components. A cube map takes a direction and therefore 3, and a texture
    // declared without a dimension is treated as 2D.
    int dims = tt.dim == ObjDim::D1 ? 1 : tt.dim == ObjDim::D2 || tt.dim == ObjDim::Any ? 2 : 3;
    const char* dimName = tt.dim == ObjDim::D1 ? "1D" : tt.dim == ObjDim::D3 ? "3D" : tt.dim == ObjDim::Cube ? "CUBE" : "2D";
    // Wraps an argument in a cast to n floats, so the intrinsic gets the width it expects even
    // when a wider vector was written.
    auto typed = [&](ExprP x, int n) {
      auto c = Make(EK::Cast, x->loc);
      c->type.base = Base::Float;
      c->type.cols = n;
      c->args.push_back(std::move(x));
      return c;
    };
    auto r = Make(EK::Call, l);
    auto sname = Make(EK::Name, samp.loc);
    sname->name = pair;
    r->args.push_back(std::move(sname));
    if (name == "Sample" || name == "SampleGrad") {
      r->name = std::string("tex") + dimName + (name == "SampleGrad" ? "grad" : "");
      // The coordinate and both gradients have the same width. The sampler at index 0 is skipped,
      // because the combined name takes its place.
      for (size_t i = 1; i < call->args.size(); ++i) r->args.push_back(typed(std::move(call->args[i]), dims));
      return r;
    }
    // SampleLevel / SampleBias: float4(coordinate, 0..., level or bias).
    r->name = std::string("tex") + dimName + (name == "SampleLevel" ? "lod" : "bias");
    auto v = Make(EK::Construct, l);
    v->type.base = Base::Float;
    v->type.cols = 4;
    v->args.push_back(typed(std::move(call->args[1]), dims));
    // Pads the coordinate to three components, so the level or bias lands in w. A 2D texture needs
    // one zero (2 + 1 + 1 = 4), a 1D texture two, and a cube or 3D texture none.
    for (int k = dims; k < 3; ++k) {
      auto z = Make(EK::Number, l);
      v->args.push_back(std::move(z));
    }
    v->args.push_back(typed(std::move(call->args[2]), 1));
    r->args.push_back(std::move(v));
    return r;
  }

  ExprP Primary() {
    Loc l = Here();
    // The reference stays valid after Next(), because the token list does not change while
    // parsing.
    const Token& t = Cur();
    if (t.kind == Tok::Number) {
      auto e = Make(EK::Number, l);
      e->number = t.number;
      // Keeps 1 apart from 1.0, which matters for integer arithmetic and for array sizes.
      e->isFloat = t.isFloat;
      Next();
      return e;
    }
    // Tested before the identifier case, since both words are identifier tokens and would
    // otherwise become variable names.
    if (Is("true") || Is("false")) {
      auto e = Make(EK::Bool, l);
      e->number = Is("true") ? 1 : 0;
      e->isFloat = false;
      Next();
      return e;
    }
    // Parentheses leave no node of their own. The shape of the tree records the grouping.
    if (Accept("(")) {
      ExprP e = Expression();
      Expect(")");
      return e;
    }
    if (t.kind == Tok::Ident) {
      Type ty;
      size_t used;
      // A type name, a typedef included, counts as a constructor only in front of '('. Otherwise
      // the word is treated as an ordinary name.
      if (TypeAt(0, ty, used) && IsAt(used, "(")) {
        p_ += used;
        auto e = Make(EK::Construct, l);
        e->type = ty;
        Next();
        Args(*e);
        return e;
      }
      std::string name = t.text;
      Next();
      if (Is("(")) {
        auto e = Make(EK::Call, l);
        // The function is not looked up here, so calls to intrinsics, to later functions and to
        // unknown names all look alike in the tree.
        e->name = name;
        Next();
        Args(*e);
        return e;
      }
      // Reached when TypeAt() refused the angle brackets. Without this test, vector<float, 5>
      // would be read as a comparison and lead to a confusing message.
      if ((name == "vector" || name == "matrix") && Is("<")) {
        ErrorAt(t, "invalid '" + name + "' type: the component must be a scalar type and each size from 1 to 4");
        return Make(EK::Number, l);
      }
      auto e = Make(EK::Name, l);
      e->name = name;
      return e;
    }
    Error("syntax error: unexpected " + Describe(t));
    Next();
    return Make(EK::Number, l);
  }

  // The caller has consumed '(' and this takes the matching ')'. An empty list is fine, and the
  // number of arguments is not checked here.
  void Args(Expr& e) {
    while (!Failed() && !Is(")")) {
      e.args.push_back(Assignment());
      if (!Accept(",")) break;
    }
    Expect(")");
  }

  const std::vector<Token>& t_;
  const std::vector<std::string>& files_;
  Module& m_;
  Diagnostics& diag_;
  // Index of the current token. It moves forward apart from the single step back in
  // VarAfterType().
  size_t p_ = 0;
  // One counter for blocks, statements and expressions together, because they share the same
  // native stack.
  int depth_ = 0;
  bool defaultRowMajor_ = false;
  // A single table without scopes, so a typedef made inside a function stays visible to the code
  // after it.
  std::map<std::string, Type> typedefs_;
};

}  // namespace

// False means that `diag` holds the error and that `module` may be partly filled, so the module
// should be used only after true. A `diag` that has already failed on entry makes this return
// false without parsing anything.
bool Parse(const Preprocessed& pp, Module& module, Diagnostics& diag) {
  Parser p(pp, module, diag);
  return p.Run();
}

}  // namespace d3dx9::hlsl
