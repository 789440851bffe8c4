// D3DXCompileShader, D3DXGetShaderConstantTable and the small bytecode helpers.
#include <cstring>
#include <memory>
#include <new>

#include "bytecode.h"
#include "d3dx9/src/fileio.h"
#include "hlsl.h"
#include "internal.h"

namespace d3dx9 {

// Compiles shader source to bytecode and reads bytecode back: its size, its version word and the
// constant table kept in one of its comments. The entry points settle arguments and source text,
// then CompileSource preprocesses, parses and compiles, stopping at the first stage that fails and
// returning the diagnostics as text. D3DXGetShaderConstantTable builds a ConstantTable from
// finished code; its handles are the addresses of its entries, so these must stay in place once
// the table is handed out. The buffer, file and include helpers at the top also serve the effect
// code.
ID3DXBuffer* MakeBuffer(const void* bytes, size_t size) {
  if (size > 0x7FFFFFFF) return nullptr;
  ID3DXBuffer* b = nullptr;
  if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(size), &b))) return nullptr;
  if (size) std::memcpy(b->GetBufferPointer(), bytes, size);
  return b;
}

// Counts the closing zero into the buffer, so its contents can be read as a C string: "abc" gives
// 4 bytes. Empty text gives null instead of a buffer.
ID3DXBuffer* MakeTextBuffer(const std::string& text) {
  if (text.empty()) return nullptr;
  return MakeBuffer(text.c_str(), text.size() + 1);
}

// Effect sources and their includes: regular files of a bounded size only, so that a device or
// a pipe named as one can neither block the caller nor fill its memory.
bool ReadFile(const std::string& path, std::string& out) {
  return SUCCEEDED(ReadWholeFile(path.c_str(), out, kMaxEffectFileBytes, E_FAIL));
}

// Keeps the trailing separator so that a file name can be appended directly: "fx/a.fx" gives
// "fx/". A bare "a.fx" gives an empty string, which leaves the joined path relative to the working
// directory.
std::string DirectoryOf(const std::string& path) {
  size_t s = path.find_last_of("/\\");
  return s == std::string::npos ? std::string() : path.substr(0, s + 1);
}

namespace hlsl {

// Include files through the caller's handler, or from the including file's folder.
IncludeReader MakeIncludeReader(ID3DXInclude* include, const std::string& baseDir) {
  // The returned reader outlives this call, so baseDir is captured by value. The handler is
  // captured as a bare pointer and must stay alive as long as the reader is used.
  return [include, baseDir](const std::string& name, const std::string& from, std::string& text, std::string& resolved) {
    resolved = name;
    if (include) {
      LPCVOID data = nullptr;
      UINT bytes = 0;
      // Null data with a nonzero length counts as a failed open; null data with zero bytes passes
      // as an empty include.
      if (FAILED(include->Open(D3DXINC_LOCAL, name.c_str(), nullptr, &data, &bytes)) || (!data && bytes)) return false;
      text.assign(static_cast<const char*>(data), bytes);
      // The text has been copied by now, so the handler may take its data back.
      include->Close(data);
      return true;
    }
    if (!name.empty() && name[0] == '/') return ReadFile(name, text);
    // "memory" is the name the entry points give to source passed as a string; it has no folder,
    // so baseDir stands in. Otherwise the search starts beside the including file: "b.h" included
    // from "fx/a.fx" becomes "fx/b.h".
    std::string dir = from == "memory" ? baseDir : DirectoryOf(from);
    resolved = dir + name;
    return ReadFile(resolved, text);
  };
}

std::vector<std::pair<std::string, std::string>> Macros(const D3DXMACRO* defines) {
  std::vector<std::pair<std::string, std::string>> m;
  // The list ends at a null Name, or after 4096 entries if no terminator turns up. A null list
  // gives no macros, and a null Definition gives an empty one.
  for (int i = 0; defines && defines[i].Name && i < 4096; ++i)
    m.push_back({defines[i].Name, defines[i].Definition ? defines[i].Definition : ""});
  return m;
}

}  // namespace hlsl

// The constant table read back from a CTAB comment.
namespace {

// desc.Name points into name, so the pointer has to be set again after a Constant has moved.
// Elements sit on the heap because their addresses are given out as handles.
struct Constant {
  std::string name;
  D3DXCONSTANT_DESC desc{};
  std::vector<std::unique_ptr<Constant>> elements;  // made when first asked for
};

// Filled by D3DXGetShaderConstantTable before anyone else sees it. After that, constants must not
// grow or shrink, since handles and desc.Name point into it.
class ConstantTable final : public win32::RefCounted<ID3DXConstantTable> {
 public:
  std::vector<uint8_t> blob;
  std::string creator;
  DWORD version = 0;
  std::vector<Constant> constants;

  LPVOID GetBufferPointer() override { return blob.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(blob.size()); }
  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    d->Creator = creator.c_str();
    d->Version = version;
    d->Constants = static_cast<UINT>(constants.size());
    return S_OK;
  }
  // Tries h as an address first, among the constants and the elements made so far, and as a name
  // last. The order matters: comparing with c.name reads h as a C string, which a real handle is
  // not.
  const Constant* Find(D3DXHANDLE h) const {
    if (!h) return nullptr;
    for (auto& c : constants) {
      if (h == reinterpret_cast<D3DXHANDLE>(&c)) return &c;
      for (auto& e : c.elements)
        if (e && h == reinterpret_cast<D3DXHANDLE>(e.get())) return e.get();
    }
    for (auto& c : constants)
      if (c.name == h) return &c;
    return nullptr;
  }
  HRESULT GetConstantDesc(D3DXHANDLE h, D3DXCONSTANT_DESC* d, UINT* count) override {
    const Constant* c = Find(h);
    if (!c) return D3DERR_INVALIDCALL;
    if (d) *d = c->desc;
    if (count) *count = 1;
    return S_OK;
  }
  // Failure is -1 as a UINT, because 0 is a valid sampler register.
  UINT GetSamplerIndex(D3DXHANDLE h) override {
    const Constant* c = Find(h);
    return c && c->desc.RegisterSet == D3DXRS_SAMPLER ? c->desc.RegisterIndex : static_cast<UINT>(-1);
  }
  D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT i) override {
    if (parent || i >= constants.size()) return nullptr;
    return reinterpret_cast<D3DXHANDLE>(&constants[i]);
  }
  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent || !name) return nullptr;
    for (auto& c : constants)
      if (c.name == name) return reinterpret_cast<D3DXHANDLE>(&c);
    return nullptr;
  }
  // One element of an array: its own share of the array's registers.
  D3DXHANDLE GetConstantElement(D3DXHANDLE h, UINT i) override {
    if (!h) return nullptr;
    Constant* c = nullptr;
    for (auto& k : constants) {
      if (h == reinterpret_cast<D3DXHANDLE>(&k)) c = &k;
      for (auto& e : k.elements)
        if (e && h == reinterpret_cast<D3DXHANDLE>(e.get())) return nullptr;  // an element has none
    }
    for (auto& k : constants)
      if (!c && k.name == h) c = &k;
    if (!c || c->desc.Elements <= 1 || i >= c->desc.Elements) return nullptr;
    // The vector gets its full length once and its entries are filled on demand, so asking for the
    // same element again returns the same handle.
    if (c->elements.empty()) c->elements.resize(c->desc.Elements);
    auto& e = c->elements[i];
    if (!e) {
      e = std::make_unique<Constant>();
      e->name = c->name;
      e->desc = c->desc;
      e->desc.Name = e->name.c_str();
      // Registers are shared out evenly: an array of 4 elements over 8 registers from register 10
      // has 2 for each, so element 3 starts at 10 + 3 * 2 = 16.
      UINT per = c->desc.RegisterCount / c->desc.Elements;
      e->desc.RegisterIndex = c->desc.RegisterIndex + i * per;
      e->desc.RegisterCount = per;
      e->desc.Elements = 1;
      e->desc.Bytes = c->desc.Bytes / c->desc.Elements;
    }
    return reinterpret_cast<D3DXHANDLE>(e.get());
  }
  HRESULT SetDefaults(LPDIRECT3DDEVICE9 device) override { return device ? S_OK : D3DERR_INVALIDCALL; }
  // Builds the constant's whole register range in memory, filled with zeros, and sends it in one
  // call. The range must be float registers; SetInt and SetBool convert their value to float
  // before it gets here.
  HRESULT Upload(LPDIRECT3DDEVICE9 device, D3DXHANDLE h, const float* v, UINT count, bool matrix) {
    const Constant* c = Find(h);
    if (!device || !c || !v) return D3DERR_INVALIDCALL;
    if (c->desc.RegisterSet != D3DXRS_FLOAT4) return D3DERR_INVALIDCALL;
    std::vector<float> regs(4 * c->desc.RegisterCount, 0.0f);
    UINT rows = c->desc.Rows, cols = c->desc.Columns;
    // Here a register holds a column while the source lies row by row, so the copy transposes:
    // v[6] (row 1, column 2) goes to regs[9], the second component of register 2. Columns beyond
    // RegisterCount are left out, which keeps the writes inside regs.
    if (matrix && c->desc.Class == D3DXPC_MATRIX_COLUMNS) {
      for (UINT j = 0; j < cols && j < c->desc.RegisterCount; ++j)
        for (UINT i = 0; i < rows; ++i) regs[4 * j + i] = v[4 * i + j];
    } else if (matrix) {
      for (UINT i = 0; i < rows && i < c->desc.RegisterCount; ++i)
        for (UINT j = 0; j < cols; ++j) regs[4 * i + j] = v[4 * i + j];
    } else {
      for (UINT k = 0; k < count && k < regs.size(); ++k) regs[k] = v[k];
    }
    // Pixel shader version words have 0xFFFF in the upper half, vertex shaders 0xFFFE.
    bool pixel = (version >> 16) == 0xFFFF;
    return pixel ? device->SetPixelShaderConstantF(c->desc.RegisterIndex, regs.data(), c->desc.RegisterCount)
                 : device->SetVertexShaderConstantF(c->desc.RegisterIndex, regs.data(), c->desc.RegisterCount);
  }
  HRESULT SetValue(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    return Upload(d, h, static_cast<const float*>(data), bytes / 4, false);
  }
  HRESULT SetBool(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, BOOL b) override { return SetFloat(d, h, b ? 1.0f : 0.0f); }
  HRESULT SetInt(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, INT n) override { return SetFloat(d, h, static_cast<float>(n)); }
  HRESULT SetFloat(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, FLOAT f) override { return Upload(d, h, &f, 1, false); }
  HRESULT SetFloatArray(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const FLOAT* pf, UINT n) override {
    return Upload(d, h, pf, n, false);
  }
  HRESULT SetVector(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXVECTOR4* v) override {
    return Upload(d, h, reinterpret_cast<const float*>(v), 4, false);
  }
  HRESULT SetMatrix(LPDIRECT3DDEVICE9 d, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return Upload(d, h, reinterpret_cast<const float*>(m), 16, true);
  }

 protected:
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_ID3DXConstantTable; }
};

}  // namespace
}  // namespace d3dx9

using namespace d3dx9;

DWORD WINAPI D3DXGetShaderVersion(const DWORD* f) { return f ? f[0] : 0; }

// The size is in bytes and includes the version and end tokens: an end token at index 9 gives (9 +
// 1) * 4 = 40. Zero means null input or no end token within the bound.
UINT WINAPI D3DXGetShaderSize(const DWORD* f) {
  if (!f) return 0;
  // Bounded walk: comments are skipped by their length, everything ends at the end token.
  for (size_t i = 1; i < (1u << 20);) {
    DWORD t = f[i];
    if (t == 0x0000FFFF) return static_cast<UINT>((i + 1) * 4);
    // The upper half of a comment token is its length: 0x0003FFFE moves on by 1 + 3 tokens.
    // Stepping through the payload instead could mistake a data word for the end token.
    if ((t & 0xFFFF) == 0xFFFE) i += 1 + (t >> 16);
    else ++i;
  }
  return 0;
}

// Walks the tokens up to the size found by D3DXGetShaderSize and reads the first CTAB comment.
// Code without one gives kInvalidData, and *out stays null on failure past the argument check.
HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* f, LPD3DXCONSTANTTABLE* out) {
  if (!f || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  UINT size = D3DXGetShaderSize(f);
  if (!size) return kInvalidData;
  size_t n = size / 4;
  for (size_t i = 1; i < n;) {
    DWORD t = f[i];
    if ((t & 0xFFFF) != 0xFFFE) {
      ++i;
      continue;
    }
    size_t len = t >> 16;
    // The length tests come first, so the tag word is read only when the comment has one and lies
    // wholly inside the shader.
    if (len >= 1 && i + 1 + len <= n && f[i + 1] == 0x42415443u) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(f + i + 2);
      size_t bytes = (len - 1) * 4;
      // Offsets in the table count from the byte after the tag, which is b. memcpy is used because
      // an offset need not be aligned for its type.
      auto rd32 = [&](size_t at, uint32_t& v) {
        if (at + 4 > bytes) return false;
        std::memcpy(&v, b + at, 4);
        return true;
      };
      auto rd16 = [&](size_t at, uint16_t& v) {
        if (at + 2 > bytes) return false;
        std::memcpy(&v, b + at, 2);
        return true;
      };
      auto str = [&](uint32_t at, std::string& s) {
        if (at >= bytes) return false;
        // A string has to end inside the table; one that runs to the end without a zero is
        // refused.
        size_t e = at;
        while (e < bytes && b[e]) ++e;
        if (e >= bytes) return false;
        s.assign(reinterpret_cast<const char*>(b + at), e - at);
        return true;
      };
      auto* ct = new (std::nothrow) ConstantTable();
      if (!ct) return E_OUTOFMEMORY;
      ct->blob.assign(b, b + bytes);
      uint32_t creator = 0, version = 0, count = 0, info = 0;
      // The chain stops at the first read that fails, and the cap on count bounds the loop below.
      bool ok = rd32(4, creator) && rd32(8, version) && rd32(12, count) && rd32(16, info) && str(creator, ct->creator) &&
                count < 65536;
      ct->version = version;
      for (uint32_t k = 0; ok && k < count; ++k) {
        Constant c;
        uint32_t name, type;
        uint16_t set, idx, cnt, cls, ty, rows, cols, elems;
        // Records lie 20 bytes apart: with info at 28, record 2 starts at 68. Each one points to
        // its name and to a separate type record, which holds class, type and dimensions.
        size_t at = info + 20 * k;
        ok = rd32(at, name) && rd16(at + 4, set) && rd16(at + 6, idx) && rd16(at + 8, cnt) && rd32(at + 12, type) &&
             str(name, c.name) && rd16(type, cls) && rd16(type + 2, ty) && rd16(type + 4, rows) &&
             rd16(type + 6, cols) && rd16(type + 8, elems);
        if (!ok) break;
        c.desc.RegisterSet = static_cast<D3DXREGISTER_SET>(set);
        c.desc.RegisterIndex = idx;
        c.desc.RegisterCount = cnt;
        c.desc.Class = static_cast<D3DXPARAMETER_CLASS>(cls);
        c.desc.Type = static_cast<D3DXPARAMETER_TYPE>(ty);
        c.desc.Rows = rows;
        c.desc.Columns = cols;
        c.desc.Elements = elems;
        // Zero elements means not an array and counts as one: 4 rows by 4 columns gives 4 * 4 * 4
        // * 1 = 64 bytes.
        c.desc.Bytes = 4u * rows * cols * (elems ? elems : 1);
        ct->constants.push_back(std::move(c));
      }
      if (!ok) {
        ct->Release();
        return kInvalidData;
      }
      // This has to wait until the last push_back. Growth moves the Constants, and a short string
      // keeps its characters inside the object, so pointers taken earlier would dangle.
      for (auto& c : ct->constants) c.desc.Name = c.name.c_str();
      *out = ct;
      return S_OK;
    }
    i += 1 + len;
  }
  return kInvalidData;
}

namespace d3dx9::hlsl {
IncludeReader MakeIncludeReader(ID3DXInclude* include, const std::string& baseDir);
std::vector<std::pair<std::string, std::string>> Macros(const D3DXMACRO* defines);

HRESULT CompileSource(const std::string& src, const std::string& fileName, const D3DXMACRO* defines,
                      ID3DXInclude* include, LPCSTR function, LPCSTR profile, LPD3DXBUFFER* shader,
                      LPD3DXBUFFER* errors, LPD3DXCONSTANTTABLE* table) {
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (table) *table = nullptr;
  Diagnostics diag;
  Preprocessed pp;
  Module m;
  CompiledShader cs;
  Profile prof;
  if (!function || !profile) {
    diag.Error(fileName, 1, 1, "no entry point or profile given");
  } else if (!ParseProfile(profile, prof)) {
    diag.Error(fileName, 1, 1, std::string("unknown profile '") + profile + "'");
  } else if (Preprocess(src, fileName, Macros(defines), MakeIncludeReader(include, DirectoryOf(fileName)), pp, diag) &&
             Parse(pp, m, diag)) {
    // Uniform parameters of the entry point without a default are constants of their own,
    // named "$name" in the constant table, as the platform's compiler names them.
    std::vector<ExprP> uniforms;
    std::vector<const Expr*> args;
    if (const Function* f = m.FindFunction(function)) {
      // Arguments are spelled out only if some uniform parameter lacks a default; otherwise args
      // stays empty. For (uniform float a, uniform float b = 2) they are the name $a and then the
      // expression 2.
      bool any = false;
      for (auto& p : f->params) any |= p.uniform && !p.def;
      for (auto& p : f->params) {
        if (!any || !p.uniform) continue;
        if (p.def) {
          args.push_back(p.def.get());
          continue;
        }
        std::string name = "$" + p.name;
        if (m.FindGlobal(name) < 0) {
          VarDecl g;
          g.loc = p.loc;
          g.name = name;
          g.type = p.type;
          g.isUniform = true;
          m.globals.push_back(std::move(g));
        }
        auto e = std::make_unique<Expr>();
        e->kind = EK::Name;
        e->loc = p.loc;
        e->name = name;
        args.push_back(e.get());
        // args holds bare pointers, so uniforms must own the expressions until CompileFunction has
        // returned.
        uniforms.push_back(std::move(e));
      }
    }
    CompileFunction(m, function, prof, args, Loc{}, cs, diag);
  }
  if (diag.failed) {
    std::string text = diag.Text();
    OutputDebugStringA(text.c_str());
    if (errors) *errors = MakeTextBuffer(text);
    return E_FAIL;
  }
  if (shader) {
    *shader = MakeBuffer(cs.code.data(), cs.code.size() * 4);
    if (!*shader) return E_OUTOFMEMORY;
  }
  // The result is not checked: code without a constant table leaves *table null and the compile
  // still succeeds.
  if (table) D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(cs.code.data()), table);
  // Warnings of a program that compiles come back in the same buffer.
  if (errors && !diag.lines.empty()) *errors = MakeTextBuffer(diag.Text());
  return S_OK;
}
}  // namespace d3dx9::hlsl

HRESULT WINAPI D3DXCompileShader(LPCSTR src, UINT len, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                 LPCSTR function, LPCSTR profile, DWORD, LPD3DXBUFFER* shader, LPD3DXBUFFER* errors,
                                 LPD3DXCONSTANTTABLE* table) {
  if (!src && len) return D3DERR_INVALIDCALL;
  // The length is taken from len, so src needs no terminating zero.
  std::string s = src ? std::string(src, len) : std::string();
  return hlsl::CompileSource(s, "memory", defines, include, function, profile, shader, errors, table);
}

HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR file, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                          LPCSTR function, LPCSTR profile, DWORD, LPD3DXBUFFER* shader,
                                          LPD3DXBUFFER* errors, LPD3DXCONSTANTTABLE* table) {
  // Cleared here too, because the two early returns below come before CompileSource would do it.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (table) *table = nullptr;
  if (!file) return D3DERR_INVALIDCALL;
  std::string s;
  if (!ReadFile(file, s)) {
    std::string text = std::string(file) + "(0,0): error: cannot open file\n";
    OutputDebugStringA(text.c_str());
    if (errors) *errors = MakeTextBuffer(text);
    return E_FAIL;
  }
  return hlsl::CompileSource(s, file, defines, include, function, profile, shader, errors, table);
}
