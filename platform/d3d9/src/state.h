// The device state that state blocks capture and apply, its default values, and the masks
// that say which parts of it a state block holds.
#pragma once

#include <bitset>
#include <map>

#include "objects.h"

namespace d3d9 {

inline constexpr UINT kRenderStates = 256;
inline constexpr UINT kStages = 8;
inline constexpr UINT kStageStates = 33;
inline constexpr UINT kSamplerSlots = 21;  // 0..15, the displacement map, 4 vertex samplers
inline constexpr UINT kSamplerStates = 14;
inline constexpr UINT kTransforms = 512;   // D3DTS_* values below 512
inline constexpr UINT kClipPlanes = 6;
inline constexpr UINT kVsConstantsF = 256, kPsConstantsF = 224, kConstantsI = 16, kConstantsB = 16;

// Maps D3DDMAPSAMPLER and D3DVERTEXTEXTURESAMPLERn onto slots 16..20; -1 for an invalid index.
int SamplerSlot(DWORD sampler);

struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};

struct StreamSlot {
  Bound<VertexBuffer> buffer;
  UINT offset = 0;
  UINT stride = 0;
};

struct DeviceState {
  DWORD rs[kRenderStates]{};
  DWORD tss[kStages][kStageStates]{};
  DWORD samp[kSamplerSlots][kSamplerStates]{};
  D3DMATRIX transforms[kTransforms]{};
  D3DMATERIAL9 material{};
  std::map<DWORD, LightSlot> lights;
  float clipPlanes[kClipPlanes][4]{};
  Bound<TextureBase> textures[kSamplerSlots];
  StreamSlot streams[D3DMAXSTREAMS];
  UINT streamFreq[D3DMAXSTREAMS]{};
  Bound<IndexBuffer> indices;
  Bound<VertexDeclaration> decl;
  DWORD fvf = 0;
  Bound<VertexShader> vs;
  Bound<PixelShader> ps;
  float vsF[kVsConstantsF][4]{};
  int vsI[kConstantsI][4]{};
  BOOL vsB[kConstantsB]{};
  float psF[kPsConstantsF][4]{};
  int psI[kConstantsI][4]{};
  BOOL psB[kConstantsB]{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
};

// Which parts of a DeviceState a state block holds.
struct StateMask {
  std::bitset<kRenderStates> rs;
  std::bitset<kStages * kStageStates> tss;
  std::bitset<kSamplerSlots * kSamplerStates> samp;
  std::bitset<kTransforms> transforms;
  bool material = false;
  std::map<DWORD, bool> lights;  // index -> holds the light (properties and enable)
  bool allLights = false;        // every light the device has when captured
  std::bitset<kClipPlanes> clipPlanes;
  std::bitset<kSamplerSlots> textures;
  std::bitset<D3DMAXSTREAMS> streams, streamFreq;
  bool indices = false, decl = false, vs = false, ps = false;
  std::bitset<kVsConstantsF> vsF;
  std::bitset<kConstantsI> vsI, psI;
  std::bitset<kConstantsB> vsB, psB;
  std::bitset<kPsConstantsF> psF;
  bool viewport = false, scissor = false;

  static StateMask For(D3DSTATEBLOCKTYPE type);
};

// Fills `state` with the platform's defaults; `zEnable` is D3DRS_ZENABLE's (TRUE with an
// automatic depth buffer).
void SetDefaultState(DeviceState* state, DWORD zEnable, const D3DVIEWPORT9& viewport);

// Copies the masked parts of `from` into `to`.
void CopyState(DeviceState* to, const DeviceState& from, const StateMask& mask);

class StateBlock final : public Object<IDirect3DStateBlock9> {
 public:
  StateBlock(Device* device, const StateMask& mask) : Object(device), mask_(mask) {}
  HRESULT Capture() override;
  HRESULT Apply() override;

  StateMask& mask() { return mask_; }
  DeviceState& state() { return state_; }

 protected:
  bool Answers(REFIID riid) const override { return riid == IID_IDirect3DStateBlock9; }

 private:
  StateMask mask_;
  DeviceState state_;
};

}  // namespace d3d9
