// What tests control in the Direct3D 9 runtime. The system never includes this header.
//
// Settings are process-wide and stay until changed; call ResetTestingState() in a fixture's
// TearDown so that tests do not leak them into each other.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9.h"

namespace d3d9::testing {

// The picture the device's last Present sent to its window, as 0xAARRGGBB pixels (alpha 0xFF),
// rows top-down, with the back buffer's size (and the device cursor when it was drawn).
// False when the device has not presented yet or is not one of this runtime's.
bool LastPresentedImage(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, UINT* width,
                        UINT* height);

// lost == true: the device is lost as when its fullscreen window is deactivated (Present and
// TestCooperativeLevel answer D3DERR_DEVICELOST). lost == false: the cause is gone; the device
// answers D3DERR_DEVICENOTRESET until a successful Reset.
void SetDeviceLost(IDirect3DDevice9* device, bool lost);

// While set, CreateDevice for the type fails with D3DERR_NOTAVAILABLE.
void FailDeviceCreation(D3DDEVTYPE type, bool fail);

// While set, devices of the type fail every resource creation (textures, surfaces, buffers)
// with D3DERR_OUTOFVIDEOMEMORY.
void FailResourceCreation(D3DDEVTYPE type, bool fail);

// Makes D3DDEVTYPE_HAL available with the given caps (and the reference device's formats); its
// devices draw with the reference rasteriser. Null makes HAL unavailable again.
void SetHalCaps(const D3DCAPS9* caps);

// The reference device's caps, a starting point for SetHalCaps.
D3DCAPS9 ReferenceCaps();

// Default-pool resources of the device that the program still holds (what blocks Reset).
size_t LiveDefaultPoolResources(IDirect3DDevice9* device);

// The image last given to SetCursorProperties (0xAARRGGBB, rows top-down) and its hot spot;
// false while the device has none.
bool CursorImage(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, UINT* width, UINT* height,
                 UINT* hotX, UINT* hotY);

// The draw calls (primitive type and count, as the program asked) made since LogDraws(device,
// true); LogDraws(device, false) stops and forgets them.
struct DrawRecord {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
};
void LogDraws(IDirect3DDevice9* device, bool on);
std::vector<DrawRecord> DrawLog(IDirect3DDevice9* device);

// A profiler attached to the runtime, as a performance tool attaches to a program: called on the
// program's thread for each D3DPERF_BeginEvent, D3DPERF_EndEvent that closes an event, and
// D3DPERF_SetMarker, after the count of open events changed, while the program allows
// profiling (D3DPERF_SetOptions). D3DPERF_GetStatus answers 1 meanwhile. Null detaches.
enum class PerfEventKind { kBegin, kEnd, kMarker };
struct PerfEvent {
  PerfEventKind kind;
  // kBegin: the level the event opened at (what BeginEvent returns); kEnd: the events still
  // open (what EndEvent returns); kMarker: the events open.
  int level;
  D3DCOLOR color;  // 0 for kEnd
  LPCWSTR name;    // the program's string (may be null), valid during the call; null for kEnd
};
using Profiler = void (*)(const PerfEvent& event, void* context);
void AttachProfiler(Profiler profiler, void* context);

// The device does now the work it has accepted but left for later: the reference rasteriser's
// gathered draws and the pending clears of the targets bound to the device. What is drawn does
// not change. The hardware device's GL work is not waited for.
void FinishPendingWork(IDirect3DDevice9* device);

// Undoes every setting above.
void ResetTestingState();

}  // namespace d3d9::testing
