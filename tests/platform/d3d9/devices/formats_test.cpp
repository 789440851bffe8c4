// The formats of a shader-model-3 part: floating-point, 16-bit-per-channel and 10-bit targets and
// textures, what the checks answer for them, and what drawing into them and sampling them gives.
#include <cmath>

#include "fixture.h"
#include "tokens.h"

namespace {

using devtest::DeviceTest;
using namespace tokens;

struct FormatCase {
  D3DFORMAT format;
  const char* name;
  bool float32;  // neither filtered nor blended
  bool isFloat;
  // Counted from red, so tests can compare the leading entries of an RGBA array and stop before
  // those the format has no room for.
  int channels;  // stored
};
const FormatCase kFormats[] = {
    {D3DFMT_R16F, "R16F", false, true, 1},
    {D3DFMT_G16R16F, "G16R16F", false, true, 2},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F", false, true, 4},
    {D3DFMT_R32F, "R32F", true, true, 1},
    {D3DFMT_G32R32F, "G32R32F", true, true, 2},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F", true, true, 4},
    {D3DFMT_G16R16, "G16R16", false, false, 2},
    {D3DFMT_A2R10G10B10, "A2R10G10B10", false, false, 4},
    {D3DFMT_A2B10G10R10, "A2B10G10R10", false, false, 4},
};

// A half has a sign bit, five exponent bits biased by 15 and ten mantissa bits. Putting the
// implied 1 back as 1024 makes the mantissa an integer, so the scale is 2^(e - 15 - 10). For
// 0x4100, e is 16 and m is 256: 1280 * 2^-9 = 2.5. An exponent of zero has no implied 1 and uses
// the fixed scale 2^-24.
float Half(WORD h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(m | 1024), e - 25);
  return h & 0x8000 ? -v : v;
}
WORD ToHalf(float f) {  // exact for the values used here
  if (f == 0.0f) return 0;
  int e;
  const float m = std::frexp(std::fabs(f), &e);  // f = m * 2^e, m in [0.5, 1)
  // m * 2048 lies from 1024 up to 2048, and the mask drops the leading 1 that a half implies. The
  // bias becomes 14 because frexp's mantissa starts at 0.5 and not at 1. For 2.5, m is 0.625 and e
  // is 2: exponent 16, mantissa 1280 - 1024 = 256, giving 0x4100. Bits past the tenth are cut off,
  // so 1/3 is stored slightly low.
  WORD h = WORD(((e + 14) << 10) | (int(m * 2048.0f) & 1023));
  return f < 0 ? WORD(h | 0x8000) : h;
}

// One texel in memory as RGBA (channels a format does not store read as `missing`).
void Decode(D3DFORMAT f, const BYTE* p, float out[4], float missing) {
  // Filling all four first lets each case write just the channels its format stores; a format
  // without a case comes back as `missing` throughout.
  for (int c = 0; c < 4; ++c) out[c] = missing;
  WORD w[4];
  float fl[4];
  DWORD d;
  switch (f) {
    case D3DFMT_R16F: std::memcpy(w, p, 2), out[0] = Half(w[0]); break;
    case D3DFMT_G16R16F: std::memcpy(w, p, 4), out[0] = Half(w[0]), out[1] = Half(w[1]); break;
    case D3DFMT_A16B16G16R16F:
      // Format names list channels from the highest bits down, so in memory red comes first and
      // the words are already in RGBA order.
      std::memcpy(w, p, 8);
      for (int c = 0; c < 4; ++c) out[c] = Half(w[c]);
      break;
    case D3DFMT_R32F: std::memcpy(fl, p, 4), out[0] = fl[0]; break;
    case D3DFMT_G32R32F: std::memcpy(fl, p, 8), out[0] = fl[0], out[1] = fl[1]; break;
    case D3DFMT_A32B32G32R32F: std::memcpy(out, p, 16); break;
    case D3DFMT_G16R16: std::memcpy(w, p, 4), out[0] = w[0] / 65535.0f, out[1] = w[1] / 65535.0f; break;
    case D3DFMT_A2R10G10B10:
      std::memcpy(&d, p, 4);
      // Blue sits in the low ten bits and red in bits 20 to 29, so the indices run backwards. The
      // two alpha bits give 0 to 3, and dividing by 3 maps them to 0, 1/3, 2/3 and 1.
      out[2] = (d & 1023) / 1023.0f, out[1] = ((d >> 10) & 1023) / 1023.0f, out[0] = ((d >> 20) & 1023) / 1023.0f;
      out[3] = (d >> 30) / 3.0f;
      break;
    case D3DFMT_A2B10G10R10:
      std::memcpy(&d, p, 4);
      // The same packing as above with red and blue exchanged.
      out[0] = (d & 1023) / 1023.0f, out[1] = ((d >> 10) & 1023) / 1023.0f, out[2] = ((d >> 20) & 1023) / 1023.0f;
      out[3] = (d >> 30) / 3.0f;
      break;
    default: break;
  }
}

// The inverse of Decode, up to the rounding of the format. Channels the format lacks are ignored.
// `p` needs room for Bytes(f) bytes, and values for the fixed-point formats have to lie in 0..1,
// since nothing here clamps them.
void Encode(D3DFORMAT f, const float v[4], BYTE* p) {
  WORD w[4];
  DWORD d;
  // The mask keeps a channel from spilling into its neighbour but wraps instead of saturating: 1.5
  // would round to 1535 and come out as 511.
  auto u10 = [](float x) { return DWORD(std::lround(x * 1023.0f)) & 1023; };
  switch (f) {
    case D3DFMT_R16F: w[0] = ToHalf(v[0]), std::memcpy(p, w, 2); break;
    case D3DFMT_G16R16F: w[0] = ToHalf(v[0]), w[1] = ToHalf(v[1]), std::memcpy(p, w, 4); break;
    case D3DFMT_A16B16G16R16F:
      for (int c = 0; c < 4; ++c) w[c] = ToHalf(v[c]);
      std::memcpy(p, w, 8);
      break;
    case D3DFMT_R32F: std::memcpy(p, v, 4); break;
    case D3DFMT_G32R32F: std::memcpy(p, v, 8); break;
    case D3DFMT_A32B32G32R32F: std::memcpy(p, v, 16); break;
    case D3DFMT_G16R16:
      w[0] = WORD(std::lround(v[0] * 65535.0f)), w[1] = WORD(std::lround(v[1] * 65535.0f));
      std::memcpy(p, w, 4);
      break;
    case D3DFMT_A2R10G10B10:
      // With v = {0.25, 0.5, 0.75, 1/3} the fields are red 256, green 512, blue 767 and alpha 1,
      // which pack to 0x500802ff.
      d = u10(v[2]) | u10(v[1]) << 10 | u10(v[0]) << 20 | (DWORD(std::lround(v[3] * 3.0f)) & 3) << 30;
      std::memcpy(p, &d, 4);
      break;
    case D3DFMT_A2B10G10R10:
      d = u10(v[0]) | u10(v[1]) << 10 | u10(v[2]) << 20 | (DWORD(std::lround(v[3] * 3.0f)) & 3) << 30;
      std::memcpy(p, &d, 4);
      break;
    default: break;
  }
}

// The default covers the remaining formats of kFormats, which all take four bytes: G16R16F, R32F,
// G16R16 and the two 10-bit ones.
UINT Bytes(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_R16F: return 2;
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F: return 8;
    case D3DFMT_A32B32G32R32F: return 16;
    default: return 4;
  }
}

// Laid out for D3DFVF_XYZRHW | D3DFVF_TEX1: 24 bytes with no colour, so tests that draw it must
// replace the FVF chosen in SetUp.
struct TexVertex {
  float x, y, z, rhw, u, v;
};

class Formats : public DeviceTest {
 protected:
  // Reads texel (x, y) of a render target back as RGBA.
  bool ReadBack(IDirect3DSurface9* rt, UINT x, UINT y, float out[4], float missing = 0.0f) {
    D3DSURFACE_DESC d{};
    rt->GetDesc(&d);
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
      return false;
    bool ok = false;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(device->GetRenderTargetData(rt, copy)) && SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
      // Rows are stepped by the pitch and texels by the size of the format. On failure `out` is
      // left untouched and the result is false, so callers assert on it before comparing.
      Decode(d.Format, static_cast<const BYTE*>(lr.pBits) + size_t(y) * lr.Pitch + x * Bytes(d.Format), out, missing);
      copy->UnlockRect();
      ok = true;
    }
    copy->Release();
    return ok;
  }
  // A kSize x kSize A32B32G32R32F texture made render target 0, where what a shader reads lands
  // unchanged; the texture and the surface returned are the caller's to release.
  IDirect3DSurface9* FloatTarget(IDirect3DTexture9** texture) {
    if (FAILED(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT,
                                     texture, nullptr)))
      return nullptr;
    IDirect3DSurface9* rt = nullptr;
    (*texture)->GetSurfaceLevel(0, &rt);
    // The device takes its own reference to the surface, so releasing the caller's does not free
    // it while it is bound. UseBackBuffer has to run for the device to let go.
    device->SetRenderTarget(0, rt);
    return rt;
  }
  // Puts the swap chain's buffer back as target 0, which makes the device drop the texture surface
  // bound before. GetBackBuffer adds a reference, released here because the device holds one of
  // its own.
  void UseBackBuffer() {
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    device->SetRenderTarget(0, back);
    back->Release();
  }
  IDirect3DPixelShader9* ConstantShader() {
    // mov oC0, c0: each pixel gets constant 0 and the vertex colour plays no part. The number
    // given to Op is the count of tokens that follow it. Version 2.0 matters for values such as
    // 2.5, because ps_1_x constants are limited to -1..1.
    const DWORD t[] = {D3DPS_VERSION(2, 0), Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_CONST, 0),
                       D3DPS_END()};
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(t, &ps), D3D_OK);
    // Still null if creation failed, since EXPECT does not stop the function; callers assert on
    // the pointer. The reference is theirs to release.
    return ps;
  }
  IDirect3DPixelShader9* SamplingShader() {
    // Declares the xy of t0 and a 2D sampler s0, samples into r0 and moves that to oC0. The detour
    // through r0 is needed because a ps_2_0 texld can write to a temporary register but not to the
    // colour output.
    const DWORD t[] = {D3DPS_VERSION(2, 0),
                       Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x3),
                       Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_2D), Dst(D3DSPR_SAMPLER, 0),
                       Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
                       Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
                       D3DPS_END()};
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(t, &ps), D3D_OK);
    return ps;
  }
};

TEST_P(Formats, ChecksOfferThemWithTheirFilteringAndBlending) {
  const D3DFORMAT X = D3DFMT_X8R8G8B8;
  const D3DDEVTYPE type = GetParam();
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, f.format), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, f.format), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, 0, D3DRTYPE_TEXTURE, f.format), D3D_OK);
    // One expectation serves both queries below, because the 32-bit float formats offer neither
    // filtering nor blending after the pixel shader.
    const HRESULT filtered = f.float32 ? D3DERR_NOTAVAILABLE : D3D_OK;
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, f.format), filtered);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                     D3DRTYPE_TEXTURE, f.format),
              filtered);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, type, X, f.format, D3DFMT_D24S8), D3D_OK);
    // Display formats they are not.
    EXPECT_EQ(d3d->CheckDeviceType(0, type, f.format, f.format, FALSE), D3DERR_NOTAVAILABLE);
  }
}

TEST_P(Formats, SrgbReadAndWriteOfferedForTheEightBitFormats) {
  const D3DFORMAT X = D3DFMT_X8R8G8B8;
  const D3DDEVTYPE type = GetParam();
  // The sRGB write queries go together with D3DUSAGE_RENDERTARGET, as they ask about drawing,
  // while the read queries ask about plain textures. The refused rows pin down that 16-bit colour
  // and half-float formats have no conversion.
  const struct {
    D3DFORMAT format;
    DWORD usage;
    D3DRESOURCETYPE kind;
    HRESULT expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_L8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3D_OK},
      {D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_SURFACE, D3D_OK},
      {D3DFMT_R5G6B5, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_A16B16G16R16F, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
      {D3DFMT_A16B16G16R16F, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE,
       D3DERR_NOTAVAILABLE},
      {D3DFMT_R5G6B5, D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DERR_NOTAVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " usage " + std::to_string(c.usage));
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, c.usage, c.kind, c.format), c.expected);
  }
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  // Cube textures are optional, so the query is made just where the caps report them.
  if (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) {
    EXPECT_EQ(d3d->CheckDeviceFormat(0, type, X, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8),
              D3D_OK);
  }
}

TEST_P(Formats, SrgbTexturesAreReadLinear) {
  IDirect3DPixelShader9* ps = SamplingShader();
  ASSERT_NE(ps, nullptr);
  device->SetPixelShader(ps);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  // These tests do not clear the depth buffer, so the depth test is switched off to keep its
  // contents from rejecting the quad.
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9* rt = FloatTarget(&target);
  ASSERT_NE(rt, nullptr);
  const float s = float(kSize);
  // All four corners carry the texture coordinate (0.5, 0.5), so the whole target receives the one
  // texel and any pixel will do for reading back.
  const std::vector<TexVertex> v = {{0, 0, 0.5f, 1, 0.5f, 0.5f}, {s, 0, 0.5f, 1, 0.5f, 0.5f},
                                    {0, s, 0.5f, 1, 0.5f, 0.5f}, {s, s, 0.5f, 1, 0.5f, 0.5f}};
  // 0x80 is 0.2158 in linear light; alpha is never converted.
  const float linear = std::pow((128.0f / 255.0f + 0.055f) / 1.055f, 2.4f);
  const struct {
    D3DFORMAT format;
    DWORD texel;
    UINT bytes;
    float want[4];
  } cases[] = {{D3DFMT_A8R8G8B8, 0x80808080, 4, {linear, linear, linear, 128.0f / 255}},
               {D3DFMT_L8, 0x80, 1, {linear, linear, linear, 1.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format));
    IDirect3DTexture9* tex = nullptr;
    // A managed texture can be locked and filled directly, which a default-pool texture without
    // dynamic usage does not allow.
    ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // On a little-endian machine the first byte of the DWORD is its lowest, so the one-byte L8
    // copy picks up 0x80.
    std::memcpy(lr.pBits, &c.texel, c.bytes);
    tex->UnlockRect(0);
    device->SetTexture(0, tex);
    device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLESTRIP, 2, v), D3D_OK);
    float got[4];
    ASSERT_TRUE(ReadBack(rt, 4, 4, got));
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 2e-3f) << "channel " << k;
    device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
    // Unbinding makes the device drop its reference, so the Release that follows can free the
    // texture.
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  UseBackBuffer();
  rt->Release();
  target->Release();
  device->SetPixelShader(nullptr);
  ps->Release();
}

TEST_P(Formats, DrawnIntoKeepTheirRangeAndBlendWhereOffered) {
  IDirect3DPixelShader9* ps = ConstantShader();
  ASSERT_NE(ps, nullptr);
  device->SetPixelShader(ps);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  const float s = float(kSize);
  // The white is never seen, as the pixel shader ignores it. The vertices fit the FVF still in
  // force from SetUp.
  const std::vector<devtest::TlVertex> quad = devtest::Quad(0, 0, s, s, 0xffffffff);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, f.format, D3DPOOL_DEFAULT, &tex, nullptr),
              D3D_OK);
    IDirect3DSurface9* rt = nullptr;
    tex->GetSurfaceLevel(0, &rt);
    ASSERT_EQ(device->SetRenderTarget(0, rt), D3D_OK);
    // Floats keep values beyond 0..1; the others saturate.
    const float v[4] = {f.isFloat ? 2.5f : 0.25f, f.isFloat ? -0.75f : 0.5f, 0.75f, f.isFloat ? 1.5f : 1.0f};
    device->SetPixelShaderConstantF(0, v, 1);
    // Clears colour alone, to zero, so the values checked afterwards must come from the draw.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, quad), D3D_OK);
    float got[4];
    ASSERT_TRUE(ReadBack(rt, 3, 4, got));
    // Half a ten-bit step is about 0.0005, so the rounding of the format fits: 0.25 is stored as
    // 256/1023 = 0.25024.
    const float tolerance = f.format == D3DFMT_A2R10G10B10 || f.format == D3DFMT_A2B10G10R10 ? 1.0f / 1000 : 1e-3f;
    for (int c = 0; c < f.channels; ++c) EXPECT_NEAR(got[c], v[c], tolerance) << "channel " << c;
    // Added to itself where the format blends: twice the value (saturated for the fixed-point ones).
    if (!f.float32) {
      // The target is not cleared again, so it still holds the first draw and ONE + ONE adds the
      // same colour to it, alpha included. A float 2.5 becomes 5 and -0.75 becomes -1.5; a
      // fixed-point 0.25 becomes 0.5, while 0.75 stops at 1.
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, quad), D3D_OK);
      ASSERT_TRUE(ReadBack(rt, 3, 4, got));
      for (int c = 0; c < f.channels; ++c) {
        const float want = f.isFloat ? 2 * v[c] : std::min(1.0f, 2 * v[c]);
        EXPECT_NEAR(got[c], want, f.isFloat ? 2e-3f : 1.0f / 1000) << "blended channel " << c;
      }
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
    // The back buffer is bound again first, so that the device no longer holds this format's
    // surface when the two references here are released.
    UseBackBuffer();
    rt->Release();
    tex->Release();
  }
  device->SetPixelShader(nullptr);
  ps->Release();
}

TEST_P(Formats, SampledWithTheirMissingChannelsAndFilteredWhereOffered) {
  IDirect3DPixelShader9* ps = SamplingShader();
  ASSERT_NE(ps, nullptr);
  device->SetPixelShader(ps);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  IDirect3DTexture9* target = nullptr;
  IDirect3DSurface9* rt = FloatTarget(&target);
  ASSERT_NE(rt, nullptr);
  const float s = float(kSize);
  for (const FormatCase& f : kFormats) {
    SCOPED_TRACE(f.name);
    // Two texels side by side.
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, f.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    // All values lie in 0..1, as Encode requires for the fixed-point formats, and an alpha of 1/3
    // is one of the four levels that two bits can hold.
    const float a[4] = {0.25f, 0.5f, 0.75f, 1.0f / 3}, b[4] = {0.75f, 0.0f, 0.25f, 1.0f};
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    Encode(f.format, a, static_cast<BYTE*>(lr.pBits));
    // The second texel follows directly after the first in the single row, so no pitch is needed.
    Encode(f.format, b, static_cast<BYTE*>(lr.pBits) + Bytes(f.format));
    tex->UnlockRect(0);
    device->SetTexture(0, tex);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // What the first texel holds after storage (the fixed-point formats round), with the
    // channels the format lacks at one.
    BYTE bytes[16];
    float stored[4], sb[4];
    // Passing the values through Encode and Decode gives the expectation the same rounding as the
    // texture, for example 0.25 as 256/1023 in ten bits. Sixteen bytes hold the widest format.
    Encode(f.format, a, bytes);
    Decode(f.format, bytes, stored, 1.0f);
    Encode(f.format, b, bytes);
    Decode(f.format, bytes, sb, 1.0f);
    // Point sampling at the first texel's centre.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    std::vector<TexVertex> v = {{0, 0, 0.5f, 1, 0.25f, 0.5f}, {s, 0, 0.5f, 1, 0.25f, 0.5f},
                                {0, s, 0.5f, 1, 0.25f, 0.5f}, {s, s, 0.5f, 1, 0.25f, 0.5f}};
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLESTRIP, 2, v), D3D_OK);
    float got[4];
    ASSERT_TRUE(ReadBack(rt, 4, 4, got));
    // All four channels are compared, unlike in the drawing test: for R16F the expected result is
    // (0.25, 1, 1, 1).
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], stored[c], 2e-3f) << "channel " << c;
    // Linear filtering halfway between the two, where the format filters.
    if (!f.float32) {
      device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      // u = 0.5 is equally far from both centres, so each texel weighs one half: red gives (0.25 +
      // 0.75) / 2 = 0.5, and a channel the format lacks stays at 1. The tolerance is doubled to
      // leave room for imprecise filter weights.
      for (TexVertex& t : v) t.u = 0.5f;
      ASSERT_EQ(DrawUp(D3DPT_TRIANGLESTRIP, 2, v), D3D_OK);
      ASSERT_TRUE(ReadBack(rt, 4, 4, got));
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], 0.5f * (stored[c] + sb[c]), 4e-3f) << "filtered channel " << c;
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  UseBackBuffer();
  rt->Release();
  target->Release();
  device->SetPixelShader(nullptr);
  ps->Release();
}

DEVICES_INSTANTIATE(Formats);

}  // namespace

namespace {

using devtest::DeviceTest;
using devtest::Near;
using namespace tokens;

// --- volume textures --------------------------------------------------------------------------------

struct VolVertex {
  float x, y, z, rhw, u, v, w;
};
// TEX1 by itself means two floats per coordinate set; the TEXCOORDSIZE3 flag widens set 0 to the
// u, v, w of VolVertex, for a stride of 28 bytes.
constexpr DWORD kVolFvf = D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
// Each slice has a colour of its own, so a read from the wrong depth shows as a wrong colour.
constexpr D3DCOLOR kSlices[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};

class Volumes : public DeviceTest {
 protected:
  // 4x4x4, slice z in kSlices[z], but texel (1, 2, 3) white (written through a box of its own).
  IDirect3DVolumeTexture9* MakeVolume() {
    IDirect3DVolumeTexture9* t = nullptr;
    EXPECT_EQ(device->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    // EXPECT lets the function go on after a failed creation, so the null is returned before the
    // lock would use it. Otherwise the caller owns the reference.
    if (!t) return nullptr;
    D3DLOCKED_BOX box{};
    EXPECT_EQ(t->LockBox(0, &box, nullptr, 0), D3D_OK);
    // Slices and rows are stepped by the pitches that the lock reports, which need not equal 4 * 4
    // * 4 and 4 * 4 bytes.
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          std::memcpy(static_cast<BYTE*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + x * 4, &kSlices[z], 4);
    t->UnlockBox(0);
    // The order is left, top, right, bottom, front, back, with right, bottom and back exclusive,
    // so this box is exactly the texel x = 1, y = 2, z = 3. The lock's pBits then points at that
    // texel, and the white is written at offset 0.
    const D3DBOX one = {1, 2, 2, 3, 3, 4};
    EXPECT_EQ(t->LockBox(0, &box, &one, 0), D3D_OK);
    const D3DCOLOR white = 0xffffffff;
    std::memcpy(box.pBits, &white, 4);
    t->UnlockBox(0);
    return t;
  }
  // Gives every corner the same coordinate, so the whole target shows one sample. The caller has
  // to bind the texture and set kVolFvf beforehand.
  void DrawAt(float u, float v, float w) {
    const float s = float(kSize);
    const std::vector<VolVertex> q = {{0, 0, 0.5f, 1, u, v, w}, {s, 0, 0.5f, 1, u, v, w},
                                      {0, s, 0.5f, 1, u, v, w}, {s, s, 0.5f, 1, u, v, w}};
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLESTRIP, 2, q), D3D_OK);
  }
};

TEST_P(Volumes, OfferedByTheCaps) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP);
  EXPECT_GE(caps.MaxVolumeExtent, 256u);
  const D3DFORMAT X = D3DFMT_X8R8G8B8;
  EXPECT_EQ(d3d->CheckDeviceFormat(0, GetParam(), X, 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, GetParam(), X, 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A16B16G16R16F), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, GetParam(), X, D3DUSAGE_RENDERTARGET, D3DRTYPE_VOLUMETEXTURE, D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  // A full chain of levels, each half the size.
  IDirect3DVolumeTexture9* t = nullptr;
  // Zero levels asks for the full chain: 8x4x2, 4x2x1, 2x1x1, 1x1x1. Each dimension halves on its
  // own and stops at 1, so level 2 has height and depth 1 while its width is still 2.
  ASSERT_EQ(device->CreateVolumeTexture(8, 4, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 4u);
  D3DVOLUME_DESC d{};
  ASSERT_EQ(t->GetLevelDesc(2, &d), D3D_OK);
  EXPECT_EQ(d.Width, 2u);
  EXPECT_EQ(d.Height, 1u);
  EXPECT_EQ(d.Depth, 1u);
  t->Release();
}

TEST_P(Volumes, SampledByThreeCoordinatesInShadersAndStages) {
  IDirect3DVolumeTexture9* t = MakeVolume();
  ASSERT_NE(t, nullptr);
  // The same program as a 2D sampling shader, but the mask 0x7 declares x, y and z of t0, and the
  // sampler is declared as a volume.
  const DWORD code[] = {D3DPS_VERSION(2, 0),
                        Op(D3DSIO_DCL, 2), 0x80000000u, Dst(D3DSPR_TEXTURE, 0, 0x7),
                        Op(D3DSIO_DCL, 2), DclSampler(D3DSTT_VOLUME), Dst(D3DSPR_SAMPLER, 0),
                        Op(D3DSIO_TEX, 3), Dst(D3DSPR_TEMP, 0), Src(D3DSPR_TEXTURE, 0), Src(D3DSPR_SAMPLER, 0),
                        Op(D3DSIO_MOV, 2), Dst(D3DSPR_COLOROUT, 0), Src(D3DSPR_TEMP, 0),
                        D3DPS_END()};
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(code, &ps), D3D_OK);
  device->SetTexture(0, t);
  device->SetFVF(kVolFvf);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // These two states serve the pass without a pixel shader, where the stage has to output the
  // texture colour unmodified.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // With four texels per side the centres are at 0.125, 0.375, 0.625 and 0.875. The last row is
  // therefore texel (1, 2, 3), the white one, and the row before it is its neighbour (0, 2, 3),
  // which must have kept the colour of its slice.
  const struct {
    float u, v, w;
    D3DCOLOR expected;
  } cases[] = {
      {0.125f, 0.125f, 0.125f, kSlices[0]}, {0.625f, 0.375f, 0.375f, kSlices[1]},
      {0.875f, 0.875f, 0.625f, kSlices[2]}, {0.125f, 0.625f, 0.875f, kSlices[3]},
      {0.375f, 0.625f, 0.875f, 0xffffffff},  // the texel written through its own box
  };
  for (bool shader : {false, true}) {
    device->SetPixelShader(shader ? ps : nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(shader ? "texld" : "stage") + " at w " + std::to_string(c.w));
      // Clearing to black, which no case expects, keeps the colour of the previous case from
      // passing for the new one.
      Clear();
      DrawAt(c.u, c.v, c.w);
      EXPECT_TRUE(Near(Center(), c.expected));
    }
  }
  // Linear filtering between slices 1 and 2 (w halfway): green and blue in equal parts.
  device->SetPixelShader(ps);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
  Clear();
  // w = 0.5 lies midway between the centres of slices 1 and 2, at 0.375 and 0.625. u and v sit on
  // texel centres, so depth is the one direction that mixes: half of 255 in green and in blue,
  // about 0x80 each.
  DrawAt(0.625f, 0.125f, 0.5f);
  EXPECT_TRUE(Near(Center(), 0xff008080, 2));
  device->SetPixelShader(nullptr);
  device->SetTexture(0, nullptr);
  ps->Release();
  t->Release();
}

DEVICES_INSTANTIATE(Volumes);

}  // namespace
