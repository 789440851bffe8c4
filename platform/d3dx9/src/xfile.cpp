// .x files: text, binary and MSZIP-compressed forms, 32- or 64-bit floats. Both encodings are
// turned into one token stream; the mesh templates are then read from it by position, the way
// the standard templates lay their members out, and everything else is skipped by braces.
#include "xfile.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string_view>

#include "d3dx9xof.h"

namespace d3dx9 {

namespace {

// Vocabulary shared by both lexers. Guid carries no value because the reader only steps over it,
// and Other stands for punctuation and type keywords that matter solely inside skipped bodies.
enum class Tok : uint8_t { Name, String, Int, Float, Guid, OBrace, CBrace, Separator, Other };

// One lexical unit of the file. Which payload field is meaningful depends on kind, so check kind
// before reading either one.
struct Token {
  Tok kind;
  // A double holds every 32-bit integer and every float exactly, so one field serves counts,
  // indices, colours and coordinates without loss.
  double value = 0;    // Int, Float
  uint32_t text = 0;   // Name, String: index into the string pool
};

// Output of either lexer and sole input of Reader. Strings sit in a separate pool so that tokens
// stay small and trivially copyable; the two vectors grow together only through PushText.
struct TokenStream {
  std::vector<Token> tokens;
  std::vector<std::string> strings;
  void Push(Tok k, double v = 0) { tokens.push_back(Token{k, v, 0}); }
  void PushText(Tok k, std::string s) {
    // The index is taken before the string is appended, so it names the slot that the next line
    // fills. Swapping the two statements would make every text token point one past its string.
    tokens.push_back(Token{k, 0, uint32_t(strings.size())});
    strings.push_back(std::move(s));
  }
};

// Thrown by Reader to leave its nested calls at once and caught in ParseXFile, which returns hr to
// the caller. The lexers and Decompress return their HRESULT directly instead.
class ParseFailure {
 public:
  explicit ParseFailure(HRESULT hr) : hr(hr) {}
  HRESULT hr;
};

// ---- text -------------------------------------------------------------------------------

bool IsPunct(char c) {
  // These characters end a word even without a space, so "Mesh{" yields a Name followed by an
  // OBrace.
  return c == '{' || c == '}' || c == ',' || c == ';' || c == '"' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '(' || c == ')';
}
// A zero byte counts as blank, so NUL padding in a text body yields no tokens.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0; }

// Turns text into tokens in one pass. Each turn of the loop consumes at least one character and
// pushes at most one token, so the check at the top is enough to hold the stream to maxTokens.
HRESULT LexText(std::string_view s, TokenStream& out, size_t maxTokens) {
  size_t i = 0, n = s.size();
  while (i < n) {
    if (out.tokens.size() >= maxTokens) return E_OUTOFMEMORY;
    char c = s[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == '#' || (c == '/' && i + 1 < n && s[i + 1] == '/')) {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '{') {
      out.Push(Tok::OBrace);
      ++i;
    } else if (c == '}') {
      out.Push(Tok::CBrace);
      ++i;
    } else if (c == ',' || c == ';') {
      ++i;  // separators carry nothing the reader needs: members are read by position
    } else if (c == '<') {
      size_t end = s.find('>', i);
      if (end == std::string_view::npos) return D3DXFERR_PARSEERROR;
      // The digits between the angle brackets are dropped; objects are recognised by type name,
      // never by their GUID.
      out.Push(Tok::Guid);
      i = end + 1;
    } else if (c == '"') {
      std::string text;
      ++i;
      // A backslash keeps the next character, so "a\\b" names a\b and \" does not end it.
      while (i < n && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < n && (s[i + 1] == '\\' || s[i + 1] == '"')) ++i;
        text.push_back(s[i++]);
      }
      // Reaching the end of the input before the closing quote means the string is unterminated,
      // and the whole file is refused.
      if (i >= n) return D3DXFERR_PARSEERROR;
      ++i;
      out.PushText(Tok::String, std::move(text));
    } else if (IsPunct(c)) {
      out.Push(Tok::Other);
      ++i;
    } else {
      size_t start = i;
      while (i < n && !IsSpace(s[i]) && !IsPunct(s[i]) && s[i] != '#' &&
             !(s[i] == '/' && i + 1 < n && s[i + 1] == '/'))
        ++i;
      std::string_view word = s.substr(start, i - start);
      char f = word[0];
      if ((f >= '0' && f <= '9') || f == '-' || f == '+' || f == '.') {
        const char* b = word.data();
        const char* e = b + word.size();
        // std::from_chars accepts a leading minus but not a leading plus, so the plus is stepped
        // over first.
        if (*b == '+') ++b;
        double v = 0;
        auto r = std::from_chars(b, e, v);
        bool special = word.find('#') != std::string_view::npos;  // 1.#QNAN, 1.#INF
        if ((r.ec == std::errc() || r.ec == std::errc::result_out_of_range) && (r.ptr == e || special)) {
          if (special || r.ec != std::errc()) v = 0;
          // The spelling decides the kind, not the value: "3" is Int while "3.0" and "3e0" are
          // Float. ReadDeclData depends on this, since it takes an Int as a raw word but keeps the
          // bit pattern of a Float.
          bool integral = word.find_first_of(".eE#") == std::string_view::npos;
          out.Push(integral ? Tok::Int : Tok::Float, v);
        } else {
          out.PushText(Tok::Name, std::string(word));  // a name such as 01_Box
        }
      } else {
        out.PushText(Tok::Name, std::string(word));
      }
    }
  }
  return S_OK;
}

// ---- binary -----------------------------------------------------------------------------

enum : uint16_t {
  TOKEN_NAME = 1,
  TOKEN_STRING = 2,
  TOKEN_INTEGER = 3,
  TOKEN_GUID = 5,
  TOKEN_INTEGER_LIST = 6,
  TOKEN_FLOAT_LIST = 7,
  TOKEN_OBRACE = 10,
  TOKEN_CBRACE = 11,
  TOKEN_OPAREN = 12,
  TOKEN_CPAREN = 13,
  TOKEN_OBRACKET = 14,
  TOKEN_CBRACKET = 15,
  TOKEN_OANGLE = 16,
  TOKEN_CANGLE = 17,
  TOKEN_DOT = 18,
  TOKEN_COMMA = 19,
  TOKEN_SEMICOLON = 20,
  TOKEN_TEMPLATE = 31,
  TOKEN_WORD = 40,
  TOKEN_DWORD = 41,
  TOKEN_FLOAT = 42,
  TOKEN_DOUBLE = 43,
  TOKEN_CHAR = 44,
  TOKEN_UCHAR = 45,
  TOKEN_SWORD = 46,
  TOKEN_SDWORD = 47,
  TOKEN_VOID = 48,
  TOKEN_LPSTR = 49,
  TOKEN_UNICODE = 50,
  TOKEN_CSTRING = 51,
  TOKEN_ARRAY = 52,
};

// Binary counterpart of LexText, producing the same token kinds so that Reader need not know the
// encoding. Throughout, i never exceeds n, which keeps the unsigned n - i meaningful; each read is
// preceded by a need() or an equivalent length check.
HRESULT LexBinary(const unsigned char* p, size_t n, bool doubles, TokenStream& out, size_t maxTokens) {
  size_t i = 0;
  auto need = [&](size_t k) { return n - i >= k; };
  auto dword = [&]() {
    uint32_t v;
    // memcpy is used because records have no alignment: a name of odd length shifts everything
    // after it to an odd address.
    std::memcpy(&v, p + i, 4);
    i += 4;
    return v;
  };
  while (i < n) {
    if (out.tokens.size() >= maxTokens) return E_OUTOFMEMORY;
    if (!need(2)) return D3DXFERR_PARSEERROR;
    uint16_t t;
    std::memcpy(&t, p + i, 2);
    i += 2;
    switch (t) {
      case TOKEN_NAME:
      case TOKEN_STRING: {
        if (!need(4)) return D3DXFERR_PARSEERROR;
        uint32_t len = dword();
        if (!need(len)) return D3DXFERR_PARSEERROR;
        std::string text(reinterpret_cast<const char*>(p + i), len);
        i += len;
        out.PushText(t == TOKEN_NAME ? Tok::Name : Tok::String, std::move(text));
        break;
      }
      case TOKEN_INTEGER:
        if (!need(4)) return D3DXFERR_PARSEERROR;
        // The value is read as unsigned, so the bits FF FF FF FF become 4294967295 and not -1.
        out.Push(Tok::Int, double(dword()));
        break;
      case TOKEN_GUID:
        if (!need(16)) return D3DXFERR_PARSEERROR;
        i += 16;
        out.Push(Tok::Guid);
        break;
      case TOKEN_INTEGER_LIST:
      case TOKEN_FLOAT_LIST: {
        if (!need(4)) return D3DXFERR_PARSEERROR;
        uint32_t count = dword();
        // The file header's float size affects only float lists; integers are four bytes in either
        // case.
        size_t width = t == TOKEN_INTEGER_LIST ? 4 : (doubles ? 8 : 4);
        // Dividing the bytes left avoids the overflow that count * width could produce. With 40
        // bytes left and 8-byte floats, a count of 5 passes and 6 fails.
        if (count > (n - i) / width) return D3DXFERR_PARSEERROR;
        // A list pushes many tokens in one turn of the loop, so the check at the top does not
        // cover it. The subtraction cannot wrap, because that check has just shown that size is
        // below maxTokens.
        if (count > maxTokens - out.tokens.size()) return E_OUTOFMEMORY;
        out.tokens.reserve(out.tokens.size() + count);
        for (uint32_t k = 0; k < count; ++k) {
          if (t == TOKEN_INTEGER_LIST) {
            out.Push(Tok::Int, double(dword()));
          } else if (doubles) {
            double d;
            std::memcpy(&d, p + i, 8);
            i += 8;
            out.Push(Tok::Float, d);
          } else {
            float f;
            std::memcpy(&f, p + i, 4);
            i += 4;
            out.Push(Tok::Float, f);
          }
        }
        break;
      }
      case TOKEN_OBRACE:
        out.Push(Tok::OBrace);
        break;
      case TOKEN_CBRACE:
        out.Push(Tok::CBrace);
        break;
      case TOKEN_COMMA:
      case TOKEN_SEMICOLON:
        // Dropped just as LexText drops them, so both encodings give the reader the same sequence.
        break;
      case TOKEN_TEMPLATE:
        // The keyword becomes an ordinary Name, which lets ReadObject recognise a template in one
        // way for both encodings.
        out.PushText(Tok::Name, "template");
        break;
      case TOKEN_OPAREN:
      case TOKEN_CPAREN:
      case TOKEN_OBRACKET:
      case TOKEN_CBRACKET:
      case TOKEN_OANGLE:
      case TOKEN_CANGLE:
      case TOKEN_DOT:
        out.Push(Tok::Other);
        break;
      default:
        if (t >= TOKEN_WORD && t <= TOKEN_ARRAY) {
          out.Push(Tok::Other);  // type keywords only occur inside template declarations
          break;
        }
        return D3DXFERR_PARSEERROR;
    }
  }
  return S_OK;
}

// ---- MSZIP ------------------------------------------------------------------------------

// After the header: the whole file's size as a DWORD, then blocks of (WORD uncompressed size,
// WORD compressed size, "CK", raw deflate) where each block may refer back into the previous
// 32 KB of output.
HRESULT Decompress(const unsigned char* p, size_t n, size_t limit, std::vector<unsigned char>& out) {
  if (n < 4) return D3DXFERR_BADFILE;
  uint32_t total;
  std::memcpy(&total, p, 4);
  if (total < 16) return D3DXFERR_BADFILE;
  // The stored size includes the 16-byte file header, which is not part of the compressed stream:
  // a stored 116 means 100 bytes of output. The check above keeps this subtraction from wrapping.
  size_t expected = total - 16;
  if (expected > limit) return E_OUTOFMEMORY;
  // Deflate cannot expand more than about 1032:1; a larger claim is a lie.
  if (expected / 1032 > n) return D3DXFERR_BADFILE;
  out.clear();
  out.reserve(expected);
  size_t i = 4;
  z_stream z{};
  // Negative window bits select raw deflate, since the blocks carry no zlib header or checksum.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return E_OUTOFMEMORY;
  // Declared after z and only once initialisation has succeeded, so inflateEnd runs exactly once
  // on every way out, including an exception from resize.
  std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
  while (out.size() < expected) {
    if (n - i < 4) return D3DXFERR_BADFILE;
    uint16_t rawSize, packedSize;
    std::memcpy(&rawSize, p + i, 2);
    std::memcpy(&packedSize, p + i + 2, 2);
    i += 4;
    // The order matters: the length tests must pass before p[i] and p[i + 1] may be read.
    // packedSize counts the two signature bytes as well as the deflate data.
    if (packedSize < 2 || n - i < packedSize || p[i] != 'C' || p[i + 1] != 'K') return D3DXFERR_BADFILE;
    // An empty block is refused, so every turn adds output and the loop must end. The upper bound
    // keeps the result from growing past the declared size.
    if (rawSize == 0 || rawSize > expected - out.size()) return D3DXFERR_BADFILE;
    // Every block is a complete deflate stream of its own, so the inflater starts afresh.
    // Resetting also forgets the window, which is why the earlier output has to be supplied again
    // as a dictionary afterwards and before inflate is called.
    if (inflateReset(&z) != Z_OK) return D3DXFERR_BADFILE;
    if (!out.empty()) {
      size_t dict = std::min<size_t>(out.size(), 32768);
      if (inflateSetDictionary(&z, out.data() + out.size() - dict, uInt(dict)) != Z_OK) return D3DXFERR_BADFILE;
    }
    size_t start = out.size();
    out.resize(start + rawSize);
    z.next_in = const_cast<Bytef*>(p + i + 2);
    z.avail_in = packedSize - 2;
    z.next_out = out.data() + start;
    z.avail_out = rawSize;
    int r = inflate(&z, Z_FINISH);
    // Both conditions are needed: a block that holds too much data does not reach its end within
    // avail_out, and one that holds too little ends with room left over.
    if (r != Z_STREAM_END || z.avail_out != 0) return D3DXFERR_BADFILE;
    i += packedSize;
  }
  return S_OK;
}

// ---- reading objects --------------------------------------------------------------------

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, so matching of template names does not change with the process
  // locale.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One Mesh object as read, still in its own frame's space and with polygons of any size. The
// corners of all polygons lie end to end, so polySizes is needed to find where each starts: sizes
// {4, 3} mean corners 0 to 3, then 4 to 6. Merge turns this into triangles.
struct RawMesh {
  size_t frame = 0;  // index into frames; 0 is the root (identity)
  std::vector<D3DXVECTOR3> positions;
  std::vector<DWORD> polySizes;       // corners per polygon
  std::vector<DWORD> corners;         // vertex index per corner
  bool hasNormals = false;
  std::vector<D3DXVECTOR3> normals;
  std::vector<DWORD> normalCorners;   // normal index per corner
  bool hasTexCoords = false;
  std::vector<D3DXVECTOR2> texCoords;
  bool hasColors = false;
  std::vector<DWORD> colors;
  bool hasMaterials = false;
  std::vector<DWORD> polyMaterials;
  std::vector<XMaterial> materials;
  std::vector<DWORD> duplicates;      // VertexDuplicationIndices, empty when absent
};

// A node of the frame hierarchy. The parent is an index rather than a pointer, because the vector
// of frames may reallocate as it grows.
struct Frame {
  size_t parent = 0;
  D3DXMATRIX local;
};

DWORD PackColor(float r, float g, float b, float a) {
  return DWORD(D3DXCOLOR(r, g, b, a));
}

// Recursive-descent reader over the token stream, with pos_ as its one cursor. It keeps references
// to the stream and the limits, so both must outlive it. A method that meets unexpected input
// throws, and a Reader is of no use after that.
class Reader {
 public:
  Reader(const TokenStream& ts, const XLimits& limits) : ts_(ts), limits_(limits) {
    // Frame 0 is an identity root, so a mesh outside any Frame has a valid frame index and needs
    // no special case in WorldOf.
    Frame root;
    D3DXMatrixIdentity(&root.local);
    frames_.push_back(root);
  }

  void ReadFile() {
    while (pos_ < ts_.tokens.size()) {
      const Token& t = ts_.tokens[pos_];
      if (t.kind == Tok::Name) {
        ++pos_;
        // Text returns a reference into the string pool. It stays valid during the call because
        // the reader never alters the stream.
        ReadObject(Text(t), 0, 0, nullptr);
      } else if (t.kind == Tok::OBrace) {
        ++pos_;
        SkipBody(0);  // a reference at the top level means nothing to us
      } else if (t.kind == Tok::Separator) {
        ++pos_;
      } else {
        // A number, string or closing brace outside any object means the nesting has gone wrong,
        // so the file is refused instead of being resynchronised.
        throw ParseFailure(D3DXFERR_PARSEERROR);
      }
    }
  }

  std::vector<RawMesh> meshes;
  std::vector<Frame> frames_;

 private:
  const std::string& Text(const Token& t) const { return ts_.strings[t.text]; }
  size_t Remaining() const { return ts_.tokens.size() - pos_; }
  bool AtEnd() const { return pos_ >= ts_.tokens.size(); }
  const Token& Peek() const {
    // Running out of tokens is turned into a parse error here, so callers can look ahead without
    // testing for the end themselves.
    if (AtEnd()) throw ParseFailure(D3DXFERR_PARSEERROR);
    return ts_.tokens[pos_];
  }
  void SkipSeparators() {
    while (!AtEnd() && ts_.tokens[pos_].kind == Tok::Separator) ++pos_;
  }

  double Number() {
    SkipSeparators();
    const Token& t = Peek();
    if (t.kind != Tok::Int && t.kind != Tok::Float) throw ParseFailure(D3DXFERR_PARSEERROR);
    ++pos_;
    return t.value;
  }
  float Float() { return float(Number()); }
  DWORD Count() {
    double v = Number();
    // Written as !(v >= 0) so that NaN, possible in a binary float list, is refused along with
    // negatives. The range test must come before the cast, since converting an out-of-range double
    // to DWORD is undefined. A fraction is truncated: 3.9 counts as 3.
    if (!(v >= 0) || v > 4294967295.0) throw ParseFailure(D3DXFERR_BADVALUE);
    return DWORD(v);
  }
  // A count of items that each take at least `tokensEach` tokens: more than the file holds is
  // a lie, and we refuse it before allocating anything.
  DWORD CountOf(size_t tokensEach, size_t limit) {
    DWORD c = Count();
    if (c > limit) throw ParseFailure(D3DXFERR_BADARRAYSIZE);
    // A mesh claiming 1000 vertices must have at least 3000 tokens left. The resize that follows a
    // count is thereby bounded by the real size of the input.
    if (size_t(c) * tokensEach > Remaining()) throw ParseFailure(D3DXFERR_PARSEERROR);
    return c;
  }
  std::string String() {
    SkipSeparators();
    const Token& t = Peek();
    if (t.kind != Tok::String) throw ParseFailure(D3DXFERR_PARSEERROR);
    ++pos_;
    return Text(t);
  }

  // After the type name: [name] [<guid>] { [<guid>]
  std::string OpenObject() {
    std::string name;
    // The name is optional, so its absence gives an empty string; ReadObject uses that to leave
    // unnamed materials out of the lookup table.
    if (!AtEnd() && Peek().kind == Tok::Name) name = Text(ts_.tokens[pos_++]);
    if (!AtEnd() && Peek().kind == Tok::Guid) ++pos_;
    if (Peek().kind != Tok::OBrace) throw ParseFailure(D3DXFERR_PARSEERROR);
    ++pos_;
    if (!AtEnd() && Peek().kind == Tok::Guid) ++pos_;
    return name;
  }

  // Skips to the brace that closes the object whose opening brace has been read.
  void SkipBody(int depth) {
    (void)depth;
    // Nesting is counted instead of recursed into, so deeply nested braces cost no stack. If the
    // closing brace is missing, Peek throws at the end of the tokens.
    size_t level = 1;
    while (level > 0) {
      const Token& t = Peek();
      ++pos_;
      if (t.kind == Tok::OBrace) ++level;
      if (t.kind == Tok::CBrace) --level;
    }
  }

  // The next child of an open object: returns false at its closing brace (consumed). A
  // reference { name } is returned with `reference` set and the name in `type`.
  bool NextChild(std::string& type, bool& reference) {
    SkipSeparators();
    const Token& t = Peek();
    ++pos_;
    // Every way out consumes what it reports: a closing brace, a whole reference including its own
    // closing brace, or just the type name. After a type name the caller must still call
    // OpenObject, or a method that does, before it reads members.
    reference = false;
    if (t.kind == Tok::CBrace) return false;
    if (t.kind == Tok::OBrace) {
      reference = true;
      type.clear();
      while (Peek().kind != Tok::CBrace) {
        const Token& r = ts_.tokens[pos_++];
        if (r.kind == Tok::Name && type.empty()) type = Text(r);
        else if (r.kind != Tok::Guid && r.kind != Tok::Separator) throw ParseFailure(D3DXFERR_PARSEERROR);
      }
      ++pos_;
      return true;
    }
    // A number or string left over where a child should start is an error. A body with more plain
    // members than the template has is therefore rejected, not skipped.
    if (t.kind != Tok::Name) throw ParseFailure(D3DXFERR_PARSEERROR);
    type = Text(t);
    return true;
  }

  // Bounds the recursion from ReadObject through ReadFrame and back, which would otherwise let the
  // file decide how much stack is used.
  void CheckDepth(int depth) {
    if (depth > limits_.maxDepth) throw ParseFailure(D3DXFERR_PARSEERROR);
  }

  // A data object whose type name has been read. `material`, when given, receives a Material.
  void ReadObject(const std::string& type, size_t frame, int depth, XMaterial* material) {
    CheckDepth(depth);
    // Handled before OpenObject because a declaration has its own form: a name, then a brace. Its
    // GUID and member list are plain tokens to SkipBody.
    if (EqualsNoCase(type, "template")) {
      if (Peek().kind == Tok::Name) ++pos_;
      if (Peek().kind != Tok::OBrace) throw ParseFailure(D3DXFERR_PARSEERROR);
      ++pos_;
      SkipBody(depth);
      return;
    }
    std::string name = OpenObject();
    if (EqualsNoCase(type, "Frame")) {
      ReadFrame(frame, depth);
    } else if (EqualsNoCase(type, "Mesh")) {
      ReadMesh(frame, depth);
    } else if (EqualsNoCase(type, "Material")) {
      XMaterial m = ReadMaterial(depth);
      if (material) *material = m;
      // Recorded wherever the material occurs, even inside a mesh's list, so that later lists can
      // refer to it. The file is read once from front to back, so a reference finds only materials
      // already read; a repeated name replaces the earlier entry.
      if (!name.empty()) namedMaterials_[name] = m;
    } else {
      SkipBody(depth);
    }
  }

  void ReadFrame(size_t parent, int depth) {
    Frame f;
    f.parent = parent;
    D3DXMatrixIdentity(&f.local);
    // Taken before the push, so self is the new frame's index and is larger than its parent's.
    // WorldOf relies on that order to reach the root.
    size_t self = frames_.size();
    frames_.push_back(f);
    std::string type;
    bool reference;
    while (NextChild(type, reference)) {
      if (reference) continue;
      if (EqualsNoCase(type, "FrameTransformMatrix")) {
        OpenObject();
        D3DXMATRIX m;
        for (int k = 0; k < 16; ++k) (&m._11)[k] = Float();
        // Indexed afresh instead of through a kept reference, because child frames read in this
        // loop append to frames_ and may move its storage.
        frames_[self].local = m;
        SkipRest();
      } else {
        ReadObject(type, self, depth + 1, nullptr);
      }
    }
  }

  // Whatever follows the members we read, up to the closing brace (nested objects included).
  void SkipRest() {
    // Built on NextChild, so it passes over references and nested objects but throws on stray
    // values. Callers use it once they have read the members they need.
    std::string type;
    bool reference;
    while (NextChild(type, reference)) {
      if (reference) continue;
      if (EqualsNoCase(type, "template")) throw ParseFailure(D3DXFERR_PARSEERROR);
      OpenObject();
      SkipBody(0);
    }
  }

  // Reads members strictly in file order: diffuse with alpha, power, then specular and emissive
  // without alpha. The file has no alpha for the last two, so they are set to opaque. Reordering
  // these lines would shift every later value.
  XMaterial ReadMaterial(int depth) {
    XMaterial m;
    D3DMATERIAL9& d = m.material;
    d.Diffuse.r = Float();
    d.Diffuse.g = Float();
    d.Diffuse.b = Float();
    d.Diffuse.a = Float();
    d.Power = Float();
    d.Specular.r = Float();
    d.Specular.g = Float();
    d.Specular.b = Float();
    d.Specular.a = 1.0f;
    d.Emissive.r = Float();
    d.Emissive.g = Float();
    d.Emissive.b = Float();
    d.Emissive.a = 1.0f;
    std::string type;
    bool reference;
    while (NextChild(type, reference)) {
      if (reference) continue;
      if (EqualsNoCase(type, "TextureFilename")) {
        OpenObject();
        m.texture = String();
        m.hasTexture = true;
        SkipRest();
      } else {
        CheckDepth(depth + 1);
        OpenObject();
        SkipBody(depth + 1);
      }
    }
    return m;
  }

  // Reads vertices and polygons first, since the nested objects are checked against their numbers,
  // then takes the children in whatever order they come. The mesh is added to meshes only after
  // its closing brace.
  void ReadMesh(size_t frame, int depth) {
    RawMesh mesh;
    mesh.frame = frame;
    DWORD nv = CountOf(3, limits_.maxVertices);
    mesh.positions.resize(nv);
    for (DWORD v = 0; v < nv; ++v) {
      mesh.positions[v].x = Float();
      mesh.positions[v].y = Float();
      mesh.positions[v].z = Float();
    }
    ReadPolygons(limits_.maxFaces, nv, mesh.polySizes, mesh.corners);
    size_t polys = mesh.polySizes.size();

    std::string type;
    bool reference;
    while (NextChild(type, reference)) {
      if (reference) continue;
      if (EqualsNoCase(type, "template")) throw ParseFailure(D3DXFERR_PARSEERROR);
      OpenObject();
      if (EqualsNoCase(type, "MeshNormals")) {
        DWORD nn = CountOf(3, limits_.maxVertices);
        mesh.normals.resize(nn);
        for (DWORD k = 0; k < nn; ++k) {
          mesh.normals[k].x = Float();
          mesh.normals[k].y = Float();
          mesh.normals[k].z = Float();
        }
        std::vector<DWORD> sizes;
        ReadPolygons(limits_.maxFaces, nn, sizes, mesh.normalCorners);
        // Merge walks position corners and normal corners with a single counter, so both must
        // divide into polygons in the same way. An equal total is not enough: {4, 3} against {3,
        // 4} is refused.
        if (sizes != mesh.polySizes) throw ParseFailure(D3DXFERR_BADVALUE);
        mesh.hasNormals = true;
        SkipRest();
      } else if (EqualsNoCase(type, "MeshTextureCoords")) {
        DWORD nt = CountOf(2, limits_.maxVertices);
        // Texture coordinates have no index list of their own; entry k belongs to vertex k, so the
        // numbers must agree.
        if (nt != nv) throw ParseFailure(D3DXFERR_BADVALUE);
        mesh.texCoords.resize(nt);
        for (DWORD k = 0; k < nt; ++k) {
          mesh.texCoords[k].x = Float();
          mesh.texCoords[k].y = Float();
        }
        mesh.hasTexCoords = true;
        SkipRest();
      } else if (EqualsNoCase(type, "MeshVertexColors")) {
        DWORD nc = CountOf(5, limits_.maxVertices);
        // Colours are listed as index and value pairs and may cover just some of the vertices. The
        // rest stay opaque white, and a repeated index keeps its last colour.
        mesh.colors.assign(nv, 0xFFFFFFFF);
        for (DWORD k = 0; k < nc; ++k) {
          DWORD index = Count();
          float r = Float(), g = Float(), b = Float(), a = Float();
          if (index >= nv) throw ParseFailure(D3DXFERR_BADVALUE);
          mesh.colors[index] = PackColor(r, g, b, a);
        }
        mesh.hasColors = true;
        SkipRest();
      } else if (EqualsNoCase(type, "MeshMaterialList")) {
        ReadMaterialList(mesh, polys, depth + 1);
      } else if (EqualsNoCase(type, "VertexDuplicationIndices")) {
        DWORD ni = CountOf(1, limits_.maxVertices);
        Count();  // nOriginalVertices: implied by the indices
        std::vector<DWORD> dup(ni);
        for (DWORD k = 0; k < ni; ++k) {
          dup[k] = Count();
          if (dup[k] >= nv) throw ParseFailure(D3DXFERR_BADVALUE);
        }
        // The list is used only if it covers every vertex, because Merge looks it up by vertex
        // number. A list of another length is checked and then ignored.
        if (ni == nv) mesh.duplicates = std::move(dup);
        SkipRest();
      } else if (EqualsNoCase(type, "SkinWeights")) {
        // Skinning is not kept, but a weight on a vertex the mesh lacks marks a broken file.
        String();
        DWORD nw = CountOf(2, limits_.maxVertices);
        for (DWORD k = 0; k < nw; ++k)
          if (Count() >= nv) throw ParseFailure(D3DXFERR_BADVALUE);
        // After the vertex indices come one weight per index and a 16-value matrix: 10 influences
        // leave 26 numbers to read past.
        for (DWORD k = 0; k < nw + 16; ++k) Float();
        SkipRest();
      } else if (EqualsNoCase(type, "DeclData")) {
        ReadDeclData(mesh);
        SkipRest();
      } else {
        CheckDepth(depth + 1);
        SkipBody(depth + 1);
      }
    }
    meshes.push_back(std::move(mesh));
  }

  // Reads a polygon count, then for each polygon its corner count and that many indices, each
  // checked against indexCount so that later lookups need no check. It serves both positions and
  // normals.
  void ReadPolygons(size_t limit, DWORD indexCount, std::vector<DWORD>& sizes, std::vector<DWORD>& corners) {
    DWORD nf = CountOf(1, limit);
    sizes.resize(nf);
    size_t triangles = 0;
    for (DWORD f = 0; f < nf; ++f) {
      DWORD k = CountOf(1, limits_.maxFaces);
      sizes[f] = k;
      // A polygon with k corners becomes a fan of k - 2 triangles, so 5 corners add 3. Points and
      // lines add none but keep their corners. Testing the sum inside the loop stops an oversized
      // mesh early.
      if (k >= 3) triangles += k - 2;
      if (triangles > limits_.maxFaces) throw ParseFailure(D3DXFERR_BADARRAYSIZE);
      for (DWORD c = 0; c < k; ++c) {
        DWORD index = Count();
        if (index >= indexCount) throw ParseFailure(D3DXFERR_BADVALUE);
        corners.push_back(index);
      }
    }
  }

  void ReadMaterialList(RawMesh& mesh, size_t polys, int depth) {
    // Zero tokens per item, because a material may be given as a reference or as an object and the
    // stream cannot vouch for the number here. It is checked against the materials really found at
    // the end.
    DWORD nm = CountOf(0, limits_.maxFaces);
    DWORD ni = CountOf(1, limits_.maxFaces);
    std::vector<DWORD> list(ni);
    for (DWORD k = 0; k < ni; ++k) {
      list[k] = Count();
      if (list[k] >= nm) throw ParseFailure(D3DXFERR_BADVALUE);
    }
    // Exporters often write fewer indices than faces (one for a single-material mesh): the
    // remaining faces take the last one.
    mesh.polyMaterials.assign(polys, ni ? list.back() : 0);
    // Polygons beyond the list keep the fill value, and indices beyond the polygons are ignored.
    // With 6 polygons and the list {0, 1}, the result is 0, 1, 1, 1, 1, 1.
    std::copy_n(list.begin(), std::min<size_t>(ni, polys), mesh.polyMaterials.begin());
    std::string type;
    bool reference;
    while (NextChild(type, reference)) {
      if (reference) {
        auto it = namedMaterials_.find(type);
        // A reference made of a GUID alone arrives with an empty name. Empty names are never
        // stored, so it ends here too.
        if (it == namedMaterials_.end()) throw ParseFailure(D3DXFERR_BADDATAREFERENCE);
        mesh.materials.push_back(it->second);
      } else if (EqualsNoCase(type, "Material")) {
        XMaterial m;
        ReadObject(type, 0, depth + 1, &m);
        mesh.materials.push_back(m);
      } else {
        if (EqualsNoCase(type, "template")) throw ParseFailure(D3DXFERR_PARSEERROR);
        CheckDepth(depth + 1);
        OpenObject();
        SkipBody(depth + 1);
      }
    }
    if (mesh.materials.size() < nm) throw ParseFailure(D3DXFERR_BADVALUE);
    // Extra materials are dropped, so the slots Merge assigns correspond to the declared number.
    // Every index was checked against nm and thus stays in range.
    mesh.materials.resize(nm);
    mesh.hasMaterials = nm > 0;
  }

  // Per-vertex data in declaration form. Texture coordinates and normals are taken when the
  // classic templates did not supply them; tangent frames and the rest have no FVF bit and
  // are dropped.
  void ReadDeclData(RawMesh& mesh) {
    // Size in bytes for each declaration type, indexed by e.type; the range check below must
    // precede the lookup. Every size is a multiple of 4, so elements always begin on a whole word.
    static const uint8_t kTypeSize[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    DWORD ne = CountOf(4, 64);
    struct Element { DWORD type, method, usage, index; };
    std::vector<Element> elements(ne);
    size_t stride = 0;
    for (auto& e : elements) {
      e.type = Count();
      e.method = Count();
      e.usage = Count();
      e.index = Count();
      if (e.type >= sizeof(kTypeSize)) throw ParseFailure(D3DXFERR_BADVALUE);
      stride += kTypeSize[e.type];
    }
    DWORD nd = CountOf(1, size_t(limits_.maxVertices) * 64);
    size_t nv = mesh.positions.size();
    // The words must fill the vertices exactly, which is what makes the unchecked indexing further
    // down valid. For elements of 12 and 8 bytes the stride is 20, so 4 vertices need 80 bytes, or
    // 20 words.
    if (size_t(nd) * 4 != stride * nv) throw ParseFailure(D3DXFERR_BADVALUE);
    std::vector<uint32_t> data(nd);
    for (DWORD k = 0; k < nd; ++k) {
      SkipSeparators();
      const Token& t = Peek();
      if (t.kind == Tok::Float) {
        // Text files sometimes print the words as floats; keep their bits.
        float f = float(t.value);
        std::memcpy(&data[k], &f, 4);
        ++pos_;
      } else {
        data[k] = Count();
      }
    }
    size_t offset = 0;
    for (const auto& e : elements) {
      // Fetches one word of the current element for vertex v and reinterprets its bits as a float.
      // With a stride of 20 and an offset of 12, word 1 of vertex 2 is data[(40 + 12) / 4 + 1],
      // which is data[14].
      auto at = [&](size_t v, size_t word) {
        float f;
        std::memcpy(&f, &data[(v * stride + offset) / 4 + word], 4);
        return f;
      };
      if (e.usage == 5 && e.index == 0 && e.type == 1 && !mesh.hasTexCoords) {
        mesh.texCoords.resize(nv);
        for (size_t v = 0; v < nv; ++v) mesh.texCoords[v] = D3DXVECTOR2(at(v, 0), at(v, 1));
        mesh.hasTexCoords = true;
      } else if (e.usage == 3 && e.type == 2 && !mesh.hasNormals) {
        mesh.normals.resize(nv);
        for (size_t v = 0; v < nv; ++v) mesh.normals[v] = D3DXVECTOR3(at(v, 0), at(v, 1), at(v, 2));
        // Here there is one normal per vertex, so the normal index of each corner is simply its
        // vertex index, and Merge never needs to split such a vertex.
        mesh.normalCorners = mesh.corners;
        mesh.hasNormals = true;
      }
      // Advanced for every element, including those not taken, or the ones after a skipped element
      // would be read from the wrong place.
      offset += kTypeSize[e.type];
    }
  }

  const TokenStream& ts_;
  const XLimits& limits_;
  size_t pos_ = 0;
  std::map<std::string, XMaterial> namedMaterials_;
};

// D3DX matrices act on row vectors, so the innermost transform stands on the left. For frame 2
// inside frame 1 the result is local2 * local1 * root; reversing the product would apply the
// parent first.
D3DXMATRIX WorldOf(const std::vector<Frame>& frames, size_t f) {
  D3DXMATRIX m = frames[f].local;
  // Parents always come before their children, so the walk ends at the root.
  while (f != 0) {
    f = frames[f].parent;
    m = m * frames[f].local;
  }
  return m;
}

// Joins all meshes into one indexed triangle list in world space. Output vertices of a mesh occupy
// one run starting at base: first its original vertices in their order, then the split copies.
void Merge(const std::vector<RawMesh>& meshes, const std::vector<Frame>& frames, XMeshData* out) {
  XMeshData& o = *out;
  // All flags are settled before any vertex is emitted. If just one mesh has normals, every vertex
  // still gets an entry, which keeps the output arrays parallel.
  for (const RawMesh& m : meshes) {
    o.hasNormals |= m.hasNormals;
    o.hasTexCoords |= m.hasTexCoords;
    o.hasColors |= m.hasColors;
  }
  int defaultSlot = -1;
  for (const RawMesh& m : meshes) {
    D3DXMATRIX world = WorldOf(frames, m.frame);
    D3DXMATRIX normalMatrix, inv;
    // Normals need the inverse transpose to stay perpendicular under non-uniform scaling. A
    // singular matrix has no inverse, so the world matrix itself is used then.
    if (D3DXMatrixInverse(&inv, nullptr, &world)) {
      D3DXMatrixTranspose(&normalMatrix, &inv);
    } else {
      normalMatrix = world;
    }
    DWORD base = DWORD(o.positions.size());
    size_t nv = m.positions.size();
    // Vertices keep their place; a vertex met with a second normal is split into a new one.
    std::vector<DWORD> firstNormal(nv, DWORD(-1));
    // An output vertex holds one normal, whereas the file indexes normals per corner. A cube with
    // 8 positions and 6 face normals meets 3 normals at each vertex: the first keeps the original
    // place and two become copies, giving 8 + 16 = 24 vertices.
    std::vector<std::pair<DWORD, DWORD>> extra;  // (vertex, normal) of split vertices
    std::map<std::pair<DWORD, DWORD>, DWORD> splitIndex;
    std::vector<DWORD> cornerVertex(m.corners.size());
    for (size_t c = 0; c < m.corners.size(); ++c) {
      DWORD v = m.corners[c];
      DWORD local = v;
      if (m.hasNormals) {
        DWORD n = m.normalCorners[c];
        if (firstNormal[v] == DWORD(-1)) {
          firstNormal[v] = n;
        } else if (firstNormal[v] != n && m.normals[firstNormal[v]] != m.normals[n]) {
          auto key = std::make_pair(v, n);
          auto it = splitIndex.find(key);
          if (it == splitIndex.end()) {
            // The number given out is the place the copy will have once extra is emitted after the
            // nv originals. The entry must therefore be created before extra grows, and extra must
            // later be emitted in the same order.
            it = splitIndex.emplace(key, DWORD(nv + extra.size())).first;
            extra.push_back(key);
          }
          local = it->second;
        }
      }
      cornerVertex[c] = base + local;
    }
    // Appends one vertex to every active output array. A vertex that no corner uses still has
    // DWORD(-1) as its normal and gets a zero vector, so the numbering of the others is not
    // disturbed.
    auto emit = [&](DWORD v, DWORD n) {
      D3DXVECTOR3 p;
      D3DXVec3TransformCoord(&p, &m.positions[v], &world);
      o.positions.push_back(p);
      if (o.hasNormals) {
        D3DXVECTOR3 nn(0, 0, 0);
        if (m.hasNormals && n != DWORD(-1)) {
          D3DXVec3TransformNormal(&nn, &m.normals[n], &normalMatrix);
          D3DXVec3Normalize(&nn, &nn);
        }
        o.normals.push_back(nn);
      }
      if (o.hasTexCoords) o.texCoords.push_back(m.hasTexCoords ? m.texCoords[v] : D3DXVECTOR2(0, 0));
      if (o.hasColors) o.colors.push_back(m.hasColors ? m.colors[v] : 0xFFFFFFFF);
      // Split copies pass their original vertex as v, so they share its representative, and
      // adjacency across the seam can still be recognised by position.
      DWORD rep = m.duplicates.empty() ? v : m.duplicates[v];
      o.pointReps.push_back(base + rep);
    };
    // The originals must come first and in order, since corner indices were computed as base + v.
    for (DWORD v = 0; v < nv; ++v) emit(v, firstNormal[v]);
    for (const auto& [v, n] : extra) emit(v, n);

    // Materials: this mesh's own, or the one shared default.
    std::vector<DWORD> slot;
    // Maps the mesh's own material numbers to places in the combined list. If 3 materials are
    // already present, a mesh with two of its own gets slots 3 and 4.
    if (m.hasMaterials) {
      for (const XMaterial& mat : m.materials) {
        slot.push_back(DWORD(o.materials.size()));
        o.materials.push_back(mat);
      }
    } else {
      // Created when first needed and then shared by all meshes without materials, so a file in
      // which every mesh has its own gains no unused entry.
      if (defaultSlot < 0) {
        defaultSlot = int(o.materials.size());
        o.materials.push_back(XMaterial{DefaultXMaterial(), false, {}});
      }
      slot.push_back(DWORD(defaultSlot));
    }

    size_t c = 0;
    for (size_t f = 0; f < m.polySizes.size(); ++f) {
      DWORD k = m.polySizes[f];
      DWORD attr = slot[m.hasMaterials ? m.polyMaterials[f] : 0];
      // Fans each polygon around its first corner: five corners give (0,1,2), (0,2,3) and (0,3,4).
      // The test is t + 1 < k and not t < k - 1, because k is unsigned and may be 0.
      for (DWORD t = 1; t + 1 < k; ++t) {
        o.indices.push_back(cornerVertex[c]);
        o.indices.push_back(cornerVertex[c + t]);
        o.indices.push_back(cornerVertex[c + t + 1]);
        o.attributes.push_back(attr);
      }
      // Advances over every polygon, including those with fewer than 3 corners that gave no
      // triangle; otherwise later polygons would read the wrong corners.
      c += k;
    }
  }
}

}  // namespace

// Material for meshes that have none of their own; Merge adds it at most once per file.
D3DMATERIAL9 DefaultXMaterial() {
  D3DMATERIAL9 m{};
  m.Diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
  m.Ambient = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f};
  m.Specular = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 1.0f};
  m.Emissive = D3DCOLORVALUE{0.0f, 0.0f, 0.0f, 1.0f};
  m.Power = 0.0f;
  return m;
}

// Derived from the same flags that decide which arrays Merge fills, so the format and the data
// agree. Position is always present.
DWORD XMeshData::Fvf() const {
  DWORD fvf = D3DFVF_XYZ;
  if (hasNormals) fvf |= D3DFVF_NORMAL;
  if (hasColors) fvf |= D3DFVF_DIFFUSE;
  if (hasTexCoords) fvf |= D3DFVF_TEX1;
  return fvf;
}

// Checks the 16-byte header, unpacks the body if needed, lexes it, reads the objects and merges
// the meshes. Failures, including exhausted memory, are reported as an HRESULT, and out is left
// empty when parsing fails after it has been cleared.
HRESULT ParseXFile(const void* data, size_t size, XMeshData* out, const XLimits& limits) {
  if (!out || (!data && size)) return D3DERR_INVALIDCALL;
  *out = XMeshData();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  // The size test must come first: it covers every fixed header byte read below, up to p[15].
  if (size < 16 || std::memcmp(p, "xof ", 4) != 0) return D3DXFERR_BADFILETYPE;
  if (!(p[4] == '0' && p[5] == '3' && p[6] == '0' && (p[7] == '2' || p[7] == '3'))) return D3DXFERR_BADFILEVERSION;
  std::string_view format(reinterpret_cast<const char*>(p + 8), 4);
  std::string_view floats(reinterpret_cast<const char*>(p + 12), 4);
  bool doubles;
  if (floats == "0032") {
    doubles = false;
  } else if (floats == "0064") {
    doubles = true;
  } else {
    return D3DXFERR_BADFILEFLOATSIZE;
  }
  try {
    TokenStream ts;
    std::vector<unsigned char> unpacked;
    const unsigned char* body = p + 16;
    size_t bodySize = size - 16;
    bool text;
    if (format == "txt " || format == "bin ") {
      text = format == "txt ";
    } else if (format == "tzip" || format == "bzip") {
      text = format == "tzip";
      HRESULT hr = Decompress(body, bodySize, limits.maxUncompressed, unpacked);
      if (FAILED(hr)) return hr;
      body = unpacked.data();
      bodySize = unpacked.size();
    } else {
      return D3DXFERR_BADFILETYPE;
    }
    HRESULT hr = text ? LexText(std::string_view(reinterpret_cast<const char*>(body), bodySize), ts, limits.maxTokens)
                      : LexBinary(body, bodySize, doubles, ts, limits.maxTokens);
    if (FAILED(hr)) return hr;
    // Frees the unpacked bytes before the meshes are built, to lower peak memory. Tokens hold
    // copies of their text, so nothing points into this buffer any more.
    std::vector<unsigned char>().swap(unpacked);

    Reader reader(ts, limits);
    reader.ReadFile();
    size_t faces = 0, vertices = 0;
    for (const RawMesh& m : reader.meshes) {
      vertices += m.positions.size();
      // Counts triangles, not polygons, by the same k - 2 rule as the fan in Merge, so the limit
      // applies to what will be output.
      for (DWORD k : m.polySizes) faces += k >= 3 ? k - 2 : 0;
    }
    // A well-formed file with nothing to draw, such as one holding only frames or materials, is a
    // failure for the caller.
    if (reader.meshes.empty() || vertices == 0 || faces == 0) return E_FAIL;
    // ReadMesh and ReadPolygons bound each mesh singly; this bounds their sum before Merge
    // allocates anything.
    if (vertices > limits.maxVertices || faces > limits.maxFaces) return D3DXFERR_BADARRAYSIZE;
    Merge(reader.meshes, reader.frames_, out);
    // Checked once more because splitting at normals adds vertices that the earlier sum could not
    // include.
    if (out->positions.size() > limits.maxVertices) {
      *out = XMeshData();
      return D3DXFERR_BADARRAYSIZE;
    }
    return S_OK;
  } catch (const ParseFailure& f) {
    *out = XMeshData();
    return f.hr;
  } catch (const std::bad_alloc&) {
    *out = XMeshData();
    return E_OUTOFMEMORY;
  }
}

}  // namespace d3dx9
