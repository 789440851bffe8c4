/*
 * Gives tests a way into the runtime through the public device interface. Functions that take a
 * device convert it to the runtime's own Device and forward the call, while the others change
 * process-wide settings that ResetTestingState puts back.
 */
#include "d3d9/testing.h"

#include "device.h"

namespace d3d9::testing {
namespace {
// Gives null for a null pointer or another implementation's device, which the callers below turn
// into false, 0, an empty list or no action.
Device* AsDevice(IDirect3DDevice9* device) { return dynamic_cast<Device*>(device); }
}  // namespace

bool LastPresentedImage(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, UINT* width,
                        UINT* height) {
  Device* d = AsDevice(device);
  return d && d->LastPresented(pixels, width, height);
}

void SetDeviceLost(IDirect3DDevice9* device, bool lost) {
  if (Device* d = AsDevice(device)) d->ForceLost(lost);
}

void FailDeviceCreation(D3DDEVTYPE type, bool fail) { Failures(type).createDevice = fail; }

void FailResourceCreation(D3DDEVTYPE type, bool fail) { Failures(type).createResources = fail; }

void SetHalCaps(const D3DCAPS9* caps) { SetHalCapsForTesting(caps); }

// Returns a copy, so a test can edit it for SetHalCaps without altering the reference profile.
D3DCAPS9 ReferenceCaps() { return ReferenceProfile().caps; }

size_t LiveDefaultPoolResources(IDirect3DDevice9* device) {
  Device* d = AsDevice(device);
  return d ? d->LiveDefaultPoolResources() : 0;
}

bool CursorImage(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, UINT* width, UINT* height,
                 UINT* hotX, UINT* hotY) {
  Device* d = AsDevice(device);
  return d && d->CursorImage(pixels, width, height, hotX, hotY);
}

void LogDraws(IDirect3DDevice9* device, bool on) {
  if (Device* d = AsDevice(device)) d->LogDraws(on);
}

std::vector<DrawRecord> DrawLog(IDirect3DDevice9* device) {
  std::vector<DrawRecord> out;
  if (Device* d = AsDevice(device))
    for (const auto& r : d->DrawLog()) out.push_back({r.type, r.primitiveCount});
  return out;
}

void ResetTestingState() {
  // Failure settings are kept per device type, so each type needs its own reset.
  for (D3DDEVTYPE t : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF, D3DDEVTYPE_SW, D3DDEVTYPE_NULLREF})
    Failures(t) = FailureInjection{};
  SetHalCapsForTesting(nullptr);
  AttachProfiler(nullptr, nullptr);
}

}  // namespace d3d9::testing
