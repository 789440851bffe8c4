// The device state: Set/Get, state blocks, declarations, shaders and the draw calls.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "formats.h"

namespace d3d9 {
namespace {

// Casts an interface pointer to this library's own class and returns it only if it belongs to the
// given device. A null, a foreign implementation and another device's object all come back as
// nullptr, so callers test for null first: for them null means unbind, and a failed cast is an
// error.
template <class T>
T* Own(Device* device, IUnknown* p) {
  auto* t = dynamic_cast<T*>(p);
  return t && t->device() == device ? t : nullptr;
}

// Adds the marks of one mask to another as a union: nothing already marked in the target is
// cleared. ApplyState uses it so that a block being recorded also covers what an applied block
// wrote into it.
void Merge(StateMask* to, const StateMask& m) {
  to->rs |= m.rs;
  to->tss |= m.tss;
  to->samp |= m.samp;
  to->transforms |= m.transforms;
  to->material |= m.material;
  // Lights are keyed by index rather than held in a fixed bitset, so they are merged one by one.
  // An entry held as false is skipped and cannot overwrite a true one.
  for (const auto& [index, held] : m.lights)
    if (held) to->lights[index] = true;
  to->allLights |= m.allLights;
  to->clipPlanes |= m.clipPlanes;
  to->textures |= m.textures;
  to->streams |= m.streams;
  to->streamFreq |= m.streamFreq;
  to->indices |= m.indices;
  to->decl |= m.decl;
  to->vs |= m.vs;
  to->ps |= m.ps;
  to->vsF |= m.vsF;
  to->vsI |= m.vsI;
  to->vsB |= m.vsB;
  to->psF |= m.psF;
  to->psI |= m.psI;
  to->psB |= m.psB;
  to->viewport |= m.viewport;
  to->scissor |= m.scissor;
}

}  // namespace

// Expands an FVF code into vertex elements and a vertex size. Both outputs are optional, and
// neither is touched when the code is refused.
bool FvfLayout(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* out, UINT* size) {
  // One entry more than the longest declaration, to leave room for the end marker.
  D3DVERTEXELEMENT9 e[MAXD3DDECLLENGTH + 1];
  UINT bytes = 0;
  const UINT n = ref::DeclarationFromFvf(fvf, e, &bytes);
  // Zero elements alone is not a failure: a code that yields none is still accepted if IsValidFvf
  // agrees.
  if (n == 0 && !ref::IsValidFvf(fvf)) return false;
  // Copies the n elements and the end marker behind them, so n = 3 gives a vector of 4 entries.
  if (out) out->assign(e, e + n + 1);
  if (size) *size = bytes;
  return true;
}

// Picks where a setter writes: the block between BeginStateBlock and EndStateBlock, otherwise the
// device's live state. The getters read state_ directly, so they do not show values set during a
// recording.
DeviceState& Device::Target() { return recording_ ? recording_->state() : state_; }
// Null when nothing is being recorded. Each setter that writes through Target must also mark its
// field here, or the recorded block would hold a value that its mask does not list.
StateMask* Device::TargetMask() { return recording_ ? &recording_->mask() : nullptr; }

// ---------------------------------------------------------------------------------------------
// Fixed-function state

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The cast to unsigned turns a negative enum value into a large one, so a single comparison
  // guards both ends of the array.
  if (UINT(state) >= kRenderStates) return D3DERR_INVALIDCALL;
  Target().rs[state] = value;
  if (auto* m = TargetMask()) m->rs.set(state);
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || UINT(state) >= kRenderStates) return D3DERR_INVALIDCALL;
  *value = state_.rs[state];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kStages || UINT(type) >= kStageStates) return D3DERR_INVALIDCALL;
  Target().tss[stage][type] = value;
  // Stage and type share one flat bitset, with kStageStates bits for each stage. Type 3 of stage 2
  // is bit 2 * kStageStates + 3.
  if (auto* m = TargetMask()) m->tss.set(stage * kStageStates + type);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || stage >= kStages || UINT(type) >= kStageStates) return D3DERR_INVALIDCALL;
  *value = state_.tss[stage][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  // SamplerSlot maps the API's sampler number to an array index and answers a negative value for
  // one it does not accept. The slot, not the API number, indexes both the values and the mask.
  int slot = SamplerSlot(sampler);
  if (slot < 0 || UINT(type) >= kSamplerStates) return D3DERR_INVALIDCALL;
  Target().samp[slot][type] = value;
  if (auto* m = TargetMask()) m->samp.set(slot * kSamplerStates + type);
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  int slot = SamplerSlot(sampler);
  if (!value || slot < 0 || UINT(type) >= kSamplerStates) return D3DERR_INVALIDCALL;
  *value = state_.samp[slot][type];
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  if (!m || UINT(state) >= kTransforms) return D3DERR_INVALIDCALL;
  Target().transforms[state] = *m;
  if (auto* mask = TargetMask()) mask->transforms.set(state);
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  if (!m || UINT(state) >= kTransforms) return D3DERR_INVALIDCALL;
  *m = state_.transforms[state];
  return D3D_OK;
}

// Reads the current matrix from the live state but stores the product through SetTransform. During
// a recording the product therefore goes into the block, and a second multiply starts again from
// the device's unchanged matrix.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  if (!m || UINT(state) >= kTransforms) return D3DERR_INVALIDCALL;
  // The new matrix is pMatrix times the current one.
  const D3DMATRIX& cur = state_.transforms[state];
  // The product is built in a zeroed local because the loop accumulates with +=, and because cur
  // refers to the matrix that SetTransform may overwrite.
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += m->m[i][k] * cur.m[k][j];
  return SetTransform(state, &r);
}

// Accepts only a non-empty rectangle that lies wholly inside render target 0, and checks this
// during a recording too. On a target 640 wide, X = 540 with Width = 100 fits exactly, while X =
// 541 is refused. The sums are made in 64 bits so that a large X or Y cannot wrap around and pass.
HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  Surface* rt = renderTargets_[0].get();
  // The depth range is not checked, as on the platform.
  if (vp->Width == 0 || vp->Height == 0 || uint64_t(vp->X) + vp->Width > rt->width() ||
      uint64_t(vp->Y) + vp->Height > rt->height())
    return D3DERR_INVALIDCALL;
  Target().viewport = *vp;
  if (auto* m = TargetMask()) m->viewport = true;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = state_.viewport;
  return D3D_OK;
}

// Unlike the viewport, the rectangle is stored as given, without comparing it with the render
// target.
HRESULT Device::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  Target().scissor = *rect;
  if (auto* m = TargetMask()) m->scissor = true;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = state_.scissor;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  Target().material = *m;
  if (auto* mask = TargetMask()) mask->material = true;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = state_.material;
  return D3D_OK;
}

namespace {
// What LightEnable gives an index that was never set.
D3DLIGHT9 DefaultLight() {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
  l.Direction = {0.0f, 0.0f, 1.0f};
  return l;
}
}  // namespace

// Sets a light's parameters and leaves its enable flag alone. An index may be any DWORD; its slot
// is made on first use.
HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
    return D3DERR_INVALIDCALL;
  DeviceState& t = Target();
  auto it = t.lights.find(index);
  if (it == t.lights.end()) {
    LightSlot slot;
    if (recording_) {  // the block keeps the device's enable flag unless it records one
      auto cur = state_.lights.find(index);
      if (cur != state_.lights.end()) slot.enabled = cur->second.enabled;
    }
    it = t.lights.emplace(index, slot).first;
  }
  // Reached for old and new slots alike, so replacing the parameters of an enabled light keeps it
  // enabled.
  it->second.light = *light;
  // The mask has one mark per light, covering parameters and enable flag together. This is why a
  // slot new to the block is first seeded from the device: the half that was not set still has a
  // sensible value.
  if (auto* m = TargetMask()) m->lights[index] = true;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  auto it = state_.lights.find(index);
  // An index that neither SetLight nor LightEnable has created is an error, not a default light.
  if (!light || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

// The counterpart of SetLight: changes the flag and keeps the parameters. Enabling an unknown
// index creates a white directional light along +Z.
HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  DeviceState& t = Target();
  auto it = t.lights.find(index);
  if (it == t.lights.end()) {
    LightSlot slot;
    slot.light = DefaultLight();
    // A block takes the device's present parameters for this light, so that recording just the
    // enable call does not bring in the default light over one the application has set.
    if (recording_) {
      auto cur = state_.lights.find(index);
      if (cur != state_.lights.end()) slot.light = cur->second.light;
    }
    it = t.lights.emplace(index, slot).first;
  }
  it->second.enabled = enable != 0;
  if (auto* m = TargetMask()) m->lights[index] = true;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  auto it = state_.lights.find(index);
  if (!enable || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? 128 : FALSE;  // the platform's value for an enabled light
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  if (!plane || index >= kClipPlanes) return D3DERR_INVALIDCALL;
  // The array element decays to a pointer, so the size is spelled out as the four plane
  // coefficients.
  std::memcpy(Target().clipPlanes[index], plane, sizeof(float) * 4);
  if (auto* m = TargetMask()) m->clipPlanes.set(index);
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (!plane || index >= kClipPlanes) return D3DERR_INVALIDCALL;
  std::memcpy(plane, state_.clipPlanes[index], sizeof(float) * 4);
  return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// Bound objects

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  int slot = SamplerSlot(stage);
  if (slot < 0) return D3DERR_INVALIDCALL;
  TextureBase* t = nullptr;
  if (texture) {
    t = dynamic_cast<TextureBase*>(texture);
    if (!t || t->Life().device() != this || t->Pool() == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  }
  Target().textures[slot].Reset(t);
  if (auto* m = TargetMask()) m->textures.set(slot);
  return D3D_OK;
}

// Clears the output before checking the stage, so a bad stage leaves the caller with null. A
// texture that is returned carries a new reference, which the caller must release.
HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** out) {
  int slot = SamplerSlot(stage);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (slot < 0) return D3DERR_INVALIDCALL;
  if (TextureBase* t = state_.textures[slot].get()) {
    *out = t->Interface();
    (*out)->AddRef();
  }
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* vbI, UINT offset, UINT stride) {
  // The offset must be a multiple of 4: 8 passes and 6 does not. The checks apply even when the
  // buffer is null.
  if (stream >= D3DMAXSTREAMS || stride > caps_.MaxStreamStride || (offset & 3))
    return D3DERR_INVALIDCALL;
  VertexBuffer* vb = nullptr;
  if (vbI && !(vb = Own<VertexBuffer>(this, vbI))) return D3DERR_INVALIDCALL;
  StreamSlot& s = Target().streams[stream];
  s.buffer.Reset(vb);
  // Unsetting the buffer keeps the offset and stride, as on the platform.
  if (vb) {
    s.offset = offset;
    s.stride = stride;
  }
  if (auto* m = TargetMask()) m->streams.set(stream);
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** out, UINT* offset,
                                UINT* stride) {
  if (!out || !offset || !stride || stream >= D3DMAXSTREAMS) return D3DERR_INVALIDCALL;
  const StreamSlot& s = state_.streams[stream];
  *out = s.buffer.get();
  // The reference belongs to the caller. An empty slot is a success with a null buffer, and still
  // reports the slot's offset and stride.
  if (*out) (*out)->AddRef();
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting) {
  if (stream >= D3DMAXSTREAMS || setting == 0) return D3DERR_INVALIDCALL;
  Target().streamFreq[stream] = setting;
  if (auto* m = TargetMask()) m->streamFreq.set(stream);
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (!setting || stream >= D3DMAXSTREAMS) return D3DERR_INVALIDCALL;
  *setting = state_.streamFreq[stream];
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* ibI) {
  IndexBuffer* ib = nullptr;
  if (ibI && !(ib = Own<IndexBuffer>(this, ibI))) return D3DERR_INVALIDCALL;
  Target().indices.Reset(ib);
  if (auto* m = TargetMask()) m->indices = true;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = state_.indices.get();
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

// Copies and checks an element list that ends with an entry whose stream is 0xFF, then wraps it in
// an object that starts with one public reference for the caller.
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** out) {
  if (!elements || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  for (UINT i = 0;; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // Tested before the length limit, so a list of exactly MAXD3DDECLLENGTH elements followed by
    // the end marker is accepted. One more real element fails the next check, which also stops the
    // loop on a list without a marker.
    if (e.Stream == 0xFF) break;
    if (i >= MAXD3DDECLLENGTH || e.Stream >= D3DMAXSTREAMS || e.Type > D3DDECLTYPE_UNUSED ||
        e.Method > MAXD3DDECLMETHOD || e.Usage > MAXD3DDECLUSAGE ||
        e.UsageIndex > MAXD3DDECLUSAGEINDEX)
      return D3DERR_INVALIDCALL;
    // The platform answers these two with E_FAIL.
    if (e.Type == D3DDECLTYPE_UNUSED || (e.Offset & 3)) return E_FAIL;
    // A usage and usage index pair may occur once in the whole declaration, even across different
    // streams. Two TEXCOORD elements need different indices, such as 0 and 1.
    for (const auto& prev : list)
      if (prev.Usage == e.Usage && prev.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    list.push_back(e);
  }
  // The platform derives an FVF only for a lone untransformed or transformed position.
  DWORD fvf = 0;
  if (list.size() == 1 && list[0].Stream == 0 && list[0].Offset == 0 && list[0].UsageIndex == 0 &&
      list[0].Method == D3DDECLMETHOD_DEFAULT) {
    if (list[0].Usage == D3DDECLUSAGE_POSITION && list[0].Type == D3DDECLTYPE_FLOAT3) fvf = D3DFVF_XYZ;
    if (list[0].Usage == D3DDECLUSAGE_POSITIONT && list[0].Type == D3DDECLTYPE_FLOAT4) fvf = D3DFVF_XYZRHW;
  }
  // Appended only after the FVF test, which counts real elements; with the marker in the list a
  // lone position would have size 2.
  list.push_back(D3DDECL_END());
  auto* decl = new VertexDeclaration(this, std::move(list), fvf);
  decl->AddPublic();
  *out = decl;
  return D3D_OK;
}

// Returns the shared declaration for an FVF code, building it on first use. The pointer is
// borrowed: the map holds the reference, so callers must take their own if they keep it. A refused
// code returns null and leaves no map entry.
VertexDeclaration* Device::FvfDeclaration(DWORD fvf) {
  auto it = fvfDeclarations_.find(fvf);
  if (it != fvfDeclarations_.end()) return it->second.get();
  std::vector<D3DVERTEXELEMENT9> elements;
  if (!FvfLayout(fvf, &elements, nullptr)) return nullptr;
  auto* decl = new VertexDeclaration(this, std::move(elements), fvf);
  fvfDeclarations_[fvf].Reset(decl);
  return decl;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declI) {
  VertexDeclaration* decl = nullptr;
  if (declI && !(decl = Own<VertexDeclaration>(this, declI))) return D3DERR_INVALIDCALL;
  DeviceState& t = Target();
  t.decl.Reset(decl);
  // The FVF code follows the declaration, so GetFVF answers 0 after unbinding or for a declaration
  // with no FVF equivalent.
  t.fvf = decl ? decl->fvf() : 0;
  if (auto* m = TargetMask()) m->decl = true;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = state_.decl.get();
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  if (fvf == 0) return D3D_OK;  // the platform keeps the current declaration
  // The declaration and the code are set as a pair, as in SetVertexDeclaration. A refused code
  // returns before either changes.
  VertexDeclaration* decl = FvfDeclaration(fvf);
  if (!decl) return D3DERR_INVALIDCALL;
  DeviceState& t = Target();
  t.decl.Reset(decl);
  t.fvf = fvf;
  if (auto* m = TargetMask()) m->decl = true;
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = state_.fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** out) {
  if (!code || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::vector<DWORD> bytes;
  void* program = nullptr;
  // The backend takes the token stream and fills in both the stored code and the compiled program.
  // No object is made on failure, and the output stays null.
  if (HRESULT hr = backend_->CreateShader(ref::ShaderKind::Vertex, code, &bytes, &program); FAILED(hr))
    return hr;
  auto* s = new VertexShader(this, backend_.get(), program, std::move(bytes));
  s->AddPublic();
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** out) {
  if (!code || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  std::vector<DWORD> bytes;
  void* program = nullptr;
  if (HRESULT hr = backend_->CreateShader(ref::ShaderKind::Pixel, code, &bytes, &program); FAILED(hr))
    return hr;
  auto* s = new PixelShader(this, backend_.get(), program, std::move(bytes));
  s->AddPublic();
  *out = s;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shaderI) {
  VertexShader* s = nullptr;
  // A null shader is valid and unbinds, which FillDrawCall passes on as a null program.
  if (shaderI && !(s = Own<VertexShader>(this, shaderI))) return D3DERR_INVALIDCALL;
  Target().vs.Reset(s);
  if (auto* m = TargetMask()) m->vs = true;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = state_.vs.get();
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shaderI) {
  PixelShader* s = nullptr;
  if (shaderI && !(s = Own<PixelShader>(this, shaderI))) return D3DERR_INVALIDCALL;
  Target().ps.Reset(s);
  if (auto* m = TargetMask()) m->ps = true;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = state_.ps.get();
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

// Shader constants: one pattern for the six kinds.
#define D3D9_CONSTANTS(Name, Type, Array, Limit, Width, MaskField)                             \
  HRESULT Device::Set##Name(UINT start, const Type* data, UINT count) {                        \
    if (!data || uint64_t(start) + count > (Limit)) return D3DERR_INVALIDCALL;                 \
    std::memcpy(&Target().Array[start], data, sizeof(Type) * (Width) * count);                 \
    if (auto* m = TargetMask())                                                                \
      for (UINT i = 0; i < count; ++i) m->MaskField.set(start + i);                            \
    return D3D_OK;                                                                             \
  }                                                                                            \
  HRESULT Device::Get##Name(UINT start, Type* data, UINT count) {                              \
    if (!data || uint64_t(start) + count > (Limit)) return D3DERR_INVALIDCALL;                 \
    std::memcpy(data, &state_.Array[start], sizeof(Type) * (Width) * count);                   \
    return D3D_OK;                                                                             \
  }

// Width is the number of values in a register: 4 for float and int, 1 for BOOL. Setting 3 float
// registers from 10 copies 3 * 4 * 4 = 48 bytes and marks bits 10 to 12. The range check adds in
// 64 bits, since a start of 0xFFFFFFFF with a count of 2 would wrap to 1. A count of 0 succeeds
// and changes nothing.
D3D9_CONSTANTS(VertexShaderConstantF, float, vsF, kVsConstantsF, 4, vsF)
D3D9_CONSTANTS(VertexShaderConstantI, int, vsI, kConstantsI, 4, vsI)
D3D9_CONSTANTS(VertexShaderConstantB, BOOL, vsB, kConstantsB, 1, vsB)
D3D9_CONSTANTS(PixelShaderConstantF, float, psF, kPsConstantsF, 4, psF)
D3D9_CONSTANTS(PixelShaderConstantI, int, psI, kConstantsI, 4, psI)
D3D9_CONSTANTS(PixelShaderConstantB, BOOL, psB, kConstantsB, 1, psB)
#undef D3D9_CONSTANTS

// ---------------------------------------------------------------------------------------------
// State blocks

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if ((type != D3DSBT_ALL && type != D3DSBT_PIXELSTATE && type != D3DSBT_VERTEXSTATE) || recording_)
    return D3DERR_INVALIDCALL;
  auto* block = new StateBlock(this, StateMask::For(type));
  block->AddPublic();
  CaptureState(&block->state(), block->mask());  // the whole state, stream offsets too
  *out = block;
  return D3D_OK;
}

// Starts with an empty mask, which the setters then fill. Recordings do not nest. The device keeps
// the block alive with an internal reference until EndStateBlock.
HRESULT Device::BeginStateBlock() {
  if (recording_) return D3DERR_INVALIDCALL;
  recording_ = new StateBlock(this, StateMask{});
  recording_->AddInternal();
  return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!recording_) return D3DERR_INVALIDCALL;
  StateBlock* block = recording_;
  recording_ = nullptr;
  // The public reference is taken before the internal one is dropped, so the block is never
  // without an owner during the handover.
  block->AddPublic();
  block->ReleaseInternal();
  *out = block;
  return D3D_OK;
}

// Always copies from the live state, even while another block is being recorded.
void Device::CaptureState(DeviceState* to, const StateMask& mask) const {
  CopyState(to, state_, mask);
}

// Writes through Target like the setters. Applying a block during a recording therefore leaves the
// device as it is and adds the values and their marks to the block being recorded.
void Device::ApplyState(const DeviceState& from, const StateMask& mask) {
  CopyState(&Target(), from, mask);
  if (auto* m = TargetMask()) Merge(m, mask);
}

// ---------------------------------------------------------------------------------------------
// Drawing

bool Device::FillDrawCall(ref::DrawCall* c) {
  const DeviceState& s = state_;
  VertexDeclaration* decl = s.decl.get();
  if (!decl) return false;
  c->declaration = decl->elements();
  c->declarationCount = decl->count();
  c->fvf = s.fvf;
  for (UINT i = 0; i < D3DMAXSTREAMS; ++i) {
    const StreamSlot& st = s.streams[i];
    // An unbound stream leaves its entry as the DrawCall constructor made it.
    if (!st.buffer) continue;
    c->streams[i] = {st.buffer->data(), st.buffer->size(), st.offset, st.stride, st.buffer->drawVersion()};
  }
  // A null program tells the backend that no shader is bound for this stage.
  c->vertexShader = s.vs ? static_cast<const ref::ShaderProgram*>(s.vs->program()) : nullptr;
  c->vsConstants = {&s.vsF[0][0], kVsConstantsF, &s.vsI[0][0], s.vsB};
  // 256 is the index of D3DTS_WORLD, the first world matrix.
  c->world = s.transforms[256];
  c->view = s.transforms[D3DTS_VIEW];
  c->projection = s.transforms[D3DTS_PROJECTION];
  for (UINT i = 0; i < ref::kMaxTextureStages; ++i) c->textureTransforms[i] = s.transforms[D3DTS_TEXTURE0 + i];
  c->material = s.material;
  c->lightCount = 0;
  // Enabled lights are packed without gaps. If lights 0, 2 and 5 exist and 2 is off, lightCount
  // ends at 2. Enabled lights beyond kMaxLights are left out.
  for (const auto& [index, slot] : s.lights) {
    if (!slot.enabled) continue;
    if (c->lightCount == ref::kMaxLights) break;
    c->lights[c->lightCount++] = slot.light;
  }
  // The size comes from the destination, so the array in the state must be at least as large and
  // have the same layout. The same holds for the other memcpy calls here.
  std::memcpy(c->clipPlanes, s.clipPlanes, sizeof(c->clipPlanes));
  c->viewport = s.viewport;
  c->scissorRect = s.scissor;
  std::memcpy(c->renderStates, s.rs, sizeof(c->renderStates));
  c->pixelShader = s.ps ? static_cast<const ref::ShaderProgram*>(s.ps->program()) : nullptr;
  c->psConstants = {&s.psF[0][0], kPsConstantsF, &s.psI[0][0], s.psB};
  std::memcpy(c->textureStageStates, s.tss, sizeof(c->textureStageStates));
  for (UINT i = 0; i < ref::kMaxSamplers; ++i) {
    c->textures[i] = s.textures[i] ? s.textures[i]->View() : nullptr;
    std::memcpy(c->samplerStates[i], s.samp[i], sizeof(c->samplerStates[i]));
  }
  for (UINT i = 0; i < ref::kMaxVertexSamplers; ++i) {
    // Vertex samplers share the texture and sampler arrays with the pixel ones and start at slot
    // 17.
    c->vertexTextures[i] = s.textures[17 + i] ? s.textures[17 + i]->View() : nullptr;
    std::memcpy(c->vertexSamplerStates[i], s.samp[17 + i], sizeof(c->vertexSamplerStates[i]));
  }
  for (UINT i = 0; i < ref::kMaxRenderTargets; ++i)
    if (renderTargets_[i]) c->renderTargets[i] = renderTargets_[i]->plane().View();
  if (depthStencil_) c->depthStencil = depthStencil_->plane().View();
  return true;
}

// The shared end of the two buffer-based draws. The order of checks decides the result: an empty
// draw succeeds even without a declaration, while a non-empty one without a declaration fails even
// on a lost device.
HRESULT Device::DrawCommon(ref::DrawCall& call) {
  if (!inScene_) return D3DERR_INVALIDCALL;
  if (call.primitiveType < D3DPT_POINTLIST || call.primitiveType > D3DPT_TRIANGLEFAN)
    return D3DERR_INVALIDCALL;
  if (call.primitiveCount > caps_.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  if (call.primitiveCount == 0) return D3D_OK;
  if (!FillDrawCall(&call)) return D3DERR_INVALIDCALL;
  // A stream the declaration reads but nobody set is drawn from as zeros (the devices' rule).
  if (coop_ != Cooperative::Ok) return D3D_OK;  // a lost device draws nothing
  return backend_->Draw(call);
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  // Called before any check, so it also receives draws that are then refused.
  NoteDraw(type, count);
  ref::DrawCall call;
  call.primitiveType = type;
  call.primitiveCount = count;
  call.startVertex = start;
  return DrawCommon(call);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                     UINT numVertices, UINT startIndex, UINT count) {
  NoteDraw(type, count);
  // The missing index buffer is reported before the checks in DrawCommon, so even a count of 0
  // fails without one.
  IndexBuffer* ib = state_.indices.get();
  if (!ib) return D3DERR_INVALIDCALL;
  ref::DrawCall call;
  call.primitiveType = type;
  call.primitiveCount = count;
  call.indexed = true;
  call.baseVertexIndex = base;
  call.minIndex = minIndex;
  call.numVertices = numVertices;
  call.startIndex = startIndex;
  call.indices = ib->data();
  call.indexBufferSize = ib->size();
  call.indexVersion = ib->drawVersion();
  call.indexSize = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
  return DrawCommon(call);
}

namespace {
// Gives the number of vertices or indices that a primitive count consumes. Four triangles need 12
// as a list and 6 as a strip or fan. The default covers both of the latter, so the callers reject
// other types first.
UINT VerticesFor(D3DPRIMITIVETYPE type, UINT count) {
  switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return count * 2;
    case D3DPT_LINESTRIP: return count + 1;
    case D3DPT_TRIANGLELIST: return count * 3;
    default: return count + 2;
  }
}
}  // namespace

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  NoteDraw(type, count);
  if (!data || stride == 0) return D3DERR_INVALIDCALL;
  // Tested before stream 0 is cleared, so a call outside a scene leaves the bindings as they were.
  // Later failures do not restore them.
  if (!inScene_) return D3DERR_INVALIDCALL;
  // The user's vertices take stream 0 for this call; afterwards it is unset, as on the platform.
  StreamSlot& s0 = state_.streams[0];
  s0.buffer.Reset(nullptr);
  s0.offset = s0.stride = 0;
  ref::DrawCall call;
  call.primitiveType = type;
  call.primitiveCount = count;
  HRESULT hr;
  if (count > caps_.MaxPrimitiveCount || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) {
    hr = D3DERR_INVALIDCALL;
  } else if (!FillDrawCall(&call)) {
    hr = D3DERR_INVALIDCALL;
  } else {
    // Set after FillDrawCall, which skipped stream 0 because its buffer was just unset. Two listed
    // triangles with a stride of 20 give 6 * 20 = 120 bytes.
    call.streams[0] = {static_cast<const BYTE*>(data), size_t(stride) * VerticesFor(type, count), 0, stride};
    // An empty draw is settled only here, so unlike DrawPrimitive it needs a valid type and a
    // declaration to succeed.
    hr = count == 0 || coop_ != Cooperative::Ok ? D3D_OK : backend_->Draw(call);
  }
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices,
                                       UINT count, const void* indices, D3DFORMAT indexFormat,
                                       const void* data, UINT stride) {
  NoteDraw(type, count);
  if (!data || !indices || stride == 0 || numVertices == 0 ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  if (!inScene_) return D3DERR_INVALIDCALL;
  StreamSlot& s0 = state_.streams[0];
  s0.buffer.Reset(nullptr);
  s0.offset = s0.stride = 0;
  // The user's indices stand in for the index buffer, so its binding is cleared along with stream
  // 0. Both are cleared in the live state itself, not through Target.
  state_.indices.Reset(nullptr);
  ref::DrawCall call;
  call.primitiveType = type;
  call.primitiveCount = count;
  if (count > caps_.MaxPrimitiveCount || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN ||
      !FillDrawCall(&call))
    return D3DERR_INVALIDCALL;
  UINT indexSize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  call.indexed = true;
  call.minIndex = minIndex;
  call.numVertices = numVertices;
  call.indices = indices;
  call.indexSize = indexSize;
  // A list of 10 triangles with 16-bit indices reads 30 * 2 = 60 bytes.
  call.indexBufferSize = size_t(indexSize) * VerticesFor(type, count);
  // Indices count from the start of the user's data, not from minIndex, so the vertices below
  // minIndex are part of the size. With minIndex 4, numVertices 8 and stride 32 that is 12 * 32 =
  // 384 bytes.
  call.streams[0] = {static_cast<const BYTE*>(data), size_t(stride) * (minIndex + numVertices), 0, stride};
  if (count == 0 || coop_ != Cooperative::Ok) return D3D_OK;
  return backend_->Draw(call);
}

}  // namespace d3d9
