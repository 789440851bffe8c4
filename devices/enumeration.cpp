/*
 * Walks the Direct3D adapters and builds a tree of what can be created on them: adapter, then
 * device type, then a combination of adapter format, back buffer format and windowed or
 * full-screen mode. Enumerate drives the walk, and each level fills its node before handing it to
 * its parent, so a branch that ends up with no usable combination is dropped. The minimums, flags
 * and confirmDevice callback stored in the object filter the walk, so they have to be set before
 * Enumerate runs. Nodes are raw pointers owned by the array that holds them, and the Delete
 * helpers free them from the leaves up.
 */
#include "enumeration.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// Also takes a combo whose arrays were only partly allocated: EnumerateCombos assigns all six
// pointers before testing them, and deleting a null pointer does nothing.
void DeleteCombo(FormatCombo* combo) {
  if (!combo) return;
  delete combo->depthStencilFormats;
  delete combo->multisampleTypes;
  delete combo->multisampleQualities;
  delete combo->conflicts;
  delete combo->vertexProcessingTypes;
  delete combo->presentIntervals;
  delete combo;
}

// The combos go first, because the pointer array is the only way to reach them.
void DeleteDeviceType(DeviceTypeEntry* entry) {
  if (!entry) return;
  if (entry->combos) {
    for (UINT i = 0; i < entry->combos->Count(); ++i) DeleteCombo(ComboAt(entry->combos, i));
    delete entry->combos;
  }
  delete entry;
}

void DeleteAdapter(AdapterEntry* entry) {
  if (!entry) return;
  if (entry->deviceTypes) {
    for (UINT i = 0; i < entry->deviceTypes->Count(); ++i) DeleteDeviceType(DeviceTypeAt(entry->deviceTypes, i));
    delete entry->deviceTypes;
  }
  delete entry->displayModes;
  delete entry;
}

// The nothrow form turns a failed allocation into null, which callers test and report as
// E_OUTOFMEMORY instead of letting an exception leave a half-built node behind.
CGrowArray* NewValueArray(UINT elementSize) { return new (std::nothrow) CGrowArray(FALSE, elementSize); }
CGrowArray* NewPointerArray() { return new (std::nothrow) CGrowArray(TRUE, sizeof(void*)); }

}  // namespace

// A pure device is a variant of hardware vertex processing, so its flag is combined with the
// hardware one. A value outside the enumeration gives 0.
DWORD BehaviourFlagsOf(VertexProcessingType kind) {
  switch (kind) {
    case SOFTWARE_VP: return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    case MIXED_VP: return D3DCREATE_MIXED_VERTEXPROCESSING;
    case HARDWARE_VP: return D3DCREATE_HARDWARE_VERTEXPROCESSING;
    case PURE_HARDWARE_VP: return D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
  }
  return 0;
}

// With these defaults 16-bit colour passes (R5G6B5 counts as 5 bits) and 4-bit channels do not,
// and a depth minimum of 15 still admits D15S1. d3d starts null, and Enumerate fails until it is
// set.
CDeviceEnumeration::CDeviceEnumeration()
    : d3d(nullptr),
      adapters(nullptr),
      confirmDevice(nullptr),
      minFullscreenWidth(640),
      minFullscreenHeight(480),
      minColorChannelBits(5),
      minAlphaChannelBits(0),
      minDepthBits(15),
      minStencilBits(0),
      usesDepthBuffer(false),
      usesMixedVP(false),
      requiresWindowed(false),
      requiresFullscreen(false),
      allowedAdapterFormats(nullptr) {}

CDeviceEnumeration::~CDeviceEnumeration() { FreeTree(); }

// Pointers are reset to null so that it can run repeatedly: at the start of Enumerate and again in
// the destructor. It also clears the partial tree left when Enumerate returns early.
void CDeviceEnumeration::FreeTree() {
  if (adapters) {
    for (UINT i = 0; i < adapters->Count(); ++i) DeleteAdapter(AdapterAt(adapters, i));
    delete adapters;
    adapters = nullptr;
  }
  delete allowedAdapterFormats;
  allowedAdapterFormats = nullptr;
}

// Counts the narrowest colour channel, so R5G6B5 gives 5 and R3G3B2 gives 2. An unlisted format
// gives 0 and fails any minimum above zero.
UINT CDeviceEnumeration::ColorChannelBits(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_R8G8B8: case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: return 8;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: return 5;
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: return 4;
    case D3DFMT_R3G3B2: case D3DFMT_A8R3G3B2: return 2;
    case D3DFMT_A2B10G10R10: case D3DFMT_A2R10G10B10: return 10;
    default: return 0;
  }
}

// X formats carry padding instead of alpha and fall to 0, so they pass only while the minimum is
// 0.
UINT CDeviceEnumeration::AlphaChannelBits(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_A8R3G3B2: return 8;
    case D3DFMT_A1R5G5B5: return 1;
    case D3DFMT_A4R4G4B4: return 4;
    case D3DFMT_A2B10G10R10: case D3DFMT_A2R10G10B10: return 2;
    default: return 0;
  }
}

// Counts depth bits alone: D24S8 gives 24, not the 32 it occupies.
UINT CDeviceEnumeration::DepthBits(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D16: return 16;
    case D3DFMT_D15S1: return 15;
    case D3DFMT_D24X8: case D3DFMT_D24S8: case D3DFMT_D24X4S4: return 24;
    case D3DFMT_D32: return 32;
    default: return 0;
  }
}

UINT CDeviceEnumeration::StencilBits(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_D15S1: return 1;
    case D3DFMT_D24S8: return 8;
    case D3DFMT_D24X4S4: return 4;
    default: return 0;
  }
}

// The first differing field decides, in the order width, height, format, refresh rate. At 800x600,
// X8R8G8B8 (22) at 75 Hz sorts before R5G6B5 (23) at 60 Hz, because format is compared before the
// rate.
int CDeviceEnumeration::CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
  if (a.Width != b.Width) return a.Width < b.Width ? -1 : 1;
  if (a.Height != b.Height) return a.Height < b.Height ? -1 : 1;
  if (a.Format != b.Format) return static_cast<int32_t>(a.Format) < static_cast<int32_t>(b.Format) ? -1 : 1;
  if (a.RefreshRate != b.RefreshRate) return a.RefreshRate < b.RefreshRate ? -1 : 1;
  return 0;
}

// S_OK does not promise a usable adapter, since adapters without device types are left out and the
// list may be empty.
HRESULT CDeviceEnumeration::Enumerate() {
  CGrowArray adapterFormats(FALSE, sizeof(D3DFORMAT));
  if (!d3d) return E_FAIL;
  // A second run replaces the tree (settings pointing into the old one must be chosen again).
  FreeTree();

  adapters = NewPointerArray();
  if (!adapters) return E_OUTOFMEMORY;
  allowedAdapterFormats = NewValueArray(sizeof(D3DFORMAT));
  if (!allowedAdapterFormats) return E_OUTOFMEMORY;
  for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10}) {
    HRESULT hr = allowedAdapterFormats->Add(&format);
    if (FAILED(hr)) return hr;
  }

  const UINT adapterCount = d3d->GetAdapterCount();
  for (UINT ordinal = 0; ordinal < adapterCount; ++ordinal) {
    AdapterEntry* entry = new (std::nothrow) AdapterEntry{};
    if (!entry) return E_OUTOFMEMORY;
    entry->displayModes = NewValueArray(sizeof(D3DDISPLAYMODE));
    entry->deviceTypes = NewPointerArray();
    if (!entry->displayModes || !entry->deviceTypes) {
      DeleteAdapter(entry);
      return E_OUTOFMEMORY;
    }
    entry->adapterOrdinal = ordinal;
    d3d->GetAdapterIdentifier(ordinal, 0, &entry->identifier);

    // The scratch list is shared by all adapters, so formats of the previous one must go or they
    // would be tried on this one.
    adapterFormats.RemoveAll();
    for (UINT f = 0; f < allowedAdapterFormats->Count(); ++f) {
      D3DFORMAT format = ValueAt<D3DFORMAT>(allowedAdapterFormats, f);
      const UINT modeCount = d3d->GetAdapterModeCount(ordinal, format);
      for (UINT m = 0; m < modeCount; ++m) {
        D3DDISPLAYMODE mode{};
        d3d->EnumAdapterModes(ordinal, format, m, &mode);
        if (mode.Width < minFullscreenWidth || mode.Height < minFullscreenHeight ||
            ColorChannelBits(mode.Format) < minColorChannelBits)
          continue;
        entry->displayModes->Add(&mode);
        // Three X8R8G8B8 modes at 60, 75 and 85 Hz give three mode records but one format, which
        // keeps combos from being repeated. A format whose modes were all filtered out never gets
        // here and produces no combos.
        if (!adapterFormats.Contains(&mode.Format)) adapterFormats.Add(&mode.Format);
      }
    }

    // Sort the 16-byte records in place through a copy; the array has no sort of its own.
    const UINT modeCount = entry->displayModes->Count();
    // The test also keeps GetAt(0) away from an empty array.
    if (modeCount > 1) {
      auto* modes = static_cast<D3DDISPLAYMODE*>(entry->displayModes->GetAt(0));
      std::vector<D3DDISPLAYMODE> sorted(modes, modes + modeCount);
      std::stable_sort(sorted.begin(), sorted.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
        return CompareDisplayModes(a, b) < 0;
      });
      std::copy(sorted.begin(), sorted.end(), modes);
    }

    // The entry is not in the tree yet, so FreeTree could not reach it; until Add succeeds it has
    // to be deleted here.
    HRESULT hr = EnumerateDeviceTypes(entry, &adapterFormats);
    if (FAILED(hr)) {
      DeleteAdapter(entry);
      return hr;
    }
    if (entry->deviceTypes->Count() == 0 || FAILED(adapters->Add(entry))) DeleteAdapter(entry);
  }
  return S_OK;
}

// The order HAL, SW, REF becomes the order of the entries in the tree. A device type that is
// unavailable is skipped, while running out of memory ends the whole enumeration.
HRESULT CDeviceEnumeration::EnumerateDeviceTypes(AdapterEntry* adapter, CGrowArray* adapterFormats) {
  for (D3DDEVTYPE devType : {D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF}) {
    DeviceTypeEntry* entry = new (std::nothrow) DeviceTypeEntry{};
    if (!entry) return E_OUTOFMEMORY;
    entry->combos = NewPointerArray();
    if (!entry->combos) {
      DeleteDeviceType(entry);
      return E_OUTOFMEMORY;
    }
    entry->adapterOrdinal = adapter->adapterOrdinal;
    entry->devType = devType;
    // The caps must be read before EnumerateCombos, which uses them to choose vertex processing
    // types and present intervals.
    if (FAILED(d3d->GetDeviceCaps(adapter->adapterOrdinal, devType, &entry->caps))) {
      DeleteDeviceType(entry);
      continue;
    }
    HRESULT hr = EnumerateCombos(entry, adapterFormats);
    if (FAILED(hr)) {
      DeleteDeviceType(entry);
      return hr;
    }
    if (entry->combos->Count() == 0 || FAILED(adapter->deviceTypes->Add(entry))) DeleteDeviceType(entry);
  }
  return S_OK;
}

// Each adapter format is tried with six back buffer formats, full-screen and windowed, so two
// adapter formats give at most 24 combos.
HRESULT CDeviceEnumeration::EnumerateCombos(DeviceTypeEntry* deviceType, CGrowArray* adapterFormats) {
  static const D3DFORMAT kBackBufferFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                                 D3DFMT_R5G6B5,   D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
  for (UINT a = 0; a < adapterFormats->Count(); ++a) {
    const D3DFORMAT adapterFormat = ValueAt<D3DFORMAT>(adapterFormats, a);
    for (D3DFORMAT backBufferFormat : kBackBufferFormats) {
      // A minimum of 1 alpha bit leaves A8R8G8B8, A2R10G10B10 and A1R5G5B5.
      if (AlphaChannelBits(backBufferFormat) < minAlphaChannelBits) continue;
      for (bool isWindowed : {false, true}) {
        // Setting both requirements rules out both modes, leaving no combos.
        if (!isWindowed && requiresWindowed) continue;
        if (isWindowed && requiresFullscreen) continue;
        if (FAILED(d3d->CheckDeviceType(deviceType->adapterOrdinal, deviceType->devType, adapterFormat,
                                        backBufferFormat, isWindowed ? TRUE : FALSE)))
          continue;

        FormatCombo* combo = new (std::nothrow) FormatCombo{};
        if (!combo) return E_OUTOFMEMORY;
        combo->depthStencilFormats = NewValueArray(sizeof(D3DFORMAT));
        combo->multisampleTypes = NewValueArray(sizeof(D3DMULTISAMPLE_TYPE));
        combo->multisampleQualities = NewValueArray(sizeof(DWORD));
        combo->conflicts = NewValueArray(sizeof(DepthMsConflict));
        combo->vertexProcessingTypes = NewValueArray(sizeof(VertexProcessingType));
        combo->presentIntervals = NewValueArray(sizeof(UINT));
        if (!combo->depthStencilFormats || !combo->multisampleTypes || !combo->multisampleQualities ||
            !combo->conflicts || !combo->vertexProcessingTypes || !combo->presentIntervals) {
          DeleteCombo(combo);
          return E_OUTOFMEMORY;
        }
        combo->adapterOrdinal = deviceType->adapterOrdinal;
        combo->devType = deviceType->devType;
        combo->adapterFormat = adapterFormat;
        combo->backBufferFormat = backBufferFormat;
        combo->isWindowed = isWindowed;

        // An empty depth list rejects the combo only when a depth buffer is wanted; otherwise the
        // list simply stays empty.
        if (usesDepthBuffer) {
          BuildDepthStencilFormats(combo);
          if (combo->depthStencilFormats->Count() == 0) {
            DeleteCombo(combo);
            continue;
          }
        }
        BuildMultisampleTypes(combo);
        if (combo->multisampleTypes->Count() == 0) {
          DeleteCombo(combo);
          continue;
        }
        // Has to follow the depth and multisample steps, because it pairs up the entries of both
        // lists.
        BuildConflicts(combo);
        BuildVertexProcessingTypes(deviceType, combo);
        // Empty when confirmDevice turned down every kind it was offered.
        if (combo->vertexProcessingTypes->Count() == 0) {
          DeleteCombo(combo);
          continue;
        }
        BuildPresentIntervals(deviceType, combo);
        if (FAILED(deviceType->combos->Add(combo))) DeleteCombo(combo);
      }
    }
  }
  return S_OK;
}

// A format must first be usable as a depth-stencil surface under this adapter format, then also
// match the back buffer format. With a stencil minimum of 4, only D24S8 and D24X4S4 get as far as
// these checks.
void CDeviceEnumeration::BuildDepthStencilFormats(FormatCombo* combo) {
  for (D3DFORMAT format : {D3DFMT_D16, D3DFMT_D15S1, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32}) {
    if (DepthBits(format) < minDepthBits || StencilBits(format) < minStencilBits) continue;
    if (FAILED(d3d->CheckDeviceFormat(combo->adapterOrdinal, combo->devType, combo->adapterFormat,
                                      D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format)))
      continue;
    if (FAILED(d3d->CheckDepthStencilMatch(combo->adapterOrdinal, combo->devType, combo->adapterFormat,
                                           combo->backBufferFormat, format)))
      continue;
    combo->depthStencilFormats->Add(&format);
  }
}

// Type 0 means no multisampling, 1 is the nonmaskable type and 2 to 16 are sample counts. The two
// arrays run in parallel: the entry at an index in multisampleQualities is the number of quality
// levels for the type at the same index.
void CDeviceEnumeration::BuildMultisampleTypes(FormatCombo* combo) {
  for (int t = 0; t <= 16; ++t) {
    D3DMULTISAMPLE_TYPE type = static_cast<D3DMULTISAMPLE_TYPE>(t);
    DWORD qualities = 0;
    if (FAILED(d3d->CheckDeviceMultiSampleType(combo->adapterOrdinal, combo->devType, combo->backBufferFormat,
                                               combo->isWindowed ? TRUE : FALSE, type, &qualities)))
      continue;
    combo->multisampleTypes->Add(&type);
    combo->multisampleQualities->Add(&qualities);
  }
}

// The multisample list was tested against the back buffer format only, so each type is tested
// again with each depth format and the refused pairs are recorded. Two depth formats and three
// types mean six queries.
void CDeviceEnumeration::BuildConflicts(FormatCombo* combo) {
  for (UINT d = 0; d < combo->depthStencilFormats->Count(); ++d) {
    const D3DFORMAT format = ValueAt<D3DFORMAT>(combo->depthStencilFormats, d);
    for (UINT m = 0; m < combo->multisampleTypes->Count(); ++m) {
      const D3DMULTISAMPLE_TYPE type = ValueAt<D3DMULTISAMPLE_TYPE>(combo->multisampleTypes, m);
      if (FAILED(d3d->CheckDeviceMultiSampleType(combo->adapterOrdinal, combo->devType, format,
                                                 combo->isWindowed ? TRUE : FALSE, type, nullptr))) {
        DepthMsConflict conflict{format, type};
        combo->conflicts->Add(&conflict);
      }
    }
  }
}

void CDeviceEnumeration::BuildVertexProcessingTypes(DeviceTypeEntry* deviceType, FormatCombo* combo) {
  // Without a callback every kind is accepted; with one, it can veto a kind for these caps and
  // this back buffer format.
  auto accepted = [&](VertexProcessingType kind) {
    return confirmDevice == nullptr || confirmDevice(&deviceType->caps, kind, combo->backBufferFormat);
  };
  auto append = [&](VertexProcessingType kind) { combo->vertexProcessingTypes->Add(&kind); };
  const DWORD devCaps = deviceType->caps.DevCaps;
  // Kinds are appended from pure hardware down to software. Without hardware transform and
  // lighting, only software is offered.
  if (devCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
    if ((devCaps & D3DDEVCAPS_PUREDEVICE) && accepted(PURE_HARDWARE_VP)) append(PURE_HARDWARE_VP);
    if (accepted(HARDWARE_VP)) append(HARDWARE_VP);
    if (usesMixedVP && accepted(MIXED_VP)) append(MIXED_VP);
  }
  if (accepted(SOFTWARE_VP)) append(SOFTWARE_VP);
}

void CDeviceEnumeration::BuildPresentIntervals(DeviceTypeEntry* deviceType, FormatCombo* combo) {
  static const UINT kIntervals[] = {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT,
                                    D3DPRESENT_INTERVAL_ONE,       D3DPRESENT_INTERVAL_TWO,
                                    D3DPRESENT_INTERVAL_THREE,     D3DPRESENT_INTERVAL_FOUR};
  for (UINT interval : kIntervals) {
    // A window is offered no interval longer than one refresh.
    if (combo->isWindowed && (interval == D3DPRESENT_INTERVAL_TWO || interval == D3DPRESENT_INTERVAL_THREE ||
                              interval == D3DPRESENT_INTERVAL_FOUR))
      continue;
    // The default interval is 0 and has no caps bit to test, so it is let through explicitly. A
    // windowed combo whose caps report IMMEDIATE, ONE and TWO gets IMMEDIATE, DEFAULT and ONE.
    if (interval == D3DPRESENT_INTERVAL_DEFAULT || (deviceType->caps.PresentationIntervals & interval))
      combo->presentIntervals->Add(&interval);
  }
}
