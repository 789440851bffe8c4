// The start-up choice of the device settings from the enumeration.
#include "shell.h"

// Runs both searches even when the first succeeds, so that both halves of the settings are filled
// for a later toggle. Each successful search sets isWindowed to its own mode, and the windowed one
// runs last. With both found and startFullscreen false, the program therefore starts in a window.
HRESULT CAppShell::ChooseInitialSettings() {
  const bool foundFullscreen = FindBestFullscreenMode(false, false);
  const bool foundWindowed = FindBestWindowedMode(false, false);
  if (startFullscreen && foundFullscreen) settings.isWindowed = false;
  if (!foundWindowed && foundFullscreen) settings.isWindowed = false;
  if (!foundFullscreen && !foundWindowed) return NoCompatibleDevices;
  return S_OK;
}

// Walks adapters, device types and combinations for the best windowed choice. The first usable
// combination is kept, a HAL one replaces a non-HAL one, and a HAL one whose back buffer format
// equals the adapter format ends the search. On false the settings are untouched. Setting both
// flags rejects every device type, since none is HAL and REF at once.
bool CAppShell::FindBestWindowedMode(bool requireHAL, bool requireREF) {
  if (!direct3d || !enumeration.adapters) return false;
  D3DDISPLAYMODE desktop{};
  direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);

  AdapterEntry* bestAdapter = nullptr;
  DeviceTypeEntry* bestDeviceType = nullptr;
  FormatCombo* bestCombo = nullptr;
  const CGrowArray* adapters = enumeration.adapters;
  bool done = false;
  for (UINT a = 0; a < adapters->Count() && !done; ++a) {
    AdapterEntry* adapter = AdapterAt(adapters, a);
    for (UINT d = 0; d < adapter->deviceTypes->Count() && !done; ++d) {
      DeviceTypeEntry* deviceType = DeviceTypeAt(adapter->deviceTypes, d);
      if (requireHAL && deviceType->devType != D3DDEVTYPE_HAL) continue;
      if (requireREF && deviceType->devType != D3DDEVTYPE_REF) continue;
      for (UINT c = 0; c < deviceType->combos->Count(); ++c) {
        FormatCombo* combo = ComboAt(deviceType->combos, c);
        // A windowed device shares the screen with the desktop, so the combination must use the
        // desktop's current format.
        if (!combo->isWindowed || combo->adapterFormat != desktop.Format) continue;
        const bool hal = combo->devType == D3DDEVTYPE_HAL;
        const bool matching = combo->backBufferFormat == combo->adapterFormat;
        // Suppose the list holds REF, then HAL with differing formats, then HAL with equal
        // formats. The first is taken because nothing is held yet, the second because it is HAL,
        // and the third because it matches. A second HAL entry with differing formats would not
        // replace the first.
        if (!bestCombo || (bestCombo->devType != D3DDEVTYPE_HAL && hal) || (hal && matching)) {
          bestAdapter = adapter;
          bestDeviceType = deviceType;
          bestCombo = combo;
          if (hal && matching) {
            // The break leaves just the combination loop; done stops the two outer loops.
            done = true;
            break;
          }
        }
      }
    }
  }
  if (!bestCombo) return false;

  settings.windowedAdapter = bestAdapter;
  settings.windowedDeviceType = bestDeviceType;
  settings.windowedCombo = bestCombo;
  // InitDevice relies on this side effect: after a successful reference search, its second pass
  // reads the windowed half.
  settings.isWindowed = true;
  settings.windowedDisplayMode = desktop;
  // The first entry of each list is the default, so the chosen combination's lists must not be
  // empty. The depth format keeps its old value when no depth buffer is used.
  if (enumeration.usesDepthBuffer)
    settings.windowedDepthStencilFormat = ValueAt<D3DFORMAT>(bestCombo->depthStencilFormats, 0);
  settings.windowedMultisampleType = ValueAt<D3DMULTISAMPLE_TYPE>(bestCombo->multisampleTypes, 0);
  settings.windowedMultisampleQuality = 0;
  settings.windowedVertexProcessing = ValueAt<VertexProcessingType>(bestCombo->vertexProcessingTypes, 0);
  settings.windowedPresentInterval = ValueAt<UINT>(bestCombo->presentIntervals, 0);
  return true;
}

// Searches like the windowed version, but compares formats with each adapter's own desktop and
// then also has to pick a display mode. On false the settings are untouched.
bool CAppShell::FindBestFullscreenMode(bool requireHAL, bool requireREF) {
  if (!direct3d || !enumeration.adapters) return false;
  D3DDISPLAYMODE bestDesktop{};
  AdapterEntry* bestAdapter = nullptr;
  DeviceTypeEntry* bestDeviceType = nullptr;
  FormatCombo* bestCombo = nullptr;
  const CGrowArray* adapters = enumeration.adapters;
  bool done = false;
  for (UINT a = 0; a < adapters->Count() && !done; ++a) {
    AdapterEntry* adapter = AdapterAt(adapters, a);
    D3DDISPLAYMODE desktop{};
    direct3d->GetAdapterDisplayMode(adapter->adapterOrdinal, &desktop);
    for (UINT d = 0; d < adapter->deviceTypes->Count() && !done; ++d) {
      DeviceTypeEntry* deviceType = DeviceTypeAt(adapter->deviceTypes, d);
      if (requireHAL && deviceType->devType != D3DDEVTYPE_HAL) continue;
      if (requireREF && deviceType->devType != D3DDEVTYPE_REF) continue;
      for (UINT c = 0; c < deviceType->combos->Count(); ++c) {
        FormatCombo* combo = ComboAt(deviceType->combos, c);
        if (combo->isWindowed) continue;
        const bool hal = deviceType->devType == D3DDEVTYPE_HAL;
        const bool desktopFormat = combo->adapterFormat == desktop.Format;
        const bool matching = combo->backBufferFormat == combo->adapterFormat;
        // Ranks by HAL first, then by the desktop's format, then by equal back buffer and adapter
        // formats. On an X8R8G8B8 desktop, a HAL entry in R5G6B5 gives way to a HAL entry in
        // X8R8G8B8, and that one gives way to an X8R8G8B8 entry whose back buffer format is the
        // same.
        if (!bestCombo || (bestCombo->devType != D3DDEVTYPE_HAL && hal) ||
            (hal && desktopFormat && bestCombo->adapterFormat != desktop.Format) ||
            (hal && desktopFormat && matching)) {
          bestAdapter = adapter;
          bestDeviceType = deviceType;
          bestCombo = combo;
          // Kept with the choice, because desktop is overwritten for the next adapter and the mode
          // search below needs the one belonging to bestAdapter.
          bestDesktop = desktop;
          if (hal && desktopFormat && matching) {
            done = true;
            break;
          }
        }
      }
    }
  }
  if (!bestCombo) return false;

  // The display mode: the desktop's width, height and refresh rate when the adapter lists it in
  // the chosen format. Otherwise the closest candidate, ranked (best first):
  //   1. the desktop's width and height at a higher refresh rate (the lowest such rate),
  //   2. the desktop's width and height at a lower refresh rate (the highest such rate),
  //   3. the desktop's width with another height (the first such mode),
  //   4. the first (smallest) mode of the format.
  // With no mode of the format at all (the enumeration never builds such a combination) the
  // desktop mode itself is used with the combination's format.
  const CGrowArray* modes = bestAdapter->displayModes;
  const D3DDISPLAYMODE* exact = nullptr;
  const D3DDISPLAYMODE* higherRate = nullptr;
  const D3DDISPLAYMODE* lowerRate = nullptr;
  const D3DDISPLAYMODE* sameWidth = nullptr;
  const D3DDISPLAYMODE* first = nullptr;
  // One pass collects a candidate for each rank and relies on the list being in ascending order.
  // For a 1920 by 1080 desktop at 60 Hz and listed rates of 50, 59, 75 and 85, lowerRate ends at
  // 59 and higherRate at 75, so 75 is chosen.
  for (UINT m = 0; m < modes->Count(); ++m) {
    const auto* mode = static_cast<const D3DDISPLAYMODE*>(modes->GetAt(m));
    if (mode->Format != bestCombo->adapterFormat) continue;
    if (!first) first = mode;
    if (mode->Width == bestDesktop.Width && mode->Height == bestDesktop.Height) {
      if (mode->RefreshRate == bestDesktop.RefreshRate) {
        exact = mode;
        // Nothing outranks an exact match, so the rest of the list need not be read.
        break;
      }
      if (mode->RefreshRate > bestDesktop.RefreshRate) {
        if (!higherRate) higherRate = mode;  // ascending: the first is the lowest higher rate
      } else {
        lowerRate = mode;  // ascending: the last is the highest lower rate
      }
    } else if (mode->Width == bestDesktop.Width && !sameWidth) {
      sameWidth = mode;
    }
  }
  const D3DDISPLAYMODE* chosen = exact    ? exact
                                 : higherRate ? higherRate
                                 : lowerRate  ? lowerRate
                                 : sameWidth  ? sameWidth
                                              : first;
  // Prepared for the case where chosen is null. Otherwise the whole mode is overwritten, and its
  // format is right already because the loop skipped other formats.
  D3DDISPLAYMODE fullscreenMode = bestDesktop;
  fullscreenMode.Format = bestCombo->adapterFormat;
  if (chosen) fullscreenMode = *chosen;

  settings.fullscreenAdapter = bestAdapter;
  settings.fullscreenDeviceType = bestDeviceType;
  settings.fullscreenCombo = bestCombo;
  settings.isWindowed = false;
  settings.fullscreenDisplayMode = fullscreenMode;
  if (enumeration.usesDepthBuffer)
    settings.fullscreenDepthStencilFormat = ValueAt<D3DFORMAT>(bestCombo->depthStencilFormats, 0);
  settings.fullscreenMultisampleType = ValueAt<D3DMULTISAMPLE_TYPE>(bestCombo->multisampleTypes, 0);
  settings.fullscreenMultisampleQuality = 0;
  settings.fullscreenVertexProcessing = ValueAt<VertexProcessingType>(bestCombo->vertexProcessingTypes, 0);
  // Unlike the windowed search, this takes the default interval and not the first entry of the
  // combination's list.
  settings.fullscreenPresentInterval = D3DPRESENT_INTERVAL_DEFAULT;
  return true;
}
