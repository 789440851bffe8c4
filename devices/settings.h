// The device configuration in use: a windowed half, a fullscreen half and which one is current.
// A plain value record; its pointers lead into the enumeration tree and are owned there.
#pragma once

#include "d3d9.h"
#include "enumeration.h"

// Keeps two complete configurations side by side, and isWindowed decides which one the accessors
// read or write. Flipping the flag switches configuration without losing the other half's choices.
// Each writer stores one field and checks nothing against the rest, so the caller must keep
// adapter, device type and combination consistent. There is no constructor: whoever creates a
// record has to zero or fill it before reading it.
struct DeviceSettings {
  bool isWindowed;

  AdapterEntry* windowedAdapter;
  DeviceTypeEntry* windowedDeviceType;
  // Must be null or point into a live tree, because the readers test it against null before
  // following it. Rebuilding the tree leaves this pointer and the two above dangling.
  FormatCombo* windowedCombo;
  D3DDISPLAYMODE windowedDisplayMode;
  D3DFORMAT windowedDepthStencilFormat;
  D3DMULTISAMPLE_TYPE windowedMultisampleType;
  UINT windowedMultisampleQuality;
  VertexProcessingType windowedVertexProcessing;
  UINT windowedPresentInterval;

  AdapterEntry* fullscreenAdapter;
  DeviceTypeEntry* fullscreenDeviceType;
  FormatCombo* fullscreenCombo;
  D3DDISPLAYMODE fullscreenDisplayMode;
  D3DFORMAT fullscreenDepthStencilFormat;
  D3DMULTISAMPLE_TYPE fullscreenMultisampleType;
  UINT fullscreenMultisampleQuality;
  VertexProcessingType fullscreenVertexProcessing;
  UINT fullscreenPresentInterval;

  // Readers of the current half.
  AdapterEntry* CurrentAdapter() const { return isWindowed ? windowedAdapter : fullscreenAdapter; }
  DeviceTypeEntry* CurrentDeviceType() const { return isWindowed ? windowedDeviceType : fullscreenDeviceType; }
  FormatCombo* CurrentCombo() const { return isWindowed ? windowedCombo : fullscreenCombo; }
  // A half that was never filled has no combination: these then answer 0 values.
  UINT AdapterOrdinal() const { return CurrentCombo() ? CurrentCombo()->adapterOrdinal : 0; }
  // Taken from the combination, not from the stored device type, so after SetDeviceType it keeps
  // giving the old kind until SetCombo runs.
  D3DDEVTYPE DevType() const { return CurrentCombo() ? CurrentCombo()->devType : static_cast<D3DDEVTYPE>(0); }
  D3DFORMAT BackBufferFormat() const { return CurrentCombo() ? CurrentCombo()->backBufferFormat : D3DFMT_UNKNOWN; }
  // Returns a copy; to change the mode, write windowedDisplayMode or fullscreenDisplayMode
  // directly.
  D3DDISPLAYMODE DisplayMode() const { return isWindowed ? windowedDisplayMode : fullscreenDisplayMode; }
  D3DFORMAT DepthStencilFormat() const {
    return isWindowed ? windowedDepthStencilFormat : fullscreenDepthStencilFormat;
  }
  D3DMULTISAMPLE_TYPE MultisampleType() const {
    return isWindowed ? windowedMultisampleType : fullscreenMultisampleType;
  }
  UINT MultisampleQuality() const { return isWindowed ? windowedMultisampleQuality : fullscreenMultisampleQuality; }
  VertexProcessingType VertexProcessing() const {
    return isWindowed ? windowedVertexProcessing : fullscreenVertexProcessing;
  }
  UINT PresentInterval() const { return isWindowed ? windowedPresentInterval : fullscreenPresentInterval; }

  // Writers of the current half.
  void SetAdapter(AdapterEntry* adapter) { (isWindowed ? windowedAdapter : fullscreenAdapter) = adapter; }
  // Both branches are lvalues of one type, so the conditional itself can be assigned to.
  void SetDeviceType(DeviceTypeEntry* deviceType) {
    (isWindowed ? windowedDeviceType : fullscreenDeviceType) = deviceType;
  }
  // Also changes what AdapterOrdinal, DevType and BackBufferFormat answer, as these read through
  // the combination.
  void SetCombo(FormatCombo* combo) { (isWindowed ? windowedCombo : fullscreenCombo) = combo; }
  void SetDepthStencilFormat(D3DFORMAT format) {
    (isWindowed ? windowedDepthStencilFormat : fullscreenDepthStencilFormat) = format;
  }
  void SetMultisampleType(D3DMULTISAMPLE_TYPE type) {
    (isWindowed ? windowedMultisampleType : fullscreenMultisampleType) = type;
  }
  void SetMultisampleQuality(UINT quality) {
    (isWindowed ? windowedMultisampleQuality : fullscreenMultisampleQuality) = quality;
  }
  void SetVertexProcessing(VertexProcessingType kind) {
    (isWindowed ? windowedVertexProcessing : fullscreenVertexProcessing) = kind;
  }
  void SetPresentInterval(UINT interval) {
    (isWindowed ? windowedPresentInterval : fullscreenPresentInterval) = interval;
  }
};
