/*
 * Builds the capability tables of the device types and answers format questions from them. The
 * reference profile is written out by hand; the OpenGL profile is derived from it, and a test's
 * profile is a copy of it with other caps. FindProfile picks the profile for a device type, and
 * for HAL it follows a process-wide mode that the two testing functions switch. The Check methods
 * search the chosen profile's format lists and change nothing. Caps bits and lists are filled
 * separately, so a change to one must be carried over to the other by hand.
 */
#include "caps.h"

#include <algorithm>
#include <cfloat>
#include <memory>

#include "d3d9/gl/gl.h"
#include "formats.h"

namespace d3d9 {
namespace {

// A linear search, so the order of entries in a profile's lists has no effect on the answers.
bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

DeviceProfile MakeReference() {
  DeviceProfile p;
  D3DCAPS9& c = p.caps;
  c.DeviceType = D3DDEVTYPE_REF;
  c.Caps = 0;
  // D3DCAPS2_CANAUTOGENMIPMAP is left out, in agreement with CheckDeviceFormat, which answers
  // D3DOK_NOAUTOGEN when generation is asked for.
  c.Caps2 = D3DCAPS2_DYNAMICTEXTURES;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM |
            D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
              D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
              D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
              D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX |
              D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                        D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE |
                        D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                        D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                        D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                        D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                        D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING | D3DPMISCCAPS_FOGVERTEXCLAMPED;
  c.RasterCaps = D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                 D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ZFOG |
                 D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                 D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xff;  // every comparison
  c.SrcBlendCaps = c.DestBlendCaps = 0x3fff;  // ZERO .. BLENDFACTOR
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
  // The POW2 and SQUAREONLY bits are restrictions, not abilities: leaving them out tells
  // applications that textures of any width and height within the maxima are accepted.
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA |
                  D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP |
                  D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP;
  // One set of bits serves flat, cube and volume textures. It has no anisotropic bits, which is
  // why MaxAnisotropy below is 1; raising one without the other would contradict it.
  c.TextureFilterCaps = c.CubeTextureFilterCaps = c.VolumeTextureFilterCaps =
      D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
      D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.TextureAddressCaps = c.VolumeTextureAddressCaps =
      D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
      D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND |
               D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c.MaxTextureWidth = c.MaxTextureHeight = 4096;
  c.MaxVolumeExtent = 2048;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 4096;
  c.MaxAnisotropy = 1;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -32768.0f;
  c.GuardBandRight = c.GuardBandBottom = 32768.0f;
  c.ExtentsAdjust = 0.0f;
  c.StencilCaps = 0x1ff;  // every operation, two-sided
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  // Every operation but the two bump-mapping ones and PREMODULATE, which neither device does.
  c.TextureOpCaps = 0x03ffffff & ~DWORD(D3DTEXOPCAPS_PREMODULATE | D3DTEXOPCAPS_BUMPENVMAP |
                                        D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 |
                           D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS |
                           D3DVTXPCAPS_LOCALVIEWER;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 6;
  // One matrix and a highest index of 0 leave the plain world transform: no blending between
  // matrices and no indexed blending.
  c.MaxVertexBlendMatrices = 1;
  c.MaxVertexBlendMatrixIndex = 0;
  c.MaxPointSize = 64.0f;
  c.MaxPrimitiveCount = 0x00ffffff;
  c.MaxVertexIndex = 0x00ffffff;
  c.MaxStreams = 16;
  c.MaxStreamStride = 508;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.PixelShader1xMaxValue = FLT_MAX;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  c.MaxNpatchTessellationLevel = 0.0f;
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = 0x3ff;
  // The MRT bits and INDEPENDENTWRITEMASKS in PrimitiveMiscCaps have meaning only while this is
  // above 1.
  c.NumSimultaneousRTs = 4;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  // Filled by position, so the order matters: caps bits, dynamic flow control depth, temporaries,
  // static flow control depth. PS20Caps adds the instruction slots at the end.
  c.VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
  c.PS20Caps = {0x1f, 24, 32, 4, 512};
  c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
  c.MaxVShaderInstructionsExecuted = 65535;
  c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = 32768;
  c.MaxPixelShader30InstructionSlots = 32768;

  p.displayFormats = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  // Each pair is display format, then back buffer format. Alpha is offered only over X8R8G8B8; the
  // 16-bit display pairs with itself alone.
  p.backBuffers = {{D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8},
                   {D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8},
                   {D3DFMT_R5G6B5, D3DFMT_R5G6B5}};
  p.depthFormats = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32};
  // A shader-model-3 part's targets: 16-bit floats blend after the pixel shader and filter,
  // 32-bit floats do neither.
  p.renderTargetFormats = {D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8,    D3DFMT_R5G6B5,  D3DFMT_R32F,
                           D3DFMT_R16F,          D3DFMT_G16R16F,     D3DFMT_A16B16G16R16F,
                           D3DFMT_G32R32F,       D3DFMT_A32B32G32R32F, D3DFMT_G16R16,
                           D3DFMT_A2R10G10B10,   D3DFMT_A2B10G10R10};
  // Must stay a subset of renderTargetFormats: it is consulted only as an extra condition. The
  // three formats missing here are R32F, G32R32F and A32B32G32R32F.
  p.blendableRenderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,    D3DFMT_R5G6B5,
                                    D3DFMT_R16F,     D3DFMT_G16R16F,     D3DFMT_A16B16G16R16F,
                                    D3DFMT_G16R16,   D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10};
  // Has to be filled before the loop below, which derives volumeFormats from it: A8R8G8B8 is
  // carried over, DXT1 is dropped as a block format.
  p.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,     D3DFMT_X1R5G5B5,
                      D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,         D3DFMT_L8,
                      D3DFMT_A8L8,     D3DFMT_DXT1,     D3DFMT_DXT2,       D3DFMT_DXT3,
                      D3DFMT_DXT4,     D3DFMT_DXT5,     D3DFMT_R32F,       D3DFMT_R16F,
                      D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F,
                      D3DFMT_G32R32F,  D3DFMT_G16R16,   D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10};
  p.unfilterableFormats = {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F};
  // sRGB: the 8-bit-per-channel colour formats are read and written through the conversion.
  p.srgbReadFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_L8,   D3DFMT_A8L8, D3DFMT_DXT1,
                       D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4, D3DFMT_DXT5};
  p.srgbWriteFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};
  // Volume textures: the uncompressed colour formats.
  for (D3DFORMAT f : p.textureFormats)
    if (!IsBlockFormat(f)) p.volumeFormats.push_back(f);
  // Both are among the unfilterable formats, which fits VertexTextureFilterCaps offering point
  // sampling only.
  p.vertexTextureFormats = {D3DFMT_R32F, D3DFMT_A32B32G32R32F};
  return p;
}

// Owns the profile a test stood in; empty unless the mode is Fake. Resetting or replacing it frees
// the old profile, so pointers that FindProfile returned for it must not be kept across a testing
// call.
std::unique_ptr<DeviceProfile>& HalOverride() {
  static std::unique_ptr<DeviceProfile> hal;
  return hal;
}

// HAL is the OpenGL device unless a test stood in its own caps or took HAL away.
enum class HalMode { Real, Fake, Hidden };
HalMode& Mode() {
  static HalMode mode = HalMode::Real;
  return mode;
}

// Availability is asked on every call, so HAL can vanish and come back, but the profile is built
// once and keeps its address for the rest of the process. IsRealHal depends on that address.
const DeviceProfile* RealHal() {
  // A context that cannot be made (now) means no HAL.
  if (!gl::QueryLimits().available) return nullptr;
  static std::unique_ptr<DeviceProfile> hal;
  if (!hal) {
    // Built aside and stored only on success: after a failure `hal` stays null, this call reports
    // no HAL, and the next one tries again.
    auto p = std::make_unique<DeviceProfile>();
    if (gl::MakeHalProfile(ReferenceProfile(), p.get())) hal = std::move(p);
  }
  return hal.get();
}

}  // namespace

bool DeviceProfile::IsDisplayFormat(D3DFORMAT f) const { return Contains(displayFormats, f); }
// Matches the exact pair; D3DFMT_UNKNOWN is not resolved here, so CheckDeviceType replaces it
// first.
bool DeviceProfile::IsBackBufferFormat(D3DFORMAT display, D3DFORMAT bb) const {
  return std::find(backBuffers.begin(), backBuffers.end(), std::make_pair(display, bb)) !=
         backBuffers.end();
}
bool DeviceProfile::IsDepth(D3DFORMAT f) const { return Contains(depthFormats, f); }
bool DeviceProfile::IsRenderTarget(D3DFORMAT f) const { return Contains(renderTargetFormats, f); }
bool DeviceProfile::IsTexture(D3DFORMAT f) const { return Contains(textureFormats, f); }

// Windowed R5G6B5 with an unknown back buffer is looked up as R5G6B5 on R5G6B5 and passes. Full
// screen, the unknown format is looked up as it stands and is not available.
HRESULT DeviceProfile::CheckDeviceType(D3DFORMAT display, D3DFORMAT backBuffer,
                                       BOOL windowed) const {
  if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  // A windowed back buffer of "unknown" format takes the display's.
  if (backBuffer == D3DFMT_UNKNOWN && windowed) backBuffer = display;
  return IsBackBufferFormat(display, backBuffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// The order of the tests decides which error the caller sees. D3DOK_NOAUTOGEN is a success code,
// so it may be returned only after every test that can refuse the format.
HRESULT DeviceProfile::CheckDeviceFormat(D3DFORMAT display, DWORD usage, D3DRESOURCETYPE type,
                                         D3DFORMAT format) const {
  if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  // Usages this device cannot honour at all.
  const DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC |
                      D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DMAP | D3DUSAGE_QUERY_LEGACYBUMPMAP |
                      D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_FILTER |
                      D3DUSAGE_QUERY_SRGBWRITE | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING |
                      D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_WRAPANDMIP |
                      D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING;
  // A single bit outside the set refuses the call, for example D3DUSAGE_POINTS. Of the bits inside
  // it, DYNAMIC, WRITEONLY, SOFTWAREPROCESSING and QUERY_WRAPANDMIP have no further influence on
  // the answer.
  if (usage & ~known) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_DMAP | D3DUSAGE_QUERY_LEGACYBUMPMAP)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_SRGBREAD) && !Contains(srgbReadFormats, format)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_SRGBWRITE) && !Contains(srgbWriteFormats, format)) return D3DERR_NOTAVAILABLE;

  // Buffers are settled here by their format; only the image types go on to the format lists.
  switch (type) {
    case D3DRTYPE_VERTEXBUFFER:
      return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
      return format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32 ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_SURFACE:
    case D3DRTYPE_TEXTURE:
    case D3DRTYPE_CUBETEXTURE:
    case D3DRTYPE_VOLUME:
    case D3DRTYPE_VOLUMETEXTURE: break;
    default: return D3DERR_INVALIDCALL;
  }
  bool volume = type == D3DRTYPE_VOLUME || type == D3DRTYPE_VOLUMETEXTURE;

  // Depth formats exist as plain surfaces only: D24S8 passes as a surface and is not available as
  // a texture. The branch always returns, so the query bits further down are not considered for
  // depth.
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (usage & D3DUSAGE_RENDERTARGET) return D3DERR_INVALIDCALL;
    if (type != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
    return IsDepth(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Tested before the plain surface case, which is more lenient: a DXT1 surface passes without the
  // render target usage and is refused with it. A render target texture needs only the target
  // list.
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (volume || !IsRenderTarget(format)) return D3DERR_NOTAVAILABLE;
  } else if (type == D3DRTYPE_SURFACE) {
    // Plain surfaces: anything the device can sample or render into.
    if (!IsTexture(format) && !IsRenderTarget(format)) return D3DERR_NOTAVAILABLE;
  } else if (volume) {
    if (!Contains(volumeFormats, format)) return D3DERR_NOTAVAILABLE;
  } else if (!IsTexture(format)) {
    return D3DERR_NOTAVAILABLE;
  }
  // The query bits narrow a format already accepted above. An R32F texture passes on its own but
  // fails with QUERY_FILTER; R16F passes both.
  if ((usage & D3DUSAGE_QUERY_FILTER) && Contains(unfilterableFormats, format))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) && !Contains(vertexTextureFormats, format))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) &&
      !Contains(blendableRenderTargetFormats, format))
    return D3DERR_NOTAVAILABLE;
  // Mipmaps are never generated by this device: the format is fine, the generation is not.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) return D3DOK_NOAUTOGEN;
  return D3D_OK;
}

// Each format is judged on its own, so R5G6B5 with D24S8 passes although their pixel sizes differ.
HRESULT DeviceProfile::CheckDepthStencilMatch(D3DFORMAT display, D3DFORMAT renderTarget,
                                              D3DFORMAT depth) const {
  if (!IsDisplayFormat(display)) return D3DERR_NOTAVAILABLE;
  if (!IsDepth(depth)) return D3DERR_NOTAVAILABLE;
  if (!IsRenderTarget(renderTarget)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;  // the rasteriser pairs any colour and depth format
}

HRESULT DeviceProfile::CheckMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE type,
                                        DWORD* qualities) const {
  // Cleared before any test, so a failing call leaves 0 levels behind. The pointer may be null.
  if (qualities) *qualities = 0;
  // The cast turns negative values into large ones, so this one comparison catches both ends of
  // the range.
  if (unsigned(type) > D3DMULTISAMPLE_16_SAMPLES) return D3DERR_INVALIDCALL;
  if (!IsRenderTarget(format) && !IsDepth(format)) return D3DERR_NOTAVAILABLE;
  // D3DMULTISAMPLE_NONMASKABLE, value 1, is neither NONE nor at least 2 and is refused here. With
  // maxSamples at 4, a type of 4 passes and 8 is not available.
  if (type != D3DMULTISAMPLE_NONE && !(type >= D3DMULTISAMPLE_2_SAMPLES && UINT(type) <= maxSamples))
    return D3DERR_NOTAVAILABLE;
  if (qualities) *qualities = 1;
  return D3D_OK;
}

HRESULT DeviceProfile::CheckFormatConversion(D3DFORMAT source, D3DFORMAT target) const {
  // Colour conversions between the 8-bit-per-channel and 16-bit targets only (no floats).
  static const std::vector<D3DFORMAT> convertible = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  // The render target test lets a profile with fewer targets narrow the fixed list. Equal formats
  // get no exception: R16F to R16F is refused.
  if (!IsRenderTarget(source) || !Contains(convertible, source)) return D3DERR_NOTAVAILABLE;
  if (!IsRenderTarget(target) || !Contains(convertible, target)) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Built on the first call and constant from then on, so its address can be handed out for the life
// of the process.
const DeviceProfile& ReferenceProfile() {
  static const DeviceProfile ref = MakeReference();
  return ref;
}

// The caller does not own the result. Null means the device type is not offered, which includes
// every type but REF and HAL.
const DeviceProfile* FindProfile(D3DDEVTYPE type) {
  switch (type) {
    case D3DDEVTYPE_REF: return &ReferenceProfile();
    case D3DDEVTYPE_HAL:
      switch (Mode()) {
        case HalMode::Fake: return HalOverride().get();
        case HalMode::Hidden: return nullptr;
        default: return RealHal();
      }
    default: return nullptr;
  }
}

// Null caps take HAL away. Otherwise only the caps are replaced: the format lists and the other
// members stay the reference device's, and DeviceType is forced to HAL whatever the caller filled
// in.
void SetHalCapsForTesting(const D3DCAPS9* caps) {
  if (!caps) {
    HalOverride().reset();
    Mode() = HalMode::Hidden;
    return;
  }
  Mode() = HalMode::Fake;
  auto p = std::make_unique<DeviceProfile>(ReferenceProfile());
  p->caps = *caps;
  p->caps.DeviceType = D3DDEVTYPE_HAL;
  HalOverride() = std::move(p);
}

void UseRealHalForTesting() {
  HalOverride().reset();
  Mode() = HalMode::Real;
}

// Compares addresses, so a copy of the real profile does not count. The mode is tested before
// RealHal is called, which keeps OpenGL from being queried while a test has replaced or hidden
// HAL.
bool IsRealHal(const DeviceProfile* profile) { return profile && Mode() == HalMode::Real && profile == RealHal(); }

}  // namespace d3d9
