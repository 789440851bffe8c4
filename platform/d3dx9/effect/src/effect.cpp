// ID3DXEffect: parameters, techniques and passes over a device.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "hlsl.h"
#include "internal.h"
#include "states.h"

namespace d3dx9 {
namespace hlsl {
// Builds an effect from source text and applies its passes to a Direct3D 9 device. Build parses
// the text, makes the Params, compiles the shaders and sorts pass states into fixed values and
// those read from a parameter; PlanSaves then lists what a technique touches. At run time Begin
// saves those states, Pass or BeginPass sends a pass to the device through Apply, and End restores
// what was saved. Setters write to a Param and, while a pass is active, forward the change at
// once. Handles are object addresses, so the objects stay put behind unique_ptr.
IncludeReader MakeIncludeReader(ID3DXInclude* include, const std::string& baseDir);
std::vector<std::pair<std::string, std::string>> Macros(const D3DXMACRO* defines);
}  // namespace hlsl

namespace {

using hlsl::Base;
using hlsl::ObjDim;

// A parameter, an annotation, or one element of a texture or sampler array. Numeric values are
// kept as floats whatever their declared type. desc holds pointers into name and semantic, so a
// Param is not to be moved once it has been described.
struct Param {
  std::string name, semantic;
  hlsl::Type type;
  D3DXPARAMETER_DESC desc{};
  std::vector<float> data;  // numeric values, row by row, element after element
  std::vector<int> slots;   // where each of them goes in the registers (register * 4 + component)
  // Holds a reference, taken in SetTexture and given back when the texture is replaced, lost with
  // the device or the effect is released. For an array of textures this stays null and the
  // elements carry the textures.
  IDirect3DBaseTexture9* texture = nullptr;
  std::string text;
  // samplers: their sampler_state
  int textureParam = -1;
  int textureElement = -1;  // of an array of textures
  std::vector<std::pair<DWORD, DWORD>> samplerStates;
  struct DynamicState {
    std::string name;
    DWORD type;
    int param;  // whose value the state takes when a pass uses the sampler
  };
  std::vector<DynamicState> dynamicSamplerStates;
  // An array of samplers: each element's texture and states (register `first + k`); an array
  // of textures: each element's texture, set through its element handle.
  std::vector<std::unique_ptr<Param>> samplerElements;
  std::vector<std::unique_ptr<Param>> textureElements;
  std::vector<std::unique_ptr<Param>> annotations;
  // A plain sampler has no element list and stands for its own element, so the loops over
  // b.regCount registers treat single samplers and arrays alike.
  const Param& SamplerElement(int k) const {
    return k >= 0 && k < static_cast<int>(samplerElements.size()) ? *samplerElements[k] : *this;
  }
};

// One of vs and ps is set, according to the stage the code was compiled for. Other code tests vs
// to tell the stages apart, for instance to choose between the vertex and pixel constant calls.
struct Shader {
  hlsl::CompiledShader cs;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
};

// What one pass sends to the device. Build fills it; afterwards only vs and ps change, when Apply
// picks a shader from an array.
struct PassObj {
  std::string name;
  std::vector<std::unique_ptr<Param>> annotations;
  // Tells a pass that assigns NULL from one that does not mention the shader: the first has setsVS
  // true with vs at -1 and unbinds the shader, the second leaves the device's shader alone.
  bool setsVS = false, setsPS = false;
  int vs = -1, ps = -1;  // index into shaders_, -1 for none
  std::vector<std::pair<DWORD, DWORD>> renderStates;
  struct SamplerSet {
    DWORD stage, type, value;
  };
  std::vector<SamplerSet> samplerStates;
  std::vector<std::pair<DWORD, int>> textures;  // stage, texture parameter (-1 for none)
  std::vector<SamplerSet> stageStates;  // texture stage states
  // Fixed matrices. Those taken from a parameter are in dynamic with the kind kTransform.
  std::vector<std::pair<DWORD, D3DMATRIX>> transforms;
  // Members of a light (LightDiffuse[0] = ...) or of the material, from constants or a parameter.
  struct LightSet {
    bool material;
    DWORD index;
    int member;
    float v[4];
    int param;  // -1: the constant v
  };
  std::vector<LightSet> lights;
  // Shader constants set by the pass (VertexShaderConstantF[n] = ...): registers from n, laid
  // out as the value's parameter is in a shader, or row by row for a constant.
  struct ConstantSet {
    bool pixel;
    UINT reg;
    int count;  // registers; 0: as many as the value needs
    std::vector<float> values;
    int param;  // -1: the constant values
  };
  std::vector<ConstantSet> constants;
  // States whose value is a parameter's, read when the pass is applied.
  enum Kind { kRender, kSampler, kStage, kTransform };
  // param is an index into params_. kind and type are settled once in Build so that PlanSaves
  // knows which state to save; for anything but a transform, ApplyDynamic looks the state up again
  // by name with the current value.
  struct Dynamic {
    std::string name;
    DWORD stage;
    int param;
    int kind;
    DWORD type;
  };
  std::vector<Dynamic> dynamic;
  // Shaders picked from an array by an int parameter when the pass is applied.
  std::vector<int> vsChoices, psChoices;
  // Index into params_ of the selecting parameter, -1 when the shader is fixed.
  int vsSelect = -1, psSelect = -1;
};

// The save lists hold keys only, such as a render state or a stage with a state type. The values
// are read from the device at Begin and kept in saved_.
struct TechObj {
  std::string name;
  std::vector<std::unique_ptr<Param>> annotations;
  std::vector<std::unique_ptr<PassObj>> passes;
  // State that Begin saves for this technique.
  bool savesVS = false, savesPS = false;
  std::vector<DWORD> saveRender;
  std::vector<std::pair<DWORD, DWORD>> saveSampler;
  std::vector<std::pair<DWORD, DWORD>> saveStage;
  std::vector<DWORD> saveTransforms;
  std::vector<DWORD> saveLights;
  bool saveMaterial = false;
  std::vector<DWORD> saveTextures;
};

class Effect final : public win32::RefCounted<ID3DXEffect> {
 public:
  // The reference on the device is given back in OnFinalRelease.
  explicit Effect(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }

  HRESULT Build(const std::string& source, const std::string& fileName, const D3DXMACRO* defines,
                ID3DXInclude* include, std::string& errors);

  // ---- ID3DXBaseEffect ----
  HRESULT GetDesc(D3DXEFFECT_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    d->Creator = "shadowmap HLSL compiler";
    d->Parameters = static_cast<UINT>(params_.size());
    d->Techniques = static_cast<UINT>(techs_.size());
    d->Functions = static_cast<UINT>(module_.functions.size());
    return S_OK;
  }
  HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override {
    Param* p = FindParam(h);
    if (!p || !d) return D3DERR_INVALIDCALL;
    *d = p->desc;
    return S_OK;
  }
  HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* d) override {
    TechObj* t = FindTech(h);
    if (!t || !d) return D3DERR_INVALIDCALL;
    d->Name = t->name.c_str();
    d->Passes = static_cast<UINT>(t->passes.size());
    d->Annotations = static_cast<UINT>(t->annotations.size());
    return S_OK;
  }
  HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* d) override {
    PassObj* p = FindPass(h);
    if (!p || !d) return D3DERR_INVALIDCALL;
    d->Name = p->name.c_str();
    d->Annotations = static_cast<UINT>(p->annotations.size());
    // For a pass that picks its shader from an array this is the latest pick, or the first entry
    // if the pass has not been applied yet.
    d->pVertexShaderFunction = p->vs >= 0 ? reinterpret_cast<const DWORD*>(shaders_[p->vs]->cs.code.data()) : nullptr;
    d->pPixelShaderFunction = p->ps >= 0 ? reinterpret_cast<const DWORD*>(shaders_[p->ps]->cs.code.data()) : nullptr;
    return S_OK;
  }
  HRESULT GetFunctionDesc(D3DXHANDLE h, D3DXFUNCTION_DESC* d) override {
    if (!h || !d) return D3DERR_INVALIDCALL;
    for (auto& f : module_.functions)
      if (h == reinterpret_cast<D3DXHANDLE>(f.get()) || f->name == h) {
        d->Name = f->name.c_str();
        d->Annotations = 0;
        return S_OK;
      }
    return D3DERR_INVALIDCALL;
  }
  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT i) override {
    if (parent || i >= params_.size()) return nullptr;
    return Handle(params_[i].get());
  }
  // Names are matched with their case, unlike semantics below. Annotations and array elements are
  // not searched; they have lookups of their own.
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent || !name) return nullptr;
    for (auto& p : params_)
      if (p->name == name) return Handle(p.get());
    return nullptr;
  }
  D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR sem) override {
    if (parent || !sem) return nullptr;
    for (auto& p : params_)
      if (!p->semantic.empty() && strcasecmp(p->semantic.c_str(), sem) == 0) return Handle(p.get());
    return nullptr;
  }
  // Elements by handle: those of arrays of textures.
  D3DXHANDLE GetParameterElement(D3DXHANDLE h, UINT i) override {
    Param* p = FindParam(h);
    if (!p || i >= p->textureElements.size()) return nullptr;
    return Handle(p->textureElements[i].get());
  }
  D3DXHANDLE GetTechnique(UINT i) override { return i < techs_.size() ? Handle(techs_[i].get()) : nullptr; }
  D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (auto& t : techs_)
      if (t->name == name) return Handle(t.get());
    return nullptr;
  }
  D3DXHANDLE GetPass(D3DXHANDLE tech, UINT i) override {
    TechObj* t = FindTech(tech);
    return t && i < t->passes.size() ? Handle(t->passes[i].get()) : nullptr;
  }
  D3DXHANDLE GetPassByName(D3DXHANDLE tech, LPCSTR name) override {
    TechObj* t = FindTech(tech);
    if (!t || !name) return nullptr;
    for (auto& p : t->passes)
      if (p->name == name) return Handle(p.get());
    return nullptr;
  }
  D3DXHANDLE GetFunction(UINT i) override {
    return i < module_.functions.size() ? Handle(module_.functions[i].get()) : nullptr;
  }
  D3DXHANDLE GetFunctionByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (auto& f : module_.functions)
      if (f->name == name) return Handle(f.get());
    return nullptr;
  }
  D3DXHANDLE GetAnnotation(D3DXHANDLE h, UINT i) override {
    auto* list = AnnotationsOf(h);
    return list && i < list->size() ? Handle((*list)[i].get()) : nullptr;
  }
  D3DXHANDLE GetAnnotationByName(D3DXHANDLE h, LPCSTR name) override {
    auto* list = AnnotationsOf(h);
    if (!list || !name) return nullptr;
    for (auto& a : *list)
      if (a->name == name) return Handle(a.get());
    return nullptr;
  }

  HRESULT SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    Param* p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    // A texture's value is the interface pointer itself. It goes through SetTexture so that the
    // references are counted and an active pass sees the change.
    if (p->type.base == Base::Texture) {
      if (bytes < sizeof(void*) || p->type.arraySize) return D3DERR_INVALIDCALL;
      IDirect3DBaseTexture9* t;
      std::memcpy(&t, data, sizeof(t));
      return SetTexture(h, t);
    }
    if (p->data.empty() || bytes < 4) return D3DERR_INVALIDCALL;
    // Whole floats are copied, up to the smaller of the two sizes: 10 bytes for a float4 change
    // its first two components and leave the rest.
    size_t n = std::min<size_t>(bytes / 4, p->data.size());
    std::memcpy(p->data.data(), data, n * 4);
    return Changed(p);
  }
  HRESULT GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override {
    Param* p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->type.base == Base::Texture) {
      if (bytes < sizeof(void*) || p->type.arraySize) return D3DERR_INVALIDCALL;
      // The caller receives a reference of its own and has to release it.
      if (p->texture) p->texture->AddRef();
      std::memcpy(data, &p->texture, sizeof(void*));
      return S_OK;
    }
    // Reading is stricter than writing: a buffer smaller than the whole value is refused, and
    // nothing is written to it.
    if (p->data.empty() || bytes < p->data.size() * 4) return D3DERR_INVALIDCALL;
    std::memcpy(data, p->data.data(), p->data.size() * 4);
    return S_OK;
  }
  HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetFloats(h, nullptr, b ? 1.0f : 0.0f); }
  HRESULT GetBool(D3DXHANDLE h, BOOL* b) override {
    float f;
    HRESULT hr = GetFloat(h, &f);
    // f is read only after GetFloat has succeeded, since a failure leaves it unset.
    if (SUCCEEDED(hr) && b) *b = f != 0.0f;
    return b ? hr : D3DERR_INVALIDCALL;
  }
  HRESULT SetInt(D3DXHANDLE h, INT n) override { return SetFloats(h, nullptr, static_cast<float>(n)); }
  HRESULT GetInt(D3DXHANDLE h, INT* n) override {
    float f;
    HRESULT hr = GetFloat(h, &f);
    if (SUCCEEDED(hr) && n) *n = static_cast<INT>(f);
    return n ? hr : D3DERR_INVALIDCALL;
  }
  HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { return SetFloats(h, nullptr, f); }
  HRESULT GetFloat(D3DXHANDLE h, FLOAT* f) override {
    Param* p = FindParam(h);
    if (!p || !f || p->data.empty()) return D3DERR_INVALIDCALL;
    *f = p->data[0];
    return S_OK;
  }
  HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* pf, UINT count) override {
    Param* p = FindParam(h);
    if (!p || !pf || p->data.empty()) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(count, p->data.size());
    std::copy(pf, pf + n, p->data.begin());
    return Changed(p);
  }
  HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* pf, UINT count) override {
    Param* p = FindParam(h);
    if (!p || !pf || p->data.empty()) return D3DERR_INVALIDCALL;
    size_t n = std::min<size_t>(count, p->data.size());
    std::copy(p->data.begin(), p->data.begin() + n, pf);
    return S_OK;
  }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override { return SetVectorArray(h, v, 1); }
  HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override { return GetVectorArray(h, v, 1); }
  // The source has four floats for each vector while data is packed by the parameter's own width.
  // For float3 a[2], element 1 is read from f[4] to f[6] and stored in data[3] to data[5]. Vectors
  // beyond the array's length are ignored, and matrices are refused.
  HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override {
    Param* p = FindParam(h);
    if (!p || !v || p->data.empty() || p->type.isMatrix) return D3DERR_INVALIDCALL;
    int cols = p->type.cols;
    int elems = p->type.arraySize ? p->type.arraySize : 1;
    const float* f = reinterpret_cast<const float*>(v);
    for (UINT e = 0; e < count && static_cast<int>(e) < elems; ++e)
      for (int k = 0; k < cols; ++k) p->data[e * cols + k] = f[4 * e + k];
    return Changed(p);
  }
  // The reverse of SetVectorArray: components that the parameter lacks come back as 0, so a float2
  // holding (5, 6) reads as (5, 6, 0, 0). Entries of v beyond the array's length are left
  // untouched.
  HRESULT GetVectorArray(D3DXHANDLE h, D3DXVECTOR4* v, UINT count) override {
    Param* p = FindParam(h);
    if (!p || !v || p->data.empty() || p->type.isMatrix) return D3DERR_INVALIDCALL;
    int cols = p->type.cols;
    int elems = p->type.arraySize ? p->type.arraySize : 1;
    float* f = reinterpret_cast<float*>(v);
    for (UINT e = 0; e < count && static_cast<int>(e) < elems; ++e)
      for (int k = 0; k < 4; ++k) f[4 * e + k] = k < cols ? p->data[e * cols + k] : 0.0f;
    return S_OK;
  }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrixArray(h, m, 1); }
  HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override { return GetMatrixArray(h, m, 1); }
  // Takes the upper left R by C part of each matrix and packs it row by row. In an array of
  // float4x3, row 2, column 1 of element 1 goes to data[1 * 12 + 2 * 3 + 1], which is data[19].
  // How the values lie in registers is left to slots.
  HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
    Param* p = FindParam(h);
    if (!p || !m || !p->type.isMatrix) return D3DERR_INVALIDCALL;
    int R = p->type.rows, C = p->type.cols;
    int elems = p->type.arraySize ? p->type.arraySize : 1;
    for (UINT e = 0; e < count && static_cast<int>(e) < elems; ++e)
      for (int i = 0; i < R; ++i)
        for (int j = 0; j < C; ++j) p->data[e * R * C + i * C + j] = m[e].m[i][j];
    return Changed(p);
  }
  // Cells outside the parameter's own rows and columns read as 0, the diagonal included, so a
  // float3x3 does not come back as a complete 4x4 transform.
  HRESULT GetMatrixArray(D3DXHANDLE h, D3DXMATRIX* m, UINT count) override {
    Param* p = FindParam(h);
    if (!p || !m || !p->type.isMatrix) return D3DERR_INVALIDCALL;
    int R = p->type.rows, C = p->type.cols;
    int elems = p->type.arraySize ? p->type.arraySize : 1;
    for (UINT e = 0; e < count && static_cast<int>(e) < elems; ++e)
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m[e].m[i][j] = (i < R && j < C) ? p->data[e * R * C + i * C + j] : 0.0f;
    return S_OK;
  }
  // Transposes into a copy and then stores that as SetMatrix would, so size checks and forwarding
  // to the active pass are the same.
  HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override {
    if (!m) return D3DERR_INVALIDCALL;
    D3DXMATRIX t;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) t.m[i][j] = m->m[j][i];
    return SetMatrix(h, &t);
  }
  HRESULT GetMatrixTranspose(D3DXHANDLE h, D3DXMATRIX* m) override {
    if (!m) return D3DERR_INVALIDCALL;
    D3DXMATRIX t;
    // Reads into a temporary first: a failure leaves the caller's matrix alone, and the transpose
    // does not overwrite cells it has yet to read.
    HRESULT hr = GetMatrix(h, &t);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m->m[i][j] = t.m[j][i];
    return S_OK;
  }
  HRESULT SetString(D3DXHANDLE h, LPCSTR s) override {
    Param* p = FindParam(h);
    if (!p || !s || p->type.base != Base::String) return D3DERR_INVALIDCALL;
    p->text = s;
    return S_OK;
  }
  HRESULT GetString(D3DXHANDLE h, LPCSTR* s) override {
    Param* p = FindParam(h);
    if (!p || !s || p->type.base != Base::String) return D3DERR_INVALIDCALL;
    *s = p->text.c_str();
    return S_OK;
  }
  // An array of textures cannot be set as a whole; its elements are set through the handles from
  // GetParameterElement. A null texture is accepted and clears the parameter.
  HRESULT SetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9 t) override {
    Param* p = FindParam(h);
    if (!p || p->type.base != Base::Texture || p->type.arraySize) return D3DERR_INVALIDCALL;
    // The new reference is taken before the old one is dropped. Setting the same texture again
    // could otherwise destroy it in between, if the effect held the last reference.
    if (t) t->AddRef();
    if (p->texture) p->texture->Release();
    p->texture = t;
    // In an active pass the change goes to the device now, limited to the stages that read this
    // parameter.
    if (activePass_ >= 0) ApplyTextures(*current_->passes[activePass_], p);
    return S_OK;
  }
  HRESULT GetTexture(D3DXHANDLE h, LPDIRECT3DBASETEXTURE9* t) override {
    Param* p = FindParam(h);
    if (!p || !t || p->type.base != Base::Texture || p->type.arraySize) return D3DERR_INVALIDCALL;
    *t = p->texture;
    if (*t) (*t)->AddRef();
    return S_OK;
  }

  // ---- ID3DXEffect ----
  HRESULT GetPool(LPD3DXEFFECTPOOL* pool) override {
    if (!pool) return D3DERR_INVALIDCALL;
    *pool = nullptr;
    return S_OK;
  }
  HRESULT SetTechnique(D3DXHANDLE h) override {
    TechObj* t = FindTech(h);
    if (!t) return D3DERR_INVALIDCALL;
    current_ = t;
    return S_OK;
  }
  D3DXHANDLE GetCurrentTechnique() override { return current_ ? Handle(current_) : nullptr; }
  HRESULT ValidateTechnique(D3DXHANDLE h) override { return FindTech(h) ? S_OK : D3DERR_INVALIDCALL; }
  // Every technique counts as valid, so this walks the list: a null handle gives the first, a
  // technique's handle gives the one after it, and the last one gives null with S_OK.
  HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
    if (!next) return D3DERR_INVALIDCALL;
    size_t start = 0;
    if (h) {
      TechObj* t = FindTech(h);
      if (!t) return D3DERR_INVALIDCALL;
      for (size_t i = 0; i < techs_.size(); ++i)
        if (techs_[i].get() == t) start = i + 1;
    }
    *next = start < techs_.size() ? Handle(techs_[start].get()) : nullptr;
    return S_OK;
  }
  BOOL IsParameterUsed(D3DXHANDLE hp, D3DXHANDLE ht) override {
    Param* p = FindParam(hp);
    TechObj* t = FindTech(ht);
    if (!p || !t) return FALSE;
    int g = ParamIndex(p);
    // A parameter counts as used if a shader of some pass binds it directly, or if it is the
    // texture behind a sampler that a shader binds.
    for (auto& pass : t->passes)
      for (int s : {pass->vs, pass->ps})
        if (s >= 0)
          for (auto& b : shaders_[s]->cs.bindings) {
            if (GlobalToParam(b.global) == g) return TRUE;
            if (b.regSet != D3DXRS_SAMPLER) continue;
            for (int k = 0; k < b.regCount; ++k)
              if (params_[GlobalToParam(b.global)]->SamplerElement(k).textureParam == g) return TRUE;
          }
    return FALSE;
  }

  // Begin and End must pair up: a second Begin before End is refused, and so is one without a
  // technique. State is saved here, before a pass has changed anything; with D3DXFX_DONOTSAVESTATE
  // nothing is saved and End has nothing to put back.
  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (!current_ || begun_) return D3DERR_INVALIDCALL;
    begun_ = true;
    beginFlags_ = flags;
    if (passes) *passes = static_cast<UINT>(current_->passes.size());
    if (!(flags & D3DXFX_DONOTSAVESTATE)) SaveState();
    return S_OK;
  }
  // Differs from BeginPass in that it may follow another pass directly; BeginPass insists that
  // EndPass was called first.
  HRESULT Pass(UINT n) override {
    if (!begun_ || n >= current_->passes.size()) return D3DERR_INVALIDCALL;
    activePass_ = static_cast<int>(n);
    return Apply(*current_->passes[n]);
  }
  HRESULT BeginPass(UINT n) override {
    if (!begun_ || activePass_ >= 0 || n >= current_->passes.size()) return D3DERR_INVALIDCALL;
    // Marks the pass active before it is applied; from here until EndPass, setters forward their
    // changes to the device.
    activePass_ = static_cast<int>(n);
    return Apply(*current_->passes[n]);
  }
  HRESULT CommitChanges() override {
    if (activePass_ < 0) return S_OK;
    // Sends the float constants again. The setters have already forwarded their changes in an
    // active pass, so outside one this simply succeeds.
    for (auto& p : params_) Upload(*current_->passes[activePass_], p.get());
    return S_OK;
  }
  HRESULT EndPass() override {
    if (activePass_ < 0) return D3DERR_INVALIDCALL;
    // Only ends the forwarding of changes. The device keeps the pass's state until the next pass
    // or End.
    activePass_ = -1;
    return S_OK;
  }
  HRESULT End() override {
    if (!begun_) return D3DERR_INVALIDCALL;
    // A pass left open is closed here too, so End may follow BeginPass without EndPass.
    activePass_ = -1;
    begun_ = false;
    RestoreState();
    return S_OK;
  }
  HRESULT GetDevice(LPDIRECT3DDEVICE9* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    *d = device_;
    device_->AddRef();
    return S_OK;
  }
  // Default-pool textures cannot live through a reset, so the effect lets go of those set
  // as parameters (the program sets them again afterwards); saved state is dropped too.
  HRESULT OnLostDevice() override {
    // The saved values are released and not written back, so an End after this finds nothing to
    // restore. Clearing begun_ and activePass_ below lets the program start again with Begin.
    DropSaved();
    for (auto& p : params_) {
      if (p->texture && InDefaultPool(p->texture)) {
        p->texture->Release();
        p->texture = nullptr;
      }
      for (auto& e : p->textureElements)
        if (e->texture && InDefaultPool(e->texture)) {
          e->texture->Release();
          e->texture = nullptr;
        }
    }
    begun_ = false;
    activePass_ = -1;
    return S_OK;
  }
  HRESULT OnResetDevice() override { return S_OK; }
  // Compiles the stored source for the given device and then copies the current values over. Both
  // effects come from the same text and macros, so parameters match by index. Handles are
  // addresses and differ between the two.
  HRESULT CloneEffect(LPDIRECT3DDEVICE9 device, ID3DXEffect** out) override {
    if (!device || !out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    auto* e = new (std::nothrow) Effect(device);
    if (!e) return E_OUTOFMEMORY;
    std::string errors;
    HRESULT hr = e->Build(source_, fileName_, macroList_.data(), nullptr, errors);
    if (FAILED(hr)) {
      e->Release();
      return hr;
    }
    for (size_t i = 0; i < params_.size() && i < e->params_.size(); ++i) {
      e->params_[i]->data = params_[i]->data;
      e->params_[i]->text = params_[i]->text;
      // Goes through SetTexture so that the clone holds a reference of its own.
      if (params_[i]->texture) e->SetTexture(Handle(e->params_[i].get()), params_[i]->texture);
      for (size_t k = 0; k < params_[i]->textureElements.size() && k < e->params_[i]->textureElements.size(); ++k)
        if (IDirect3DBaseTexture9* t = params_[i]->textureElements[k]->texture)
          e->SetTexture(Handle(e->params_[i]->textureElements[k].get()), t);
    }
    *out = e;
    return S_OK;
  }

 protected:
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_ID3DXEffect || riid == IID_ID3DXBaseEffect; }
  // Releases what the effect holds on the device's objects: saved state, parameter and element
  // textures, and shaders. It also cleans up after a Build that failed half way, since lists are
  // filled as objects are made. The device goes last.
  void OnFinalRelease() override {
    DropSaved();
    for (auto& p : params_) {
      if (p->texture) p->texture->Release();
      for (auto& e : p->textureElements)
        if (e->texture) e->texture->Release();
    }
    for (auto& s : shaders_) {
      if (s->vs) s->vs->Release();
      if (s->ps) s->ps->Release();
    }
    device_->Release();
  }

 private:
  // The base texture interface does not report a pool, so the type decides which interface to ask
  // for the description of level 0. A failed query or an unknown type counts as not in the default
  // pool, and OnLostDevice keeps such a texture.
  static bool InDefaultPool(IDirect3DBaseTexture9* t) {
    switch (t->GetType()) {
      case D3DRTYPE_TEXTURE: {
        D3DSURFACE_DESC d{};
        return SUCCEEDED(static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &d)) && d.Pool == D3DPOOL_DEFAULT;
      }
      case D3DRTYPE_CUBETEXTURE: {
        D3DSURFACE_DESC d{};
        return SUCCEEDED(static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(0, &d)) && d.Pool == D3DPOOL_DEFAULT;
      }
      case D3DRTYPE_VOLUMETEXTURE: {
        D3DVOLUME_DESC d{};
        return SUCCEEDED(static_cast<IDirect3DVolumeTexture9*>(t)->GetLevelDesc(0, &d)) && d.Pool == D3DPOOL_DEFAULT;
      }
      default:
        return false;
    }
  }
  template <class T>
  static D3DXHANDLE Handle(T* p) {
    return reinterpret_cast<D3DXHANDLE>(p);
  }
  // Looks for h as an address among parameters, their annotations and texture elements, then among
  // the annotations of techniques and passes. Only when none fits is h read as a parameter name.
  // Elements of sampler arrays are not searched, as their handles are not given out.
  Param* FindParam(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (auto& p : params_) {
      if (h == Handle(p.get())) return p.get();
      for (auto& a : p->annotations)
        if (h == Handle(a.get())) return a.get();
      for (auto& e : p->textureElements)
        if (h == Handle(e.get())) return e.get();
    }
    for (auto& t : techs_) {
      // A technique's or pass's handle has to stop here. Going on would compare it with names,
      // reading the object's bytes as a C string.
      if (h == Handle(t.get())) return nullptr;
      for (auto& a : t->annotations)
        if (h == Handle(a.get())) return a.get();
      for (auto& p : t->passes) {
        if (h == Handle(p.get())) return nullptr;
        for (auto& a : p->annotations)
          if (h == Handle(a.get())) return a.get();
      }
    }
    for (auto& p : params_)
      if (p->name == h) return p.get();
    return nullptr;
  }
  // Same scheme as FindParam: addresses of techniques first, then parameter and pass handles are
  // turned away, and what remains is taken for a technique's name.
  TechObj* FindTech(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (auto& t : techs_)
      if (h == Handle(t.get())) return t.get();
    for (auto& p : params_)
      if (h == Handle(p.get())) return nullptr;
    for (auto& t : techs_)
      for (auto& p : t->passes)
        if (h == Handle(p.get())) return nullptr;
    for (auto& t : techs_)
      if (t->name == h) return t.get();
    return nullptr;
  }
  // The annotations of a parameter, technique or pass (by handle, or a parameter or technique by name).
  std::vector<std::unique_ptr<Param>>* AnnotationsOf(D3DXHANDLE h) {
    if (!h) return nullptr;
    // Passes and techniques are tried by address before FindParam, which returns null for both.
    // For a plain name, a parameter is preferred to a technique of the same name.
    if (PassObj* p = FindPass(h)) return &p->annotations;
    for (auto& t : techs_)
      if (h == Handle(t.get())) return &t->annotations;
    // Annotations have none of their own; the flag set in Build tells them from parameters.
    if (Param* p = FindParam(h)) return (p->desc.Flags & D3DXPARAMETER_ANNOTATION) ? nullptr : &p->annotations;
    if (TechObj* t = FindTech(h)) return &t->annotations;
    return nullptr;
  }
  // Passes are found by handle only. Their names need not be unique across techniques, so
  // GetPassByName asks for the technique as well.
  PassObj* FindPass(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (auto& t : techs_)
      for (auto& p : t->passes)
        if (h == Handle(p.get())) return p.get();
    return nullptr;
  }
  // Gives -1 for annotations and texture elements, which are not in params_ themselves.
  int ParamIndex(const Param* p) const {
    for (size_t i = 0; i < params_.size(); ++i)
      if (params_[i].get() == p) return static_cast<int>(i);
    return -1;
  }
  // Light and material members by state name: what each takes (1 to 4 floats).
  enum LightMember { kLType, kLDiffuse, kLSpecular, kLAmbient, kLPosition, kLDirection, kLRange, kLFalloff,
                     kLAtt0, kLAtt1, kLAtt2, kLTheta, kLPhi, kLEnable, kMDiffuse, kMAmbient, kMSpecular,
                     kMEmissive, kMPower };
  // Matches the name without regard to case. On false the outputs are left unset, so callers may
  // read them only after true.
  static bool LightState(const std::string& name, int& member, int& comps, bool& material) {
    static const struct {
      const char* name;
      int member, comps;
    } kMembers[] = {{"LightType", kLType, 1},           {"LightDiffuse", kLDiffuse, 4},
                    {"LightSpecular", kLSpecular, 4},   {"LightAmbient", kLAmbient, 4},
                    {"LightPosition", kLPosition, 3},   {"LightDirection", kLDirection, 3},
                    {"LightRange", kLRange, 1},         {"LightFalloff", kLFalloff, 1},
                    {"LightAttenuation0", kLAtt0, 1},   {"LightAttenuation1", kLAtt1, 1},
                    {"LightAttenuation2", kLAtt2, 1},   {"LightTheta", kLTheta, 1},
                    {"LightPhi", kLPhi, 1},             {"LightEnable", kLEnable, 1},
                    {"MaterialDiffuse", kMDiffuse, 4},  {"MaterialAmbient", kMAmbient, 4},
                    {"MaterialSpecular", kMSpecular, 4}, {"MaterialEmissive", kMEmissive, 4},
                    {"MaterialPower", kMPower, 1}};
    for (auto& m : kMembers)
      if (strcasecmp(m.name, name.c_str()) == 0) {
        member = m.member;
        comps = m.comps;
        material = m.member >= kMDiffuse;
        return true;
      }
    return false;
  }
  // Each entry changes one member, so the current light or material is read, altered and written
  // back; entries for other members of the same light therefore add up. With `only` given, just
  // the entries that read that parameter are applied.
  void ApplyLights(const PassObj& pass, const Param* only) {
    for (auto& ls : pass.lights) {
      if (only && (ls.param < 0 || params_[ls.param].get() != only)) continue;
      float v[4] = {ls.v[0], ls.v[1], ls.v[2], ls.v[3]};
      if (ls.param >= 0) {
        const std::vector<float>& d = params_[ls.param]->data;
        // Components the parameter lacks become 0, and the fourth becomes 1: a value (0.2, 0.4,
        // 0.6) used as a color gets an alpha of 1.
        for (int k = 0; k < 4; ++k) v[k] = k < static_cast<int>(d.size()) ? d[k] : (k == 3 ? 1.0f : 0.0f);
      }
      auto color = [&](D3DCOLORVALUE& c) { c = {v[0], v[1], v[2], v[3]}; };
      if (ls.material) {
        D3DMATERIAL9 m{};
        device_->GetMaterial(&m);
        if (ls.member == kMDiffuse) color(m.Diffuse);
        else if (ls.member == kMAmbient) color(m.Ambient);
        else if (ls.member == kMSpecular) color(m.Specular);
        else if (ls.member == kMEmissive) color(m.Emissive);
        else m.Power = v[0];
        device_->SetMaterial(&m);
        continue;
      }
      // Enabling is a call of its own in Direct3D 9 and not a member of D3DLIGHT9.
      if (ls.member == kLEnable) {
        device_->LightEnable(ls.index, v[0] != 0);
        continue;
      }
      D3DLIGHT9 l{};
      if (FAILED(device_->GetLight(ls.index, &l))) {
        // A light never set: the platform's default one.
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        l.Direction = {0.0f, 0.0f, 1.0f};
      }
      switch (ls.member) {
        case kLType: l.Type = static_cast<D3DLIGHTTYPE>(static_cast<int>(v[0])); break;
        case kLDiffuse: color(l.Diffuse); break;
        case kLSpecular: color(l.Specular); break;
        case kLAmbient: color(l.Ambient); break;
        case kLPosition: l.Position = {v[0], v[1], v[2]}; break;
        case kLDirection: l.Direction = {v[0], v[1], v[2]}; break;
        case kLRange: l.Range = v[0]; break;
        case kLFalloff: l.Falloff = v[0]; break;
        case kLAtt0: l.Attenuation0 = v[0]; break;
        case kLAtt1: l.Attenuation1 = v[0]; break;
        case kLAtt2: l.Attenuation2 = v[0]; break;
        case kLTheta: l.Theta = v[0]; break;
        case kLPhi: l.Phi = v[0]; break;
        default: break;
      }
      device_->SetLight(ls.index, &l);
    }
  }

  // VertexShaderConstant[F|1|2|3|4] and PixelShaderConstant...: the shader and the registers
  // the name gives (0 for "as many as the value needs").
  static bool ConstantState(const std::string& name, bool& pixel, int& count) {
    std::string n = name;
    // Lowercased so that the prefixes match in any case. The prefixes are 20 and 19 characters
    // long, and what follows decides the count: "PixelShaderConstant3" leaves "3", hence 3
    // registers, and "VertexShaderConstantF" leaves "f", hence 0. Any other ending is not a
    // constant state.
    for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string rest;
    if (n.compare(0, 20, "vertexshaderconstant") == 0) pixel = false, rest = n.substr(20);
    else if (n.compare(0, 19, "pixelshaderconstant") == 0) pixel = true, rest = n.substr(19);
    else return false;
    if (rest.empty() || rest == "f") count = 0;
    else if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') count = rest[0] - '0';
    else return false;
    return true;
  }
  // Runs after Upload when a pass is applied, so registers the pass names explicitly win over the
  // shader's own bindings where they overlap.
  void ApplyConstants(const PassObj& pass, const Param* only) {
    for (auto& c : pass.constants) {
      if (only && (c.param < 0 || params_[c.param].get() != only)) continue;
      std::vector<float>& regs = scratch_;
      if (c.param >= 0) {
        const Param& p = *params_[c.param];
        int n = 0;
        // Slots are register * 4 + component, so the highest one gives the register count: slot 14
        // lies in register 3, which makes 4 registers. A count from the state's name replaces
        // this; slots beyond it are dropped, and extra registers are sent as zeros.
        for (int slot : p.slots) n = std::max(n, slot / 4 + 1);
        if (c.count) n = c.count;
        regs.assign(4 * static_cast<size_t>(n), 0.0f);
        for (size_t k = 0; k < p.slots.size() && k < p.data.size(); ++k)
          if (p.slots[k] / 4 < n) regs[p.slots[k]] = p.data[k];
      } else {
        regs = c.values;
      }
      UINT n = static_cast<UINT>(regs.size() / 4);
      if (!n) continue;
      if (c.pixel) device_->SetPixelShaderConstantF(c.reg, regs.data(), n);
      else device_->SetVertexShaderConstantF(c.reg, regs.data(), n);
    }
  }

  // The index of the numeric parameter of that name, -1 when there is none.
  int NumericParam(const std::string& name) const {
    for (size_t k = 0; k < params_.size(); ++k)
      if (params_[k]->name == name && params_[k]->type.IsNumeric() && !params_[k]->type.arraySize) return static_cast<int>(k);
    return -1;
  }
  // A state that takes a parameter's value: the state and the value it has now.
  // (Transforms are not looked up here: their kind and type are known when the effect is made.)
  bool DynamicValue(const PassObj::Dynamic& d, int& kind, DWORD& type, DWORD& value, std::string& err) const {
    const Param& p = *params_[d.param];
    double n = p.data.empty() ? 0 : p.data[0];
    std::vector<double> numbers;
    // A scalar is passed as n with numbers empty; longer values are passed in both, with n as the
    // first component.
    if (p.data.size() > 1) numbers.assign(p.data.begin(), p.data.end());
    kind = PassObj::kRender;
    if (states::RenderState(d.name, "", true, n, numbers, type, value, err)) return true;
    if (!err.empty()) return false;
    kind = PassObj::kStage;
    if (states::StageState(d.name, "", true, n, numbers, type, value, err)) return true;
    kind = PassObj::kSampler;
    return err.empty() && numbers.empty() && states::SamplerState(d.name, "", true, n, type, value, err);
  }
  // Reads the parameters as they are now. Apply calls it with null for every dynamic state of the
  // pass; Changed names one parameter to limit the work.
  void ApplyDynamic(const PassObj& pass, const Param* only) {
    for (auto& d : pass.dynamic) {
      if (only && params_[d.param].get() != only) continue;
      if (d.kind == PassObj::kTransform) {
        D3DMATRIX m;
        const std::vector<float>& x = params_[d.param]->data;
        // The values lie row by row, so index 6 goes to row 1, column 2. Build lets only float4x4
        // parameters get here.
        for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = k < static_cast<int>(x.size()) ? x[k] : 0.0f;
        device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(d.type), &m);
        continue;
      }
      int kind;
      DWORD type, value;
      std::string err;
      // A value the state does not accept leaves the device's current setting in place and does
      // not fail the pass.
      if (!DynamicValue(d, kind, type, value, err)) continue;
      if (kind == PassObj::kSampler) device_->SetSamplerState(d.stage, static_cast<D3DSAMPLERSTATETYPE>(type), value);
      else if (kind == PassObj::kStage) device_->SetTextureStageState(d.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value);
      else device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(type), value);
    }
  }
  // Sampler states that take a parameter's value, for the samplers the pass's shaders read
  // (only those taking `only`'s when given).
  void ApplyDynamicSamplerStates(const PassObj& pass, const Param* only) {
    for (int s : {pass.vs, pass.ps}) {
      if (s < 0) continue;
      Shader& sh = *shaders_[s];
      for (auto& b : sh.cs.bindings) {
        if (b.regSet != D3DXRS_SAMPLER) continue;
        int pi = GlobalToParam(b.global);
        if (pi < 0) continue;
        // Register b.regIndex + k belongs to element k of a sampler array, and to the sampler
        // itself when it is not one.
        for (int k = 0; k < b.regCount; ++k)
          for (auto& d : params_[pi]->SamplerElement(k).dynamicSamplerStates) {
            if (only && params_[d.param].get() != only) continue;
            const Param& p = *params_[d.param];
            DWORD type, value;
            std::string err;
            if (states::SamplerState(d.name, "", true, p.data.empty() ? 0 : p.data[0], type, value, err))
              device_->SetSamplerState(SamplerStage(sh, b.regIndex + k), static_cast<D3DSAMPLERSTATETYPE>(type), value);
          }
      }
    }
  }
  // The shader an int parameter picks from an array (clamped to its bounds).
  int Choice(const std::vector<int>& choices, int param) const {
    const Param& p = *params_[param];
    double v = p.data.empty() ? 0 : p.data[0];
    int i = v >= 0 ? static_cast<int>(v) : 0;
    return choices[std::min(i, static_cast<int>(choices.size()) - 1)];
  }

  // Gives -1 for globals that are not parameters: static ones and shader objects.
  int GlobalToParam(int g) const {
    auto it = globalToParam_.find(g);
    return it == globalToParam_.end() ? -1 : it->second;
  }

  // Changes the first component only: SetFloat on a float4 leaves the other three as they were.
  HRESULT SetFloats(D3DXHANDLE h, const float*, float f) {
    Param* p = FindParam(h);
    if (!p || p->data.empty()) return D3DERR_INVALIDCALL;
    p->data[0] = f;
    return Changed(p);
  }
  // Called after a numeric parameter has been written. Outside a pass nothing goes to the device,
  // since Apply will read the new value later. Inside one, each use is sent again: shader
  // constants, states, sampler states, lights and explicit registers. Textures are handled in
  // SetTexture, and a new shader selection waits for the next Apply.
  HRESULT Changed(Param* p) {
    if (activePass_ >= 0) {
      Upload(*current_->passes[activePass_], p);
      ApplyDynamic(*current_->passes[activePass_], p);
      ApplyDynamicSamplerStates(*current_->passes[activePass_], p);
      ApplyLights(*current_->passes[activePass_], p);
      ApplyConstants(*current_->passes[activePass_], p);
    }
    return S_OK;
  }

  // Shader constants of one parameter (or all when p is null) for the pass's shaders.
  void Upload(const PassObj& pass, const Param* only) {
    for (int s : {pass.vs, pass.ps}) {
      if (s < 0) continue;
      Shader& sh = *shaders_[s];
      for (auto& b : sh.cs.bindings) {
        if (b.regSet != D3DXRS_FLOAT4) continue;
        int pi = GlobalToParam(b.global);
        if (pi < 0) continue;
        const Param& p = *params_[pi];
        if (only && &p != only) continue;
        // A scratch buffer kept between draws: no allocation per frame once it has grown.
        std::vector<float>& regs = scratch_;
        regs.assign(4 * static_cast<size_t>(b.regCount), 0.0f);
        const std::vector<int>& slots = p.slots;
        for (size_t k = 0; k < slots.size() && k < p.data.size(); ++k)
          if (slots[k] / 4 < b.regCount) regs[slots[k]] = p.data[k];
        if (sh.vs) device_->SetVertexShaderConstantF(b.regIndex, regs.data(), b.regCount);
        else device_->SetPixelShaderConstantF(b.regIndex, regs.data(), b.regCount);
      }
    }
  }

  // The texture (or element of an array of textures) a sampler's state names.
  const Param* TextureOf(const Param& sampler) const {
    if (sampler.textureParam < 0) return nullptr;
    const Param& t = *params_[sampler.textureParam];
    if (sampler.textureElement < 0) return &t;
    return sampler.textureElement < static_cast<int>(t.textureElements.size())
               ? t.textureElements[sampler.textureElement].get()
               : nullptr;
  }

  // Direct3D 9 numbers vertex samplers from D3DVERTEXTEXTURESAMPLER0 (257), so register 1 of a
  // vertex shader is stage 258. Pixel shader registers are used as they are.
  static DWORD SamplerStage(const Shader& sh, int reg) {
    return sh.vs ? static_cast<DWORD>(D3DVERTEXTEXTURESAMPLER0 + reg) : static_cast<DWORD>(reg);
  }

  // Textures of the pass's samplers (only those reading `only` when given).
  void ApplyTextures(const PassObj& pass, const Param* only) {
    for (int s : {pass.vs, pass.ps}) {
      if (s < 0) continue;
      Shader& sh = *shaders_[s];
      for (auto& b : sh.cs.bindings) {
        if (b.regSet != D3DXRS_SAMPLER) continue;
        int pi = GlobalToParam(b.global);
        if (pi < 0) continue;
        for (int k = 0; k < b.regCount; ++k) {
          const Param* tp = TextureOf(params_[pi]->SamplerElement(k));
          if (!tp || (only && tp != only)) continue;
          device_->SetTexture(SamplerStage(sh, b.regIndex + k), tp->texture);
        }
      }
    }
    // Textures assigned in the pass come after those from sampler states, so they win on a shared
    // stage. A tp of -1 stands for NULL and clears the stage.
    for (auto& [stage, tp] : pass.textures)
      if (!only || (tp >= 0 && params_[tp].get() == only))
        device_->SetTexture(stage, tp >= 0 ? params_[tp]->texture : nullptr);
  }

  // Sends the whole pass in a fixed order in which later steps override earlier ones. Choosing the
  // shaders has to come first, because the steps after it walk the bindings of pass.vs and
  // pass.ps.
  HRESULT Apply(PassObj& pass) {
    if (pass.vsSelect >= 0) pass.vs = Choice(pass.vsChoices, pass.vsSelect);
    if (pass.psSelect >= 0) pass.ps = Choice(pass.psChoices, pass.psSelect);
    // A pass that does not mention a shader leaves the device's current one bound.
    if (pass.setsVS) device_->SetVertexShader(pass.vs >= 0 ? shaders_[pass.vs]->vs : nullptr);
    if (pass.setsPS) device_->SetPixelShader(pass.ps >= 0 ? shaders_[pass.ps]->ps : nullptr);
    for (auto& [state, value] : pass.renderStates) device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
    ApplyDynamic(pass, nullptr);
    for (int s : {pass.vs, pass.ps}) {
      if (s < 0) continue;
      Shader& sh = *shaders_[s];
      for (auto& b : sh.cs.bindings) {
        if (b.regSet != D3DXRS_SAMPLER) continue;
        int pi = GlobalToParam(b.global);
        if (pi < 0) continue;
        for (int k = 0; k < b.regCount; ++k)
          for (auto& [type, value] : params_[pi]->SamplerElement(k).samplerStates)
            device_->SetSamplerState(SamplerStage(sh, b.regIndex + k), static_cast<D3DSAMPLERSTATETYPE>(type), value);
      }
    }
    ApplyDynamicSamplerStates(pass, nullptr);
    // States written in the pass itself come after those of the sampler_state blocks and override
    // them.
    for (auto& ss : pass.samplerStates)
      device_->SetSamplerState(ss.stage, static_cast<D3DSAMPLERSTATETYPE>(ss.type), ss.value);
    for (auto& ts : pass.stageStates)
      device_->SetTextureStageState(ts.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(ts.type), ts.value);
    for (auto& [type, m] : pass.transforms) device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(type), &m);
    ApplyLights(pass, nullptr);
    ApplyTextures(pass, nullptr);
    Upload(pass, nullptr);
    ApplyConstants(pass, nullptr);
    return S_OK;
  }

  // ---- state saved at Begin ----
  struct Saved {
    bool active = false;
    bool vs = false, ps = false;
    IDirect3DVertexShader9* vsObj = nullptr;
    IDirect3DPixelShader9* psObj = nullptr;
    std::vector<std::pair<DWORD, DWORD>> render;
    std::vector<PassObj::SamplerSet> sampler;
    std::vector<PassObj::SamplerSet> stage;
    std::vector<std::pair<DWORD, D3DMATRIX>> transforms;
    struct Light {
      DWORD index;
      D3DLIGHT9 light;
      BOOL enabled;
    };
    std::vector<Light> lights;
    bool material = false;
    D3DMATERIAL9 materialValue{};
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> textures;
  } saved_;

  // What a technique's passes change, worked out once so that Begin allocates nothing.
  void PlanSaves(TechObj& t) {
    std::set<DWORD> rs, tex, tr, lights;
    std::set<std::pair<DWORD, DWORD>> ss, ts;
    for (auto& pass : t.passes) {
      t.savesVS |= pass->setsVS;
      t.savesPS |= pass->setsPS;
      for (auto& r : pass->renderStates) rs.insert(r.first);
      for (auto& s : pass->samplerStates) ss.insert({s.stage, s.type});
      for (auto& s : pass->stageStates) ts.insert({s.stage, s.type});
      for (auto& x : pass->transforms) tr.insert(x.first);
      // The device has one material, so a flag is enough for it; lights are listed by index.
      for (auto& l : pass->lights) {
        if (l.material) t.saveMaterial = true;
        else lights.insert(l.index);
      }
      for (auto& d : pass->dynamic) {
        if (d.kind == PassObj::kSampler) ss.insert({d.stage, d.type});
        else if (d.kind == PassObj::kStage) ts.insert({d.stage, d.type});
        else if (d.kind == PassObj::kTransform) tr.insert(d.type);
        else rs.insert(d.type);
      }
      for (auto& x : pass->textures) tex.insert(x.first);
      // Which entry of a shader array will be picked is not known yet, so the samplers of all the
      // choices are included.
      std::vector<int> used{pass->vs, pass->ps};
      used.insert(used.end(), pass->vsChoices.begin(), pass->vsChoices.end());
      used.insert(used.end(), pass->psChoices.begin(), pass->psChoices.end());
      for (int s : used) {
        if (s < 0) continue;
        Shader& sh = *shaders_[s];
        for (auto& b : sh.cs.bindings) {
          if (b.regSet != D3DXRS_SAMPLER) continue;
          for (int k = 0; k < b.regCount; ++k) {
            DWORD stage = SamplerStage(sh, b.regIndex + k);
            // The stage's texture is saved even if the sampler names none, and its sampler states
            // are added just where the effect sets them.
            tex.insert(stage);
            int pi = GlobalToParam(b.global);
            if (pi >= 0) {
              const Param& sp = params_[pi]->SamplerElement(k);
              for (auto& st : sp.samplerStates) ss.insert({stage, st.first});
              for (auto& d : sp.dynamicSamplerStates) ss.insert({stage, d.type});
            }
          }
        }
      }
    }
    t.saveRender.assign(rs.begin(), rs.end());
    t.saveSampler.assign(ss.begin(), ss.end());
    t.saveStage.assign(ts.begin(), ts.end());
    t.saveTransforms.assign(tr.begin(), tr.end());
    t.saveLights.assign(lights.begin(), lights.end());
    t.saveTextures.assign(tex.begin(), tex.end());
  }

  // Reads the current value of each planned state. DropSaved goes first so that references from an
  // earlier Begin are not lost when the fields are overwritten.
  void SaveState() {
    DropSaved();
    // The flags from Begin can leave out shaders or sampler states; the other lists are saved
    // regardless of these two.
    bool shaders = !(beginFlags_ & D3DXFX_DONOTSAVESHADERSTATE);
    bool samplers = !(beginFlags_ & D3DXFX_DONOTSAVESAMPLERSTATE);
    const TechObj& t = *current_;
    saved_.vs = t.savesVS && shaders;
    saved_.ps = t.savesPS && shaders;
    // The getter hands over a reference, or null if no shader is bound. RestoreState passes that
    // null back, which unbinds the shader again.
    if (saved_.vs) device_->GetVertexShader(&saved_.vsObj);
    if (saved_.ps) device_->GetPixelShader(&saved_.psObj);
    for (DWORD r : t.saveRender) {
      DWORD v = 0;
      // A state the device cannot report is left out, so RestoreState does not write a made-up
      // value for it.
      if (SUCCEEDED(device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(r), &v))) saved_.render.push_back({r, v});
    }
    if (samplers)
      for (auto& [stage, type] : t.saveSampler) {
        DWORD v = 0;
        if (SUCCEEDED(device_->GetSamplerState(stage, static_cast<D3DSAMPLERSTATETYPE>(type), &v)))
          saved_.sampler.push_back({stage, type, v});
      }
    for (auto& [stage, type] : t.saveStage) {
      DWORD v = 0;
      if (SUCCEEDED(device_->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &v)))
        saved_.stage.push_back({stage, type, v});
    }
    for (DWORD type : t.saveTransforms) {
      D3DMATRIX m;
      if (SUCCEEDED(device_->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(type), &m))) saved_.transforms.push_back({type, m});
    }
    for (DWORD index : t.saveLights) {
      // A light never set has nothing to go back to.
      Saved::Light l{index, {}, FALSE};
      if (SUCCEEDED(device_->GetLight(index, &l.light)) && SUCCEEDED(device_->GetLightEnable(index, &l.enabled)))
        saved_.lights.push_back(l);
    }
    saved_.material = t.saveMaterial && SUCCEEDED(device_->GetMaterial(&saved_.materialValue));
    for (DWORD stage : t.saveTextures) {
      IDirect3DBaseTexture9* x = nullptr;
      // An empty stage is recorded with a null pointer, so that it is emptied again afterwards.
      if (SUCCEEDED(device_->GetTexture(stage, &x))) saved_.textures.push_back({stage, x});
    }
    saved_.active = true;
  }
  void RestoreState() {
    if (!saved_.active) return;
    if (saved_.vs) device_->SetVertexShader(saved_.vsObj);
    if (saved_.ps) device_->SetPixelShader(saved_.psObj);
    for (auto& [r, v] : saved_.render) device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(r), v);
    for (auto& s : saved_.sampler)
      device_->SetSamplerState(s.stage, static_cast<D3DSAMPLERSTATETYPE>(s.type), s.value);
    for (auto& s : saved_.stage)
      device_->SetTextureStageState(s.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type), s.value);
    for (auto& [type, m] : saved_.transforms) device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(type), &m);
    for (auto& l : saved_.lights) {
      // The light is defined before it is switched, so enabling acts on the restored light.
      device_->SetLight(l.index, &l.light);
      device_->LightEnable(l.index, l.enabled);
    }
    if (saved_.material) device_->SetMaterial(&saved_.materialValue);
    for (auto& [stage, t] : saved_.textures) device_->SetTexture(stage, t);
    // The device holds its own references to what was just set, so the saved ones can go.
    DropSaved();
  }
  // Gives back the references and forgets the values without touching the device, so it also
  // serves when the device is lost or the effect ends. Calling it with nothing saved does no harm.
  void DropSaved() {
    if (saved_.vsObj) saved_.vsObj->Release();
    if (saved_.psObj) saved_.psObj->Release();
    for (auto& t : saved_.textures)
      if (t.second) t.second->Release();
    // clear() keeps the vectors' storage for the next frame.
    saved_.vsObj = nullptr;
    saved_.psObj = nullptr;
    saved_.render.clear();
    saved_.sampler.clear();
    saved_.stage.clear();
    saved_.transforms.clear();
    saved_.lights.clear();
    saved_.material = false;
    saved_.textures.clear();
    saved_.active = saved_.vs = saved_.ps = false;
  }

  // The effect holds a reference to the device for its whole life.
  IDirect3DDevice9* device_;
  std::string source_, fileName_;
  // Owns the macro strings. macroList_ below points into them and ends with a null entry, so it
  // has to be rebuilt whenever this changes.
  std::vector<std::pair<std::string, std::string>> macroStore_;
  std::vector<D3DXMACRO> macroList_;
  // Kept after Build because function handles are addresses of its functions and GetFunction
  // serves them from here.
  hlsl::Module module_;
  std::vector<std::unique_ptr<Param>> params_;
  // Index in module_.globals to index in params_. Shader bindings name globals, so each upload
  // goes through this map.
  std::map<int, int> globalToParam_;
  std::vector<std::unique_ptr<Shader>> shaders_;
  std::vector<std::unique_ptr<TechObj>> techs_;
  // Points into techs_ and is null when the effect has none, in which case Begin is refused.
  TechObj* current_ = nullptr;
  bool begun_ = false;
  // Index of the active pass in current_, or -1. Setters test it to decide whether a change goes
  // to the device.
  int activePass_ = -1;
  DWORD beginFlags_ = 0;
  // Shared by Upload and ApplyConstants. Both fill it and send it before the next use, so nothing
  // may rely on its contents between calls.
  std::vector<float> scratch_;
  std::map<int, int> objectShader_;  // shader object global -> shaders_ index (-1: NULL)
};

// Derives the public description from the type. The string pointers go into p, so p has to stay
// where it is. Annotation count and flags stay zero here for the caller to fill in.
D3DXPARAMETER_DESC Describe(const Param& p) {
  D3DXPARAMETER_DESC d{};
  d.Name = p.name.c_str();
  d.Semantic = p.semantic.empty() ? nullptr : p.semantic.c_str();
  const hlsl::Type& t = p.type;
  d.Rows = t.rows;
  d.Columns = t.cols;
  d.Elements = t.arraySize;
  switch (t.base) {
    case Base::Bool: d.Type = D3DXPT_BOOL; break;
    case Base::Int: d.Type = D3DXPT_INT; break;
    case Base::Float: d.Type = D3DXPT_FLOAT; break;
    case Base::String: d.Type = D3DXPT_STRING; break;
    case Base::Texture:
      d.Type = t.dim == ObjDim::D1 ? D3DXPT_TEXTURE1D
               : t.dim == ObjDim::D2 ? D3DXPT_TEXTURE2D
               : t.dim == ObjDim::D3 ? D3DXPT_TEXTURE3D
               : t.dim == ObjDim::Cube ? D3DXPT_TEXTURECUBE
                                       : D3DXPT_TEXTURE;
      break;
    case Base::Sampler:
      d.Type = t.dim == ObjDim::D1 ? D3DXPT_SAMPLER1D
               : t.dim == ObjDim::D2 ? D3DXPT_SAMPLER2D
               : t.dim == ObjDim::D3 ? D3DXPT_SAMPLER3D
               : t.dim == ObjDim::Cube ? D3DXPT_SAMPLERCUBE
                                       : D3DXPT_SAMPLER;
      break;
    default: d.Type = D3DXPT_VOID; break;
  }
  if (t.base == Base::Struct) {
    d.Class = D3DXPC_STRUCT;
    d.Type = D3DXPT_VOID;
    // A struct is described as one row and one column, whatever its fields are; the size comes
    // from the component count at 4 bytes each.
    d.Rows = d.Columns = 1;
    d.StructMembers = t.def ? static_cast<UINT>(t.def->fields.size()) : 0;
    d.Bytes = static_cast<UINT>(4 * t.Comps());
  } else if (t.IsNumeric()) {
    // The tests run from matrix to vector to scalar, since a matrix may also have more than one
    // column. A value one column wide that is no matrix is a scalar.
    d.Class = t.isMatrix ? (t.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS) : t.cols > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
    d.Bytes = static_cast<UINT>(4 * t.Comps());
  } else {
    d.Class = D3DXPC_OBJECT;
    // Textures, samplers and strings have no dimensions, and their value is a pointer, so Bytes
    // follows the platform's pointer size.
    d.Rows = d.Columns = 0;
    d.Bytes = t.base == Base::String ? sizeof(LPCSTR) : sizeof(void*);
  }
  return d;
}

// Works in an order the steps depend on: parameters, sampler states that refer to them, then
// techniques that refer to both, then the save plans. It stops at the first error with the text in
// errors. The effect is then half built, and the caller has to release it.
HRESULT Effect::Build(const std::string& source, const std::string& fileName, const D3DXMACRO* defines,
                      ID3DXInclude* include, std::string& errors) {
  source_ = source;
  fileName_ = fileName;
  // Kept for CloneEffect, which compiles the same text again.
  macroStore_ = hlsl::Macros(defines);
  macroList_.clear();
  // The pointers are into macroStore_, which must not change from here on. The null entry added
  // after the loop is the end that Macros looks for when CloneEffect passes the list back in.
  for (auto& m : macroStore_) macroList_.push_back({m.first.c_str(), m.second.c_str()});
  macroList_.push_back({nullptr, nullptr});
  hlsl::Diagnostics diag;
  hlsl::Preprocessed pp;
  auto fail = [&]() {
    errors = diag.Text();
    return E_FAIL;
  };
  if (!hlsl::Preprocess(source, fileName, hlsl::Macros(defines), hlsl::MakeIncludeReader(include, DirectoryOf(fileName)),
                        pp, diag) ||
      !hlsl::Parse(pp, module_, diag))
    return fail();
  auto errAt = [&](const hlsl::Loc& l, const std::string& msg) {
    // An index past the list of known files is reported under the main file's name.
    diag.Error(l.file < static_cast<int>(module_.files.size()) ? module_.files[l.file] : fileName, l.line, l.col, msg);
  };
  // Annotations are read-only parameters of their own, owned by what they annotate.
  auto annotate = [&](const std::vector<hlsl::Annotation>& list, std::vector<std::unique_ptr<Param>>& out) {
    for (auto& a : list) {
      auto p = std::make_unique<Param>();
      p->name = a.name;
      p->type = a.type;
      p->text = a.stringValue;
      if (a.type.IsNumeric()) {
        // Starts from zeros, so an annotation without an initializer reads as 0, and the resize
        // afterwards holds the length at Comps() whatever the evaluation left.
        p->data.assign(a.type.Comps(), 0.0f);
        if (a.init && !hlsl::EvalConstant(module_, *a.init, a.type, p->data, diag)) return false;
        p->data.resize(a.type.Comps(), 0.0f);
      }
      p->desc = Describe(*p);
      // AnnotationsOf reads this flag.
      p->desc.Flags |= D3DXPARAMETER_ANNOTATION;
      out.push_back(std::move(p));
    }
    return true;
  };
  // Parameters: every global that is not static.
  for (size_t g = 0; g < module_.globals.size(); ++g) {
    const hlsl::VarDecl& v = module_.globals[g];
    // Shader objects are globals too but do not become parameters; objectShader below compiles
    // them when a pass uses them.
    if (v.isStatic || v.isShader) continue;
    if (v.type.base == Base::Void) {
      errAt(v.loc, "parameter '" + v.name + "' has an unsupported type");
      return fail();
    }
    // Names have to be unique because handles may be given as names and lookups return the first
    // match.
    for (auto& p : params_)
      if (p->name == v.name) {
        errAt(v.loc, "redefinition of '" + v.name + "'");
        return fail();
      }
    auto p = std::make_unique<Param>();
    p->name = v.name;
    p->semantic = v.semantic;
    p->type = v.type;
    p->text = v.stringValue;
    if (v.type.IsNumeric() || v.type.base == Base::Struct) {
      p->data.assign(v.type.Comps(), 0.0f);
      if (v.init && !hlsl::EvalConstant(module_, *v.init, v.type, p->data, diag)) return fail();
      // Holds data at exactly Comps() values, the length that the setters use as their limit.
      p->data.resize(v.type.Comps(), 0.0f);
      // Works out once where each value goes in the registers, so Upload has only to copy.
      hlsl::UniformLayout(v.type, p->slots);
    }
    if (v.type.base == Base::Texture && v.type.arraySize) {
      if (!v.type.moreDims.empty()) {
        errAt(v.loc, "arrays of textures have one dimension");
        return fail();
      }
      // Each element is a Param of its own that can be set by handle. It shares the array's name,
      // and since FindParam matches names against whole parameters only, the name finds the array.
      for (int k = 0; k < v.type.arraySize; ++k) {
        auto e = std::make_unique<Param>();
        e->name = v.name;
        e->type = v.type.Element();
        e->desc = Describe(*e);
        p->textureElements.push_back(std::move(e));
      }
    }
    if (!annotate(v.annotations, p->annotations)) return fail();
    // The size before push_back is the index the new parameter will get.
    globalToParam_[static_cast<int>(g)] = static_cast<int>(params_.size());
    params_.push_back(std::move(p));
  }
  // The descriptions are made here, once the annotations of each parameter are counted.
  for (auto& p : params_) {
    p->desc = Describe(*p);
    p->desc.Annotations = static_cast<UINT>(p->annotations.size());
  }
  // Sampler states.
  for (size_t g = 0; g < module_.globals.size(); ++g) {
    const hlsl::VarDecl& v = module_.globals[g];
    int pi = GlobalToParam(static_cast<int>(g));
    if (pi < 0 || !v.hasSamplerState) continue;
    // An array of samplers: one block of states per element, in order.
    std::vector<std::pair<Param*, const std::vector<hlsl::VarDecl::SamplerState>*>> blocks;
    if (v.type.base == Base::Sampler && v.type.arraySize) {
      for (auto& e : v.elementStates) {
        // These element Params are internal: they carry a texture and states for the sampler loops
        // and have no description.
        auto ep = std::make_unique<Param>();
        ep->name = v.name;
        ep->type = v.type.Element();
        blocks.push_back({ep.get(), &e});
        params_[pi]->samplerElements.push_back(std::move(ep));
      }
    } else {
      blocks.push_back({params_[pi].get(), &v.samplerStates});
    }
    for (auto& [target, list] : blocks)
      for (auto& s : *list) {
        if (strcasecmp(s.name.c_str(), "Texture") == 0) {
          int tp = -1;
          for (size_t k = 0; k < params_.size(); ++k)
            if (params_[k]->name == s.value && params_[k]->type.base == Base::Texture) tp = static_cast<int>(k);
          if (tp < 0) {
            errAt(s.loc, "'" + s.value + "' is not a texture");
            return fail();
          }
          int count = params_[tp]->type.arraySize;
          // An array of textures needs an element that exists: for an array of 4, indexes 0 to 3
          // pass, 4 is out of bounds, and a negative index means that none was named.
          if (count && (s.textureIndex < 0 || s.textureIndex >= count)) {
            errAt(s.loc, s.textureIndex < 0 ? "'" + s.value + "' is an array of textures; name one element"
                                            : "array index " + std::to_string(s.textureIndex) + " out of bounds");
            return fail();
          }
          if (!count && s.textureIndex >= 0) {
            errAt(s.loc, "'" + s.value + "' is not an array");
            return fail();
          }
          target->textureParam = tp;
          target->textureElement = s.textureIndex;
          continue;
        }
        DWORD type, value;
        std::string err;
        std::string ident = s.value;
        bool isNumber = s.isNumber;
        double number = s.number;
        // A parameter: its value whenever a pass uses the sampler; a static const: its value.
        int dyn = ident.empty() ? -1 : NumericParam(ident);
        // A name that the state itself knows wins over a parameter of the same name. Only when the
        // state rejects it is the parameter used.
        if (dyn >= 0 && !states::SamplerState(s.name, ident, false, 0, type, value, err)) {
          Param::DynamicState d{s.name, 0, dyn};
          const Param& dp = *params_[dyn];
          // Tried with the parameter's initial value. This fills in d.type, which PlanSaves needs,
          // and reports an unknown state or unsuitable value now instead of at draw time. The
          // value itself is not kept.
          if (!states::SamplerState(s.name, "", true, dp.data.empty() ? 0 : dp.data[0], d.type, value, err)) {
            errAt(s.loc, err);
            return fail();
          }
          target->dynamicSamplerStates.push_back(d);
          continue;
        }
        const hlsl::Expr* valueExpr = s.expr.get();
        // Stands in for an expression that names the static global, so that a bare name and a
        // written expression go through the same evaluation. It is declared here so that it
        // outlives valueExpr's use below.
        hlsl::Expr named;
        int sg = s.expr || ident.empty() ? -1 : module_.FindGlobal(ident);
        if (sg >= 0 && module_.globals[sg].isStatic && module_.globals[sg].type.IsNumeric()) {
          named.kind = hlsl::EK::Name;
          named.loc = s.loc;
          named.name = ident;
          valueExpr = &named;
        }
        if (valueExpr) {
          std::vector<float> k;
          int comps = 0;
          // Collects the evaluator's own messages and is then discarded; the user sees the one
          // message below instead.
          hlsl::Diagnostics quiet;
          if (!hlsl::EvalAnyConstant(module_, *valueExpr, k, comps, quiet) || comps != 1) {
            errAt(valueExpr->loc,
                  "the value of sampler state '" + s.name + "' must be a number, a name, a constant or one parameter");
            return fail();
          }
          // With the name cleared, SamplerState takes the evaluated number.
          ident.clear();
          isNumber = true;
          number = k[0];
        }
        if (!states::SamplerState(s.name, ident, isNumber, number, type, value, err)) {
          errAt(s.loc, err);
          return fail();
        }
        target->samplerStates.push_back({type, value});
      }
  }
  // Techniques and passes; every shader is compiled now, as the platform does.
  HRESULT deviceHr = S_OK;
  // A `compile profile f(args)` value: the index of its shader, or -2 after an error.
  auto compileState = [&](const hlsl::StateValue& s, bool isVS) -> int {
    // Checks the profile, compiles the function and creates the device's shader, and only then
    // adds it to shaders_. Nothing is added on failure, so each index in use has a shader behind
    // it.
    hlsl::Profile prof;
    if (!hlsl::ParseProfile(s.profile, prof) || (prof.stage == hlsl::Stage::Vertex) != isVS) {
      // The fourth character of a profile is its major version: "vs_4_0" has '4' there and gets
      // the longer message.
      bool later = s.profile.size() > 3 && s.profile[3] >= '4' && s.profile[3] <= '9';
      errAt(s.loc, "invalid profile '" + s.profile + "' for " + s.name +
                       (later ? " (shader model 4 and later are not available in these effects)" : ""));
      return -2;
    }
    auto sh = std::make_unique<Shader>();
    std::vector<const hlsl::Expr*> args;
    for (auto& a : s.args) args.push_back(a.get());
    if (!hlsl::CompileFunction(module_, s.function, prof, args, s.loc, sh->cs, diag)) return -2;
    const DWORD* code = reinterpret_cast<const DWORD*>(sh->cs.code.data());
    HRESULT hr = isVS ? device_->CreateVertexShader(code, &sh->vs) : device_->CreatePixelShader(code, &sh->ps);
    if (FAILED(hr)) {
      errAt(s.loc, "the device refused the compiled " + std::string(isVS ? "vertex" : "pixel") + " shader");
      // Remembered so that shaderFail can return the device's own code instead of E_FAIL.
      deviceHr = hr;
      return -2;
    }
    shaders_.push_back(std::move(sh));
    return static_cast<int>(shaders_.size()) - 1;
  };
  // A shader object's shader (compiled once), -1 for NULL, -2 after an error.
  auto objectShader = [&](int object, bool isVS, const hlsl::Loc& l) -> int {
    const hlsl::VarDecl& g = module_.globals[object];
    // Both being true means a pixel shader object assigned to VertexShader, both being false the
    // opposite; either way the stages do not match.
    if (g.pixelShader == isVS) {
      errAt(l, "'" + g.name + "' is a " + (isVS ? "pixel" : "vertex") + " shader");
      return -2;
    }
    auto done = objectShader_.find(object);
    // A shader object used by several passes is compiled once and shares one index.
    if (done != objectShader_.end()) return done->second;
    int index = -1;
    if (g.shader->isCompile) {
      index = compileState(*g.shader, isVS);
    } else if (!g.shader->isNull) {
      errAt(g.shader->loc, g.shader->name + " must be 'compile profile function()', a shader object or NULL");
      return -2;
    }
    // NULL (-1) is remembered as well as a real index; a failure (-2) is not.
    if (index >= -1) objectShader_[object] = index;
    return index;
  };
  auto shaderFail = [&]() -> HRESULT {
    // A refusal by the device keeps its own result code; other errors end as E_FAIL through
    // fail().
    if (FAILED(deviceHr)) {
      errors = diag.Text();
      return deviceHr;
    }
    return fail();
  };
  std::set<std::string> names;
  for (auto& t : module_.techniques) {
    auto to = std::make_unique<TechObj>();
    to->name = t.name;
    if (!annotate(t.annotations, to->annotations)) return fail();
    for (auto& p : t.passes) {
      auto po = std::make_unique<PassObj>();
      po->name = p.name;
      if (!annotate(p.annotations, po->annotations)) return fail();
      for (auto& s : p.states) {
        bool isVS = strcasecmp(s.name.c_str(), "VertexShader") == 0;
        bool isPS = strcasecmp(s.name.c_str(), "PixelShader") == 0;
        if (isVS || isPS) {
          // A shader object: VertexShader = (vs); <vs>; (vs[1]) or (vs[parameter]).
          std::string objName = s.ident;
          // Index of the parameter that selects from an array, -1 while the shader is fixed.
          int selector = -1;
          if (s.expr) {
            const hlsl::Expr& x = *s.expr;
            if (x.kind == hlsl::EK::Name) {
              objName = x.name;
            } else if (x.kind == hlsl::EK::Index && x.args[0]->kind == hlsl::EK::Name) {
              const hlsl::Expr& ix = *x.args[1];
              std::vector<float> k;
              int comps = 0;
              hlsl::Diagnostics quiet;
              // A parameter as index leaves the choice open until the pass is applied. A constant
              // settles it now by forming the element's global name: vs[1] becomes a search for
              // the global "vs[1]", since elements of shader arrays are globals named that way.
              if (ix.kind == hlsl::EK::Name && NumericParam(ix.name) >= 0) {
                selector = NumericParam(ix.name);
                objName = x.args[0]->name;
              } else if (hlsl::EvalAnyConstant(module_, ix, k, comps, quiet) && comps == 1) {
                objName = x.args[0]->name + "[" + std::to_string(static_cast<long long>(k[0])) + "]";
              } else {
                errAt(ix.loc, "the index of an array of shaders must be a constant or an int parameter");
                return fail();
              }
              // Element 0 exists but the wanted one does not, so the array is real and the index
              // is wrong. This gives a clearer message than the general one further down.
              if (selector < 0 && module_.FindGlobal(objName) < 0 && module_.FindGlobal(x.args[0]->name + "[0]") >= 0) {
                errAt(x.loc, "index out of the bounds of '" + x.args[0]->name + "'");
                return fail();
              }
            } else {
              errAt(s.loc, s.name + " must be 'compile profile function()', a shader object or NULL");
              return fail();
            }
          }
          if (selector >= 0) {
            std::vector<int>& choices = isVS ? po->vsChoices : po->psChoices;
            // Takes elements 0, 1, 2 and so on until a name is missing. All of them are compiled
            // now, so Choice has only to pick an index when the pass is applied.
            for (int i = 0;; ++i) {
              int object = module_.FindGlobal(objName + "[" + std::to_string(i) + "]");
              if (object < 0) break;
              int index = objectShader(object, isVS, s.loc);
              if (index < -1) return shaderFail();
              choices.push_back(index);
            }
            if (choices.empty()) {
              errAt(s.loc, "'" + objName + "' is not an array of shaders");
              return fail();
            }
            (isVS ? po->vsSelect : po->psSelect) = selector;
            // A starting value for descriptions and IsParameterUsed; Apply replaces it with the
            // selected entry.
            if (isVS) po->setsVS = true, po->vs = choices[0];
            else po->setsPS = true, po->ps = choices[0];
            continue;
          }
          int object = s.isCompile || s.isNull || objName.empty() ? -1 : module_.FindGlobal(objName);
          // Stays -1 for NULL, which Apply turns into unbinding the shader.
          int index = -1;
          if (object >= 0 && module_.globals[object].isShader) {
            index = objectShader(object, isVS, s.loc);
          } else if (s.isCompile) {
            index = compileState(s, isVS);
          } else if (!s.isNull) {
            errAt(s.loc, s.name + " must be 'compile profile function()', a shader object or NULL");
            return fail();
          }
          if (index < -1) return shaderFail();
          if (isVS) po->setsVS = true, po->vs = index;
          else po->setsPS = true, po->ps = index;
          continue;
        }
        if (strcasecmp(s.name.c_str(), "Texture") == 0) {
          int tp = -1;
          // The name may come as a bare identifier or as an expression in parentheses that is only
          // a name; both are accepted.
          std::string ident = s.expr && s.expr->kind == hlsl::EK::Name ? s.expr->name : s.ident;
          for (size_t k = 0; k < params_.size(); ++k)
            if (params_[k]->name == ident && params_[k]->type.base == Base::Texture) tp = static_cast<int>(k);
          if (tp < 0 && !s.isNull) {
            errAt(s.loc, "'" + ident + "' is not a texture");
            return fail();
          }
          if (tp >= 0 && params_[tp]->type.arraySize) {
            errAt(s.loc, "'" + ident + "' is an array of textures; Texture[n] takes one texture");
            return fail();
          }
          // A negative index is taken as stage 0. For NULL, tp is -1 and the stage is cleared when
          // the pass is applied.
          po->textures.push_back({static_cast<DWORD>(std::max(0, s.index)), tp});
          continue;
        }
        if (strcasecmp(s.name.c_str(), "Sampler") == 0) {
          int sp = -1;
          std::string ident = s.expr && s.expr->kind == hlsl::EK::Name ? s.expr->name : s.ident;
          for (size_t k = 0; k < params_.size(); ++k)
            if (params_[k]->name == ident && params_[k]->type.base == Base::Sampler) sp = static_cast<int>(k);
          if (sp < 0) {
            errAt(s.loc, "'" + ident + "' is not a sampler");
            return fail();
          }
          if (params_[sp]->type.arraySize) {
            errAt(s.loc, "'" + ident + "' is an array of samplers; Sampler[n] takes one sampler");
            return fail();
          }
          DWORD stage = static_cast<DWORD>(std::max(0, s.index));
          // The sampler's states are copied to the given stage. This relies on the sampler states
          // having been worked out before the techniques.
          for (auto& [type, value] : params_[sp]->samplerStates) po->samplerStates.push_back({stage, type, value});
          for (auto& ds : params_[sp]->dynamicSamplerStates)
            po->dynamic.push_back({ds.name, stage, ds.param, PassObj::kSampler, ds.type});
          if (params_[sp]->textureParam >= 0) po->textures.push_back({stage, params_[sp]->textureParam});
          continue;
        }
        DWORD type, value;
        std::string err;
        std::string ident = s.ident;
        bool isNumber = s.isNumber;
        double number = s.number;
        std::vector<double> numbers = s.numbers;
        if (s.isNull) ident = "0";
        bool pixelConstant;
        int registers;
        if (ConstantState(s.name, pixelConstant, registers)) {
          PassObj::ConstantSet cs{pixelConstant, static_cast<UINT>(std::max(0, s.index)), registers, {}, -1};
          std::string pname = s.expr && s.expr->kind == hlsl::EK::Name ? s.expr->name : s.ident;
          // A parameter is read each time the pass is applied; anything else must be constant and
          // is evaluated here once.
          int cp = pname.empty() ? -1 : NumericParam(pname);
          if (cp >= 0) {
            cs.param = cp;
          } else {
            const hlsl::Expr* valueExpr = s.expr.get();
            hlsl::Expr named;
            int sg = s.expr || s.ident.empty() ? -1 : module_.FindGlobal(s.ident);
            if (sg >= 0 && module_.globals[sg].isStatic) {
              named.kind = hlsl::EK::Name;
              named.loc = s.loc;
              named.name = s.ident;
              valueExpr = &named;
            }
            std::vector<float> k(s.numbers.begin(), s.numbers.end());
            if (s.isNumber) k = {static_cast<float>(s.number)};
            int comps = static_cast<int>(k.size());
            hlsl::Diagnostics quiet;
            if (valueExpr && !hlsl::EvalAnyConstant(module_, *valueExpr, k, comps, quiet)) {
              errAt(valueExpr->loc, "the value of state '" + s.name + "' must be a constant or one parameter");
              return fail();
            }
            if (k.empty()) {
              errAt(s.loc, "state '" + s.name + "' needs a value of numbers");
              return fail();
            }
            // Without a count in the name, the values are rounded up to whole registers: 5 floats
            // need (5 + 3) / 4 = 2. The resize then fills the last register with zeros, or cuts
            // the values if the name asks for fewer registers.
            int n = registers ? registers : (static_cast<int>(k.size()) + 3) / 4;
            k.resize(4 * static_cast<size_t>(n), 0.0f);
            cs.values = k;
          }
          po->constants.push_back(std::move(cs));
          continue;
        }
        int member, want;
        bool material;
        if (LightState(s.name, member, want, material)) {
          if (material && s.index > 0) {
            errAt(s.loc, "state '" + s.name + "' takes no index");
            return fail();
          }
          PassObj::LightSet ls{material, static_cast<DWORD>(std::max(0, s.index)), member, {0, 0, 0, 1}, -1};
          std::string pname = s.expr && s.expr->kind == hlsl::EK::Name ? s.expr->name : s.ident;
          int lp = pname.empty() ? -1 : NumericParam(pname);
          const hlsl::Expr* valueExpr = s.expr.get();
          hlsl::Expr named;
          int sg = s.expr || s.ident.empty() || lp >= 0 ? -1 : module_.FindGlobal(s.ident);
          if (sg >= 0 && module_.globals[sg].isStatic) {
            named.kind = hlsl::EK::Name;
            named.loc = s.loc;
            named.name = s.ident;
            valueExpr = &named;
          }
          std::vector<double> v = s.numbers;
          if (lp >= 0) {
            // A parameter with more components than needed is fine and the extra ones are ignored;
            // one with fewer is refused. A float3 cannot feed LightDiffuse, which takes 4.
            if (params_[lp]->type.Comps() < want) {
              errAt(s.loc, "state '" + s.name + "' takes " + std::to_string(want) + " values, not '" +
                               params_[lp]->type.Name() + "'");
              return fail();
            }
            ls.param = lp;
          } else if (member == kLType && !s.ident.empty()) {
            // The numbers are those of D3DLIGHTTYPE, since ApplyLights casts the value to that
            // type.
            static const std::pair<const char*, int> kTypes[] = {
                {"POINT", 1}, {"SPOT", 2}, {"DIRECTIONAL", 3}, {"D3DLIGHT_POINT", 1}, {"D3DLIGHT_SPOT", 2},
                {"D3DLIGHT_DIRECTIONAL", 3}};
            for (auto& [n, t] : kTypes)
              if (strcasecmp(n, s.ident.c_str()) == 0) v = {static_cast<double>(t)};
          } else if ((member == kLEnable) && !s.ident.empty() &&
                     (strcasecmp(s.ident.c_str(), "TRUE") == 0 || strcasecmp(s.ident.c_str(), "FALSE") == 0)) {
            v = {strcasecmp(s.ident.c_str(), "TRUE") == 0 ? 1.0 : 0.0};
          } else if (s.isNumber) {
            v = {s.number};
          } else if (valueExpr) {
            std::vector<float> k;
            int comps = 0;
            hlsl::Diagnostics quiet;
            if (!hlsl::EvalAnyConstant(module_, *valueExpr, k, comps, quiet)) {
              errAt(valueExpr->loc, "the value of state '" + s.name + "' must be a constant or one parameter");
              return fail();
            }
            v.assign(k.begin(), k.end());
          }
          if (ls.param < 0) {
            // States with one value need exactly one. The others need at least their count, and
            // values beyond it are ignored. A light type has to be 1 to 3.
            if (v.empty() || static_cast<int>(v.size()) < want || (v.size() > 1 && want == 1) ||
                (member == kLType && (v[0] < 1 || v[0] > 3))) {
              errAt(s.loc, "invalid value for state '" + s.name + "' (it takes " + std::to_string(want) +
                               (want == 1 ? " value)" : " values)"));
              return fail();
            }
            for (int k = 0; k < want; ++k) ls.v[k] = static_cast<float>(v[k]);
          }
          po->lights.push_back(ls);
          continue;
        }
        // A parameter: its value when the pass is applied. `(name)` names one; so may an
        // expression that is only a name.
        std::string paramName = s.expr && s.expr->kind == hlsl::EK::Name ? s.expr->name : s.ident;
        int dyn = paramName.empty() ? -1 : NumericParam(paramName);
        // Parentheses make s.expr and settle the matter in favour of the parameter. A bare name is
        // first tried as one of the state's own names.
        if (dyn >= 0 && !s.expr) {
          // An enumeration name (`None`, `Linear` ...) is not taken for a parameter of that name.
          std::string probe;
          if (states::RenderState(s.name, ident, false, 0, {}, type, value, probe) ||
              (probe.empty() && states::StageState(s.name, ident, false, 0, {}, type, value, probe)) ||
              (probe.empty() && states::SamplerState(s.name, ident, false, 0, type, value, probe)))
            dyn = -1;
        }
        if (dyn >= 0) {
          PassObj::Dynamic d{s.name, static_cast<DWORD>(std::max(0, s.index)), dyn, PassObj::kRender, 0};
          DWORD transform;
          // Transforms are settled before DynamicValue is called, because that does not look for
          // them.
          if (states::Transform(s.name, s.index, transform)) {
            const hlsl::Type& pt = params_[dyn]->type;
            // ApplyDynamic fills all 16 cells of the matrix from the parameter, so other sizes are
            // refused here.
            if (!pt.isMatrix || pt.rows != 4 || pt.cols != 4) {
              errAt(s.loc, "state '" + s.name + "' takes a float4x4, not '" + pt.Name() + "'");
              return fail();
            }
            d.kind = PassObj::kTransform;
            d.type = transform;
            po->dynamic.push_back(d);
            continue;
          }
          // A trial run with the initial value. It settles kind and type for PlanSaves and turns
          // an unknown state or a refused value into an error now; ApplyDynamic works out the
          // value itself later.
          if (!DynamicValue(d, d.kind, type, value, err)) {
            errAt(s.loc, err.empty() ? "unknown state '" + s.name + "'" : err);
            return fail();
          }
          d.type = type;
          po->dynamic.push_back(d);
          continue;
        }
        // `(name)` of a static const global is its value.
        const hlsl::Expr* valueExpr = s.expr.get();
        hlsl::Expr named;
        int sg = s.expr || s.ident.empty() ? -1 : module_.FindGlobal(s.ident);
        if (sg >= 0 && module_.globals[sg].isStatic && module_.globals[sg].type.IsNumeric()) {
          named.kind = hlsl::EK::Name;
          named.loc = s.loc;
          named.name = s.ident;
          valueExpr = &named;
        }
        if (valueExpr) {
          std::vector<float> k;
          int comps = 0;
          hlsl::Diagnostics quiet;
          if (!hlsl::EvalAnyConstant(module_, *valueExpr, k, comps, quiet)) {
            errAt(valueExpr->loc, "the value of state '" + s.name +
                                   "' must be a constant or one parameter (expressions of parameters are not supported)");
            return fail();
          }
          // The name has been replaced by its value. One component goes on as number, several go
          // on as numbers, and the lookups below take whichever applies.
          ident.clear();
          if (comps == 1) {
            isNumber = true;
            number = k[0];
          } else {
            numbers.assign(k.begin(), k.end());
          }
        }
        DWORD transform;
        if (states::Transform(s.name, s.index, transform)) {
          // A fixed transform needs exactly 16 values, given row by row: numbers[6] becomes row 1,
          // column 2.
          if (numbers.size() != 16) {
            errAt(s.loc, "state '" + s.name + "' takes a float4x4 parameter or constant");
            return fail();
          }
          D3DMATRIX m;
          for (int k = 0; k < 16; ++k) m.m[k / 4][k % 4] = static_cast<float>(numbers[k]);
          po->transforms.push_back({transform, m});
          continue;
        }
        // Same order as in DynamicValue: render state, stage state, sampler state. Once err is set
        // the later tables are not tried, so the message about the refused value is the one
        // reported.
        if (states::RenderState(s.name, ident, isNumber, number, numbers, type, value, err)) {
          po->renderStates.push_back({type, value});
          continue;
        }
        if (err.empty() && states::StageState(s.name, ident, isNumber, number, numbers, type, value, err)) {
          po->stageStates.push_back({static_cast<DWORD>(std::max(0, s.index)), type, value});
          continue;
        }
        if (err.empty() && numbers.empty() && states::SamplerState(s.name, ident, isNumber, number, type, value, err)) {
          po->samplerStates.push_back({static_cast<DWORD>(std::max(0, s.index)), type, value});
          continue;
        }
        errAt(s.loc, err.empty() ? "unknown state '" + s.name + "'" : err);
        return fail();
      }
      to->passes.push_back(std::move(po));
    }
    techs_.push_back(std::move(to));
  }
  // Waits for all techniques, since the plans read the finished passes and the bindings of
  // compiled shaders.
  for (auto& t : techs_) PlanSaves(*t);
  current_ = techs_.empty() ? nullptr : techs_[0].get();
  if (diag.failed) return fail();
  // On success this carries warnings, which CreateEffect passes on to the caller.
  errors = diag.Text();
  return S_OK;
}

// Both entry points end here. *out is set only on success and the caller then owns the reference.
// On failure the effect is released, which also frees the shaders it had already made, and the
// messages go to the debug output and to errorsOut if given.
HRESULT CreateEffect(LPDIRECT3DDEVICE9 device, const std::string& source, const std::string& name,
                     const D3DXMACRO* defines, LPD3DXINCLUDE include, LPD3DXEFFECT* out, LPD3DXBUFFER* errorsOut) {
  auto* e = new (std::nothrow) Effect(device);
  if (!e) return E_OUTOFMEMORY;
  std::string errors;
  HRESULT hr = e->Build(source, name, defines, include, errors);
  if (FAILED(hr)) {
    e->Release();
    if (!errors.empty()) OutputDebugStringA(errors.c_str());
    if (errorsOut) *errorsOut = MakeTextBuffer(errors);
    return hr;
  }
  if (errorsOut && !errors.empty()) *errorsOut = MakeTextBuffer(errors);  // warnings
  *out = e;
  return S_OK;
}

class Pool final : public win32::RefCounted<ID3DXEffectPool> {
 protected:
  bool IsOwnInterface(REFIID riid) const override { return riid == IID_ID3DXEffectPool; }
};

}  // namespace
}  // namespace d3dx9

// Clears the outputs before checking the arguments, so a caller that ignores the result does not
// read stale pointers. Empty source is refused. The text is copied by its length and needs no
// terminating zero.
HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 device, LPCVOID src, UINT len, const D3DXMACRO* defines,
                                LPD3DXINCLUDE include, DWORD, LPD3DXEFFECTPOOL, LPD3DXEFFECT* out,
                                LPD3DXBUFFER* errors) {
  if (errors) *errors = nullptr;
  if (out) *out = nullptr;
  if (!device || !src || !len || !out) return D3DERR_INVALIDCALL;
  return d3dx9::CreateEffect(device, std::string(static_cast<const char*>(src), len), "memory", defines, include, out,
                             errors);
}

HRESULT WINAPI D3DXCreateEffectFromFileA(LPDIRECT3DDEVICE9 device, LPCSTR file, const D3DXMACRO* defines,
                                         LPD3DXINCLUDE include, DWORD, LPD3DXEFFECTPOOL, LPD3DXEFFECT* out,
                                         LPD3DXBUFFER* errors) {
  if (errors) *errors = nullptr;
  if (out) *out = nullptr;
  if (!device || !file || !out) return D3DERR_INVALIDCALL;
  std::string src;
  // The path doubles as the source's name: messages start with it, and includes without a handler
  // are searched for in its folder.
  if (!d3dx9::ReadFile(file, src)) {
    std::string text = std::string(file) + "(0,0): error: cannot open file\n";
    OutputDebugStringA(text.c_str());
    if (errors) *errors = d3dx9::MakeTextBuffer(text);
    return E_FAIL;
  }
  return d3dx9::CreateEffect(device, src, file, defines, include, out, errors);
}

HRESULT WINAPI D3DXCreateEffectPool(LPD3DXEFFECTPOOL* pool) {
  if (!pool) return D3DERR_INVALIDCALL;
  *pool = new (std::nothrow) d3dx9::Pool();
  return *pool ? S_OK : E_OUTOFMEMORY;
}
