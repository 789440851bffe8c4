// A device that only keeps state: render and sampler states, textures, shaders and shader
// constants, as an effect sets and reads them. Shaders are validated as the runtime would.
#pragma once

#include <map>
#include <vector>

#include "../testing/stubs.h"
#include "d3d9/shader/bytecode.h"

namespace effect_testing {

// Stands in for a Direct3D 9 device by remembering what was set and handing it back, without
// drawing anything. Shader creation parses the bytecode first and wraps a copy of it in a
// FakeShader, so malformed code or the wrong kind of shader is refused. Bound textures and shaders
// are held by reference until they are replaced or ForgetBindings runs. The maps, constant arrays
// and call counter are public, so a test can inspect them directly.
template <class Interface>
class FakeShader : public win32::RefCounted<Interface> {
 public:
  // Copies the tokens, so the caller's buffer may go away afterwards. The reference taken on the
  // device is given back in OnFinalRelease.
  FakeShader(IDirect3DDevice9* d, const DWORD* code, size_t dwords) : code(code, code + dwords), device_(d) {
    device_->AddRef();
  }
  HRESULT GetDevice(IDirect3DDevice9** d) override {
    *d = device_;
    device_->AddRef();
    return S_OK;
  }
  // With null data it only reports the size, in bytes rather than tokens. The size is written and
  // not read, so the buffer must have room for the whole code.
  HRESULT GetFunction(void* data, UINT* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    if (data) std::memcpy(data, code.data(), code.size() * 4);
    *size = static_cast<UINT>(code.size() * 4);
    return S_OK;
  }
  std::vector<DWORD> code;

 protected:
  void OnFinalRelease() override { device_->Release(); }

 private:
  IDirect3DDevice9* device_;
};
using FakeVS = FakeShader<IDirect3DVertexShader9>;
using FakePS = FakeShader<IDirect3DPixelShader9>;

class StateDevice : public d3dx9_testing::StubDirect3DDevice9 {
 public:
  // Holds only states that were set; others read back as 0, not as the Direct3D defaults.
  std::map<DWORD, DWORD> render;
  std::map<std::pair<DWORD, DWORD>, DWORD> sampler;
  std::map<DWORD, IDirect3DBaseTexture9*> textures;
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  float vsConst[256][4] = {};
  float psConst[224][4] = {};
  // Counts accepted constant uploads for both shader kinds, one per call however many registers it
  // covers.
  int constantCalls = 0;

  ~StateDevice() override { ForgetBindings(); }
  // A bound FakeShader holds a reference on this device while the device holds one on it, and this
  // breaks the loop. Render states, sampler states and constants stay. The pointers are cleared,
  // so the destructor can run it again without a second release.
  void ForgetBindings() {
    for (auto& [s, t] : textures)
      if (t) t->Release();
    textures.clear();
    if (vs) vs->Release();
    if (ps) ps->Release();
    vs = nullptr;
    ps = nullptr;
  }

  HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
    render[s] = v;
    return S_OK;
  }
  // Checks count before indexing, because indexing a map adds the missing key and a mere read
  // would then look like a state that was set.
  HRESULT GetRenderState(D3DRENDERSTATETYPE s, DWORD* v) override {
    *v = render.count(s) ? render[s] : 0;
    return S_OK;
  }
  HRESULT SetSamplerState(DWORD st, D3DSAMPLERSTATETYPE t, DWORD v) override {
    sampler[{st, t}] = v;
    return S_OK;
  }
  HRESULT GetSamplerState(DWORD st, D3DSAMPLERSTATETYPE t, DWORD* v) override {
    *v = sampler.count({st, t}) ? sampler[{st, t}] : 0;
    return S_OK;
  }
  HRESULT SetTexture(DWORD st, IDirect3DBaseTexture9* t) override {
    // The new texture gains its reference before the old one loses its own, so setting the same
    // texture again cannot destroy it in between.
    if (t) t->AddRef();
    if (textures[st]) textures[st]->Release();
    textures[st] = t;
    return S_OK;
  }
  HRESULT GetTexture(DWORD st, IDirect3DBaseTexture9** t) override {
    *t = textures.count(st) ? textures[st] : nullptr;
    if (*t) (*t)->AddRef();
    return S_OK;
  }
  template <class I, class F>
  HRESULT Create(const DWORD* code, I** out, bool pixel) {
    d3d9::shader::Program p;
    // No length is known here, so Parse gets SIZE_MAX and finds the end from the tokens; their
    // count then sets how much is copied. On refusal out is left untouched.
    if (!code || !out || !d3d9::shader::Parse(code, SIZE_MAX, &p, &lastError) || p.pixel != pixel)
      return D3DERR_INVALIDCALL;
    *out = new F(this, code, p.tokens.size());
    return S_OK;
  }
  HRESULT CreateVertexShader(const DWORD* c, IDirect3DVertexShader9** out) override {
    return Create<IDirect3DVertexShader9, FakeVS>(c, out, false);
  }
  HRESULT CreatePixelShader(const DWORD* c, IDirect3DPixelShader9** out) override {
    return Create<IDirect3DPixelShader9, FakePS>(c, out, true);
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* s) override {
    if (s) s->AddRef();
    if (vs) vs->Release();
    vs = s;
    return S_OK;
  }
  HRESULT GetVertexShader(IDirect3DVertexShader9** s) override {
    *s = vs;
    if (vs) vs->AddRef();
    return S_OK;
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9* s) override {
    if (s) s->AddRef();
    if (ps) ps->Release();
    ps = s;
    return S_OK;
  }
  HRESULT GetPixelShader(IDirect3DPixelShader9** s) override {
    *s = ps;
    if (ps) ps->AddRef();
    return S_OK;
  }
  HRESULT SetVertexShaderConstantF(UINT start, const float* v, UINT n) override {
    // The last register may be used but not passed: start 254 with 2 registers fits, start 255
    // with 2 does not. A refused call changes no constant and is not counted.
    if (start + n > 256) return D3DERR_INVALIDCALL;
    std::memcpy(vsConst[start], v, n * 16);
    ++constantCalls;
    return S_OK;
  }
  HRESULT SetPixelShaderConstantF(UINT start, const float* v, UINT n) override {
    if (start + n > 224) return D3DERR_INVALIDCALL;
    // A register is four floats, hence 16 bytes each.
    std::memcpy(psConst[start], v, n * 16);
    ++constantCalls;
    return S_OK;
  }
  std::string lastError;
};

// A texture that is only an object with a reference count and a pool.
struct FakeTexture : public d3dx9_testing::StubDirect3DTexture9 {
  explicit FakeTexture(D3DPOOL p = D3DPOOL_MANAGED) : pool(p) {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  // Answers alike for every level, with all fields but the pool zero, so size and format cannot be
  // relied on.
  HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC* d) override {
    *d = D3DSURFACE_DESC{};
    d->Pool = pool;
    return S_OK;
  }
  D3DPOOL pool;
};

}  // namespace effect_testing
