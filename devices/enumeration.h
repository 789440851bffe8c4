// The tree of usable adapters, modes, device types and format combinations.
#pragma once

#include "d3d9.h"
#include "growarray.h"

enum VertexProcessingType : int32_t {
  SOFTWARE_VP = 0,
  MIXED_VP = 1,
  HARDWARE_VP = 2,
  PURE_HARDWARE_VP = 3,
};

// The device-creation behaviour flags a vertex-processing kind stands for (0 for other values).
DWORD BehaviourFlagsOf(VertexProcessingType kind);

// A depth/stencil format that cannot be used with a multisample type.
struct DepthMsConflict {
  D3DFORMAT depthStencilFormat;
  D3DMULTISAMPLE_TYPE multisampleType;
};

// One usable adapter format, back-buffer format and windowed flag on one device type.
struct FormatCombo {
  UINT adapterOrdinal;
  D3DDEVTYPE devType;
  D3DFORMAT adapterFormat;
  D3DFORMAT backBufferFormat;
  bool isWindowed;
  CGrowArray* depthStencilFormats;    // D3DFORMAT values, in the order tried
  CGrowArray* multisampleTypes;       // D3DMULTISAMPLE_TYPE values, ascending
  CGrowArray* multisampleQualities;   // UINT quality-level counts, by the type's index
  CGrowArray* conflicts;              // DepthMsConflict values
  CGrowArray* vertexProcessingTypes;  // VertexProcessingType values, best first
  CGrowArray* presentIntervals;       // UINT present-interval values, in the order tried
};

struct DeviceTypeEntry {
  UINT adapterOrdinal;
  D3DDEVTYPE devType;
  D3DCAPS9 caps;
  CGrowArray* combos;  // FormatCombo pointers, owned
};

struct AdapterEntry {
  UINT adapterOrdinal;
  D3DADAPTER_IDENTIFIER9 identifier;
  CGrowArray* displayModes;  // D3DDISPLAYMODE values, sorted by CompareDisplayModes
  CGrowArray* deviceTypes;   // DeviceTypeEntry pointers, owned
};

// Asked for each vertex-processing kind of each combination; true accepts the kind.
typedef bool (*ConfirmDeviceCallback)(D3DCAPS9* caps, VertexProcessingType vertexProcessing,
                                      D3DFORMAT backBufferFormat);

class CDeviceEnumeration {
 public:
  CDeviceEnumeration();
  ~CDeviceEnumeration();
  CDeviceEnumeration(const CDeviceEnumeration&) = delete;
  CDeviceEnumeration& operator=(const CDeviceEnumeration&) = delete;

  // Builds the tree (a second call replaces the first tree). E_FAIL without a Direct3D object,
  // E_OUTOFMEMORY when a record or array cannot be made; S_OK also when nothing qualifies.
  HRESULT Enumerate();

  static UINT ColorChannelBits(D3DFORMAT format);
  static UINT AlphaChannelBits(D3DFORMAT format);
  static UINT DepthBits(D3DFORMAT format);
  static UINT StencilBits(D3DFORMAT format);
  // Ascending by width, height, format, refresh rate: -1, 0 or 1.
  static int CompareDisplayModes(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b);

  IDirect3D9* d3d;                    // not owned
  CGrowArray* adapters;               // AdapterEntry pointers, owned
  ConfirmDeviceCallback confirmDevice;
  UINT minFullscreenWidth;
  UINT minFullscreenHeight;
  UINT minColorChannelBits;
  UINT minAlphaChannelBits;
  UINT minDepthBits;
  UINT minStencilBits;
  bool usesDepthBuffer;
  bool usesMixedVP;
  bool requiresWindowed;
  bool requiresFullscreen;
  CGrowArray* allowedAdapterFormats;  // D3DFORMAT values, owned

 private:
  void FreeTree();
  HRESULT EnumerateDeviceTypes(AdapterEntry* adapter, CGrowArray* adapterFormats);
  HRESULT EnumerateCombos(DeviceTypeEntry* deviceType, CGrowArray* adapterFormats);
  void BuildDepthStencilFormats(FormatCombo* combo);
  void BuildMultisampleTypes(FormatCombo* combo);
  void BuildConflicts(FormatCombo* combo);
  void BuildVertexProcessingTypes(DeviceTypeEntry* deviceType, FormatCombo* combo);
  void BuildPresentIntervals(DeviceTypeEntry* deviceType, FormatCombo* combo);
};

// Typed reads of the tree's arrays.
inline AdapterEntry* AdapterAt(const CGrowArray* a, UINT i) { return static_cast<AdapterEntry*>(a->GetAt(i)); }
inline DeviceTypeEntry* DeviceTypeAt(const CGrowArray* a, UINT i) {
  return static_cast<DeviceTypeEntry*>(a->GetAt(i));
}
inline FormatCombo* ComboAt(const CGrowArray* a, UINT i) { return static_cast<FormatCombo*>(a->GetAt(i)); }
template <class T>
inline T ValueAt(const CGrowArray* a, UINT i) {
  return *static_cast<const T*>(a->GetAt(i));
}
