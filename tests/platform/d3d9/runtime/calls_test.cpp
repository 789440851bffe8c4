// What single calls answer, per the platform's documented rules, on both devices: private
// data holding interfaces, FVF codes and declarations, adapter modes by format, GDI contexts on
// surfaces, and a handful of smaller state rules.
#include <cstring>
#include <functional>
#include <vector>

#include "both_devices.h"

namespace {

using d3d9test::BothDevices;

// Checks the return codes and side effects of individual Direct3D 9 calls without drawing
// anything. Most tests walk a table of cases, make the call, compare the HRESULT with the one
// listed, and then read the state back to see what the call changed or left alone. Each test gets
// its own device from BothDevices, so state set in one does not reach the next. Within a test the
// order matters: several checks depend on what an earlier call bound, locked or left behind, and
// outputs are often preset to odd values so that an unwritten one is noticed.
class Calls : public BothDevices {};
D3D9TEST_ON_BOTH_DEVICES(Calls);

// Reads the reference count: Release returns the count after its decrement, which is the value
// before AddRef. The object must be alive, and as the count goes up first it can't reach 0 here.
ULONG Refs(IUnknown* u) {
  u->AddRef();
  return u->Release();
}

// An arbitrary key. Private data is stored per object, so the same key serves all the holders.
const GUID kTag = {0x1f2e3d4c, 0x5b6a, 0x4978, {0x86, 0x95, 0xa4, 0xb3, 0xc2, 0xd1, 0xe0, 0xf0}};

// With D3DSPD_IUNKNOWN the data pointer is the interface; the object holds a reference until
// the data is replaced, freed, or the object ends.
TEST_P(Calls, PrivateDataHoldsAnInterface) {
  IDirect3DTexture9* texture = nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
  // Plain copies of the pointers, without references of their own; the releases at the end of the
  // test match the creation calls alone.
  struct Holder {
    const char* what;
    IDirect3DResource9* object;
  } holders[] = {{"texture", texture}, {"vertex buffer", vb}, {"plain surface", plain}, {"texture level", level}};

  // The held interface: a separate surface whose count we watch.
  IDirect3DSurface9* held = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &held, nullptr), D3D_OK);
  // The counts below are compared with this one, so they don't depend on what a new surface starts
  // at.
  const ULONG base = Refs(held);
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.what);
    // The interface pointer itself is passed as the data, not its address, and the size is that of
    // one pointer.
    ASSERT_EQ(h.object->SetPrivateData(kTag, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
    EXPECT_EQ(Refs(held), base + 1);
    // Setting the same interface again keeps exactly one reference.
    ASSERT_EQ(h.object->SetPrivateData(kTag, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
    EXPECT_EQ(Refs(held), base + 1);

    IUnknown* got = nullptr;
    // Goes in as the room available, twice what is needed, and must come back as the size used: on
    // a 64-bit build 16 becomes 8.
    DWORD size = 2 * sizeof(IUnknown*);
    ASSERT_EQ(h.object->GetPrivateData(kTag, &got, &size), D3D_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(held));
    EXPECT_EQ(size, DWORD(sizeof(IUnknown*)));
    // One reference belongs to the holder and one to got, which the caller has to release.
    EXPECT_EQ(Refs(held), base + 2) << "the answer carries a reference";
    got->Release();
    // With a null buffer the call only reports the size, so no reference is handed out and none
    // needs releasing.
    size = 0;
    EXPECT_EQ(h.object->GetPrivateData(kTag, nullptr, &size), D3D_OK);
    EXPECT_EQ(size, DWORD(sizeof(IUnknown*)));

    // Replaced by plain bytes: the interface goes.
    const DWORD bytes = 0x12345678;
    // Without the flag the four bytes themselves are stored under the same key, which pushes out
    // the interface and drops its reference.
    ASSERT_EQ(h.object->SetPrivateData(kTag, &bytes, sizeof(bytes), 0), D3D_OK);
    EXPECT_EQ(Refs(held), base);
    // Freed.
    ASSERT_EQ(h.object->SetPrivateData(kTag, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
    ASSERT_EQ(h.object->FreePrivateData(kTag), D3D_OK);
    EXPECT_EQ(Refs(held), base);
    // The entry went with the first call, so a second one finds nothing to free.
    EXPECT_EQ(h.object->FreePrivateData(kTag), D3DERR_NOTFOUND);
  }

  struct Bad {
    const char* what;
    const void* data;
    DWORD size;
  } bad[] = {{"no size", held, 0}, {"two pointers' size", held, 2 * sizeof(IUnknown*)}, {"no interface", nullptr, sizeof(IUnknown*)}};
  // The loop above freed its data, so vb holds nothing at this point and an unchanged count shows
  // that the refused calls took no reference.
  for (const Bad& b : bad) {
    EXPECT_EQ(vb->SetPrivateData(kTag, b.data, b.size, D3DSPD_IUNKNOWN), D3DERR_INVALIDCALL) << b.what;
    EXPECT_EQ(Refs(held), base) << b.what;
  }

  // The object's end gives the reference back.
  ASSERT_EQ(vb->SetPrivateData(kTag, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
  ASSERT_EQ(level->SetPrivateData(kTag, held, sizeof(IUnknown*), D3DSPD_IUNKNOWN), D3D_OK);
  EXPECT_EQ(Refs(held), base + 2);
  // This is the test's only reference to the buffer, so the buffer ends here and one of the two
  // references comes back.
  vb->Release();
  EXPECT_EQ(Refs(held), base + 1);
  // A level belongs to its texture, so its private data is expected to be gone only once both have
  // been released; the count is not checked in between.
  level->Release();
  texture->Release();
  EXPECT_EQ(Refs(held), base);
  plain->Release();
  held->Release();
}

// Declarations the platform converts to an FVF code are the lone positions; the rest say 0.
TEST_P(Calls, FvfOfADeclaration) {
  struct Case {
    const char* what;
    std::vector<D3DVERTEXELEMENT9> elements;
    DWORD fvf;
  } cases[] = {
      {"position", {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}}, D3DFVF_XYZ},
      {"transformed position", {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}}, D3DFVF_XYZRHW},
      {"four-component position", {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0}}, 0},
      {"second position", {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 1}}, 0},
      {"normal", {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}}, 0},
      {"diffuse", {{0, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}}, 0},
      {"texture coordinates", {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases leave out the end marker; it is added to a copy because CreateVertexDeclaration
    // reads elements until it meets one.
    std::vector<D3DVERTEXELEMENT9> list = c.elements;
    list.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(list.data(), &decl), D3D_OK);
    // Sets a non-zero code first, so that a 0 read back below must come from the declaration and
    // not from an FVF that was never set.
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
    DWORD fvf = 0xdeadbeef;
    ASSERT_EQ(device->GetFVF(&fvf), D3D_OK);
    EXPECT_EQ(fvf, c.fvf);
    decl->Release();
  }
}

// Sets a code, then reads back the declaration the runtime built from it and compares it element
// by element.
TEST_P(Calls, FvfCodesAndTheirDeclarations) {
  struct Element {
    BYTE type, usage, index;
    WORD offset;
  };
  // Offsets add up in element order. XYZB3 with a last beta of indices leaves two weights:
  // position 0 to 11, weights from 12, indices at 12 + 8 = 20. Five betas without such a flag
  // split into a FLOAT4 weight and a FLOAT1 under BLENDINDICES at 28. Specular keeps usage index 1
  // even when there is no diffuse. Texture sets of 1, 4 and 2 floats after a position start at 12,
  // 16 and 32. 0x900 puts 9 in the texture-count field, one above the limit.
  struct Case {
    const char* what;
    DWORD fvf;
    std::vector<Element> elements;  // empty: refused
  } cases[] = {
      {"one weight", D3DFVF_XYZB1, {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0}, {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDWEIGHT, 0, 12}}},
      {"three weights", D3DFVF_XYZB3,
       {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0}, {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0, 12}}},
      {"indices only, bytes", D3DFVF_XYZB1 | D3DFVF_LASTBETA_UBYTE4,
       {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0}, {D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 12}}},
      {"two weights and a colour of indices", D3DFVF_XYZB3 | D3DFVF_LASTBETA_D3DCOLOR,
       {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0},
        {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_BLENDWEIGHT, 0, 12},
        {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0, 20}}},
      {"four weights and indices", D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4,
       {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0},
        {D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0, 12},
        {D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 28}}},
      {"five betas", D3DFVF_XYZB5,
       {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0},
        {D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0, 12},
        {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDINDICES, 0, 28}}},
      {"diffuse alone", D3DFVF_DIFFUSE, {{D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 0}}},
      {"specular alone", D3DFVF_SPECULAR, {{D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 0}}},
      {"both colours", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR,
       {{D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 0},
        {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 16},
        {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 20}}},
      {"three texture sets of three sizes",
       D3DFVF_XYZ | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE1(0) | D3DFVF_TEXCOORDSIZE4(1) | D3DFVF_TEXCOORDSIZE2(2),
       {{D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 0},
        {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, 0, 12},
        {D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 1, 16},
        {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2, 32}}},
      {"eight texture sets", D3DFVF_TEX8,
       {{D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0, 0}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1, 8},
        {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2, 16}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 3, 24},
        {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 4, 32}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 5, 40},
        {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 6, 48}, {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 7, 56}}},
      {"nine texture sets", D3DFVF_XYZ | 0x900, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.elements.empty()) {
      EXPECT_EQ(device->SetFVF(c.fvf), D3DERR_INVALIDCALL);
      continue;
    }
    ASSERT_EQ(device->SetFVF(c.fvf), D3D_OK);
    DWORD fvf = 0;
    device->GetFVF(&fvf);
    EXPECT_EQ(fvf, c.fvf);
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->GetVertexDeclaration(&decl), D3D_OK);
    ASSERT_NE(decl, nullptr);
    // Room for the longest declaration and its end marker, since GetDeclaration is given no buffer
    // size.
    D3DVERTEXELEMENT9 out[MAXD3DDECLLENGTH + 1];
    UINT count = 0;
    decl->GetDeclaration(out, &count);
    decl->Release();
    // The count includes the end marker. This has to be an ASSERT: with fewer elements the loop
    // below would read entries of out that were never filled.
    ASSERT_EQ(count, c.elements.size() + 1);
    for (size_t i = 0; i < c.elements.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(out[i].Stream, 0);
      EXPECT_EQ(out[i].Type, c.elements[i].type);
      EXPECT_EQ(out[i].Usage, c.elements[i].usage);
      EXPECT_EQ(out[i].UsageIndex, c.elements[i].index);
      EXPECT_EQ(out[i].Offset, c.elements[i].offset);
    }
  }
}

// Setting code 0 succeeds but changes nothing, whether the current declaration was set directly or
// came from an FVF code.
TEST_P(Calls, FvfZeroLeavesTheDeclaration) {
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
  EXPECT_EQ(device->SetFVF(0), D3D_OK);
  IDirect3DVertexDeclaration9* current = nullptr;
  ASSERT_EQ(device->GetVertexDeclaration(&current), D3D_OK);
  EXPECT_EQ(current, decl);
  // GetVertexDeclaration adds a reference. The pointer can be null here, because the EXPECT above
  // does not stop the test.
  if (current) current->Release();

  ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
  EXPECT_EQ(device->SetFVF(0), D3D_OK);
  DWORD fvf = 0;
  device->GetFVF(&fvf);
  EXPECT_EQ(fvf, DWORD(D3DFVF_XYZ | D3DFVF_TEX1));
  decl->Release();
}

TEST_P(Calls, DeclarationErrors) {
  // Two kinds of refusal: a misaligned offset or an unused type gives E_FAIL, a stream or usage
  // beyond its range gives D3DERR_INVALIDCALL. Streams end at 15 and usages at 13, so 16 and 14
  // are the first values outside. The first row shows that a gap before the first element is
  // accepted.
  struct Case {
    const char* what;
    D3DVERTEXELEMENT9 element;
    HRESULT want;
  } cases[] = {
      {"aligned", {0, 4, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3D_OK},
      {"offset not a multiple of four", {0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, E_FAIL},
      {"odd offset", {0, 13, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, E_FAIL},
      {"unused element", {0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_POSITION, 0}, E_FAIL},
      {"stream out of range", {16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DERR_INVALIDCALL},
      {"usage out of range", {0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0}, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    const D3DVERTEXELEMENT9 list[] = {c.element, D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(list, &decl), c.want) << c.what;
    if (decl) decl->Release();
    if (FAILED(c.want)) {
      // A refused creation must leave the caller's pointer null, or the caller might release
      // something it was never given.
      EXPECT_EQ(decl, nullptr) << c.what;
    }
  }
}

TEST_P(Calls, AdapterModesByFormat) {
  // Only X8R8G8B8 is expected to have modes. A8R8G8B8 has none although it differs just in its
  // alpha bits, because a display mode has no alpha.
  struct Case {
    D3DFORMAT format;
    bool display;
  } cases[] = {{D3DFMT_X8R8G8B8, true}, {D3DFMT_A8R8G8B8, false}, {D3DFMT_UNKNOWN, false},
               {D3DFMT_D24S8, false},   {D3DFMT_DXT1, false},     {D3DFMT_A2R10G10B10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const UINT count = d3d->GetAdapterModeCount(0, c.format);
    D3DDISPLAYMODE mode{};
    if (c.display) {
      ASSERT_GT(count, 0u);
      EXPECT_EQ(d3d->EnumAdapterModes(0, c.format, 0, &mode), D3D_OK);
      EXPECT_EQ(mode.Format, c.format);
      // Valid indices run from 0 to count - 1, so count itself is the first one refused.
      EXPECT_EQ(d3d->EnumAdapterModes(0, c.format, count, &mode), D3DERR_INVALIDCALL);
    } else {
      EXPECT_EQ(count, 0u);
      // With no modes even index 0 is past the end.
      EXPECT_EQ(d3d->EnumAdapterModes(0, c.format, 0, &mode), D3DERR_INVALIDCALL);
    }
  }
}

// GDI draws into the plain RGB formats; a refusal leaves the caller's handle as it was.
TEST_P(Calls, DeviceContextsOnSurfaces) {
  // red is full red scaled to the format's channel: 31 << 11 = 0xf800 in R5G6B5 and 31 << 10 =
  // 0x7c00 in X1R5G5B5. mask drops the top byte of the 32-bit formats and the top bit of X1R5G5B5.
  // bytes is the pixel size used for reading back; the refused formats don't get that far.
  struct Case {
    const char* what;
    D3DFORMAT format;
    D3DPOOL pool;
    HRESULT want;
    DWORD red;    // a red GDI pixel as the format stores it
    DWORD mask;   // the colour bits (the x bits are undefined)
    UINT bytes;
  } cases[] = {
      {"A8R8G8B8 system memory", D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK, 0xff0000, 0xffffff, 4},
      {"X8R8G8B8 system memory", D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK, 0xff0000, 0xffffff, 4},
      {"R5G6B5 system memory", D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, D3D_OK, 0xf800, 0xffff, 2},
      {"X1R5G5B5 system memory", D3DFMT_X1R5G5B5, D3DPOOL_SYSTEMMEM, D3D_OK, 0x7c00, 0x7fff, 2},
      {"X8R8G8B8 default pool", D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, D3D_OK, 0xff0000, 0xffffff, 4},
      {"X8R8G8B8 scratch", D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, D3D_OK, 0xff0000, 0xffffff, 4},
      {"luminance", D3DFMT_L8, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL, 0, 0, 1},
      {"compressed", D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL, 0, 0, 0},
      {"float", D3DFMT_R32F, D3DPOOL_SYSTEMMEM, D3DERR_INVALIDCALL, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, c.format, c.pool, &s, nullptr), D3D_OK);
    // A made-up handle that is only compared or offered to ReleaseDC; drawing with it would make
    // no sense.
    HDC const untouched = reinterpret_cast<HDC>(0x1234);
    HDC dc = untouched;
    ASSERT_EQ(s->GetDC(&dc), c.want);
    if (FAILED(c.want)) {
      EXPECT_EQ(dc, untouched);
      // No context is out after a refusal, so there is nothing to give back.
      EXPECT_EQ(s->ReleaseDC(untouched), D3DERR_INVALIDCALL);
      s->Release();
      continue;
    }
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(dc, untouched);
    // While the context is out the surface is busy.
    HDC second = untouched;
    EXPECT_EQ(s->GetDC(&second), D3DERR_INVALIDCALL);
    EXPECT_EQ(second, untouched);
    D3DLOCKED_RECT lr{};
    // A context and a lock exclude each other; the reverse order is tested further down.
    EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_NE(SetPixel(dc, 2, 3, RGB(255, 0, 0)), CLR_INVALID);
    EXPECT_EQ(s->ReleaseDC(untouched), D3DERR_INVALIDCALL) << "not the context handed out";
    ASSERT_EQ(s->ReleaseDC(dc), D3D_OK);
    EXPECT_EQ(s->ReleaseDC(dc), D3DERR_INVALIDCALL) << "already back";

    if (c.pool != D3DPOOL_DEFAULT) {
      ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      const BYTE* row = static_cast<const BYTE*>(lr.pBits) + 3 * lr.Pitch;
      // Both start at 0 because a 16-bit format fills only the low two bytes, and leftover high
      // bytes would spoil the comparison.
      DWORD got = 0, other = 0;
      // Pixel (2, 3) lies two pixels into row 3: 8 bytes in for a 32-bit format, 4 for a 16-bit
      // one. The check after it reads the left neighbour, pixel (1, 3).
      std::memcpy(&got, row + 2 * c.bytes, c.bytes);
      std::memcpy(&other, row + 1 * c.bytes, c.bytes);
      EXPECT_EQ(got & c.mask, c.red);
      EXPECT_EQ(other & c.mask, 0u) << "GDI wrote only its pixel";
      s->UnlockRect();
    }
    // A locked surface hands out no context.
    ASSERT_EQ(c.pool == D3DPOOL_DEFAULT ? D3D_OK : s->LockRect(&lr, nullptr, 0), D3D_OK);
    if (c.pool != D3DPOOL_DEFAULT) {
      dc = untouched;
      EXPECT_EQ(s->GetDC(&dc), D3DERR_INVALIDCALL);
      EXPECT_EQ(dc, untouched);
      s->UnlockRect();
    }
    s->Release();
  }
}

TEST_P(Calls, SmallerStateRules) {
  // Any generation filter but NONE.
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks for the full mipmap chain: 16, 8, 4, 2, 1, so five levels.
  ASSERT_EQ(device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  struct Filter {
    D3DTEXTUREFILTERTYPE filter;
    HRESULT want;
  } filters[] = {{D3DTEXF_NONE, D3DERR_INVALIDCALL}, {D3DTEXF_POINT, D3D_OK}, {D3DTEXF_LINEAR, D3D_OK},
                 {D3DTEXF_ANISOTROPIC, D3D_OK},   {D3DTEXF_GAUSSIANQUAD, D3D_OK},
                 {D3DTEXTUREFILTERTYPE(8), D3DERR_INVALIDCALL}};
  for (const Filter& f : filters) {
    EXPECT_EQ(texture->SetAutoGenFilterType(f.filter), f.want) << f.filter;
    if (SUCCEEDED(f.want)) {
      EXPECT_EQ(texture->GetAutoGenFilterType(), f.filter);
    }
  }
  texture->Release();

  // An enabled light reads back as 128.
  ASSERT_EQ(device->LightEnable(3, TRUE), D3D_OK);
  BOOL enabled = 0;
  ASSERT_EQ(device->GetLightEnable(3, &enabled), D3D_OK);
  // Callers should test for non-zero and not compare with TRUE, since 128 is not 1.
  EXPECT_EQ(enabled, 128);
  ASSERT_EQ(device->LightEnable(3, FALSE), D3D_OK);
  ASSERT_EQ(device->GetLightEnable(3, &enabled), D3D_OK);
  EXPECT_EQ(enabled, FALSE);

  // Unsetting a stream's buffer keeps its offset and stride.
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, vb, 16, 32), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
  // Starts as a bogus non-null pointer, so the null below proves that the call wrote it; the 99s
  // do the same for offset and stride.
  IDirect3DVertexBuffer9* got = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
  UINT offset = 99, stride = 99;
  ASSERT_EQ(device->GetStreamSource(0, &got, &offset, &stride), D3D_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(stride, 32u);
  EXPECT_EQ(offset, 16u);

  // A whole-state block captures a stream's buffer and stride but keeps the offset it has.
  ASSERT_EQ(device->SetStreamSource(0, vb, 0, 24), D3D_OK);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &block), D3D_OK);
  // Creating the block already recorded offset 0 and stride 24. Capture then sees 64 and 12, and
  // the device moves on to 128 and 4 before Apply. The result must be 0 and 12: offset from
  // creation, stride from capture.
  ASSERT_EQ(device->SetStreamSource(0, vb, 64, 12), D3D_OK);
  ASSERT_EQ(block->Capture(), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, vb, 128, 4), D3D_OK);
  ASSERT_EQ(block->Apply(), D3D_OK);
  ASSERT_EQ(device->GetStreamSource(0, &got, &offset, &stride), D3D_OK);
  EXPECT_EQ(got, vb);
  EXPECT_EQ(offset, 0u) << "the offset at creation";
  EXPECT_EQ(stride, 12u) << "the stride at capture";
  // GetStreamSource adds a reference to the buffer it returns.
  if (got) got->Release();
  block->Release();
  ASSERT_EQ(device->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
  vb->Release();

  // The device cursor shows only once it has an image.
  EXPECT_FALSE(device->ShowCursor(TRUE));
  // ShowCursor answers with the previous visibility, so the effect of one call shows in the answer
  // to the next.
  EXPECT_FALSE(device->ShowCursor(TRUE)) << "no image: still hidden";
  EXPECT_FALSE(device->ShowCursor(FALSE));
  IDirect3DSurface9* image = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &image, nullptr), D3D_OK);
  ASSERT_EQ(device->SetCursorProperties(0, 0, image), D3D_OK);
  // Released before the cursor is shown: the checks below expect the cursor to work without the
  // caller's own reference.
  image->Release();
  // Still FALSE, as giving the cursor an image does not show it; this call does, and the next one
  // answers TRUE.
  EXPECT_FALSE(device->ShowCursor(TRUE));
  EXPECT_TRUE(device->ShowCursor(TRUE));
  EXPECT_TRUE(device->ShowCursor(FALSE));
  EXPECT_FALSE(device->ShowCursor(FALSE));
}

TEST_P(Calls, LockRectanglesByPool) {
  // The pools differ on empty rectangles alone: scratch accepts them, even at the corner (16, 16),
  // while system memory refuses them. Inverted or outside rectangles fail in both.
  struct Case {
    const char* what;
    RECT rect;
    HRESULT scratch, system;
  } cases[] = {
      {"inside", {4, 4, 8, 8}, D3D_OK, D3D_OK},
      {"no width", {4, 4, 4, 8}, D3D_OK, D3DERR_INVALIDCALL},
      {"no height", {4, 4, 8, 4}, D3D_OK, D3DERR_INVALIDCALL},
      {"a point", {16, 16, 16, 16}, D3D_OK, D3DERR_INVALIDCALL},
      {"inverted", {8, 4, 4, 8}, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
      {"past the edge", {12, 12, 17, 16}, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
      {"negative", {-1, 0, 4, 4}, D3DERR_INVALIDCALL, D3DERR_INVALIDCALL},
  };
  IDirect3DSurface9* scratch = nullptr;
  IDirect3DSurface9* system = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DLOCKED_RECT lr{};
    HRESULT hr = scratch->LockRect(&lr, &c.rect, 0);
    EXPECT_EQ(hr, c.scratch);
    if (SUCCEEDED(hr)) {
      // The part must be unlocked before the whole can be locked. The comparison relies on the
      // surface's memory staying in place between the two locks.
      D3DLOCKED_RECT whole{};
      scratch->UnlockRect();
      scratch->LockRect(&whole, nullptr, 0);
      // Four bytes per pixel: the rectangle at (4, 4) starts 4 * Pitch + 16 bytes in. For the
      // point at (16, 16) the address lies past the last pixel, so it is compared but not read.
      EXPECT_EQ(static_cast<BYTE*>(lr.pBits),
                static_cast<BYTE*>(whole.pBits) + c.rect.top * whole.Pitch + c.rect.left * 4);
      scratch->UnlockRect();
    }
    hr = system->LockRect(&lr, &c.rect, 0);
    EXPECT_EQ(hr, c.system);
    if (SUCCEEDED(hr)) system->UnlockRect();
  }
  scratch->Release();
  system->Release();
}

// Compressed surfaces fill in whole blocks.
TEST_P(Calls, ColorFillOfCompressedSurfaces) {
  IDirect3DSurface9* s = nullptr;
  if (FAILED(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_DXT1, D3DPOOL_DEFAULT, &s, nullptr)))
    GTEST_SKIP() << "no compressed plain surfaces on this device";
  // DXT1 blocks are 4 x 4 pixels, so all four edges must be multiples of 4. Each refused row
  // breaks this on one edge only.
  struct Case {
    const char* what;
    RECT rect;
    HRESULT want;
  } cases[] = {
      {"one block", {4, 4, 8, 8}, D3D_OK},
      {"all blocks", {0, 0, 16, 16}, D3D_OK},
      {"left inside a block", {2, 0, 8, 4}, D3DERR_INVALIDCALL},
      {"top inside a block", {0, 1, 4, 4}, D3DERR_INVALIDCALL},
      {"right inside a block", {0, 0, 6, 4}, D3DERR_INVALIDCALL},
      {"bottom inside a block", {0, 0, 4, 7}, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) EXPECT_EQ(device->ColorFill(s, &c.rect, 0xffff0000), c.want) << c.what;
  EXPECT_EQ(device->ColorFill(s, nullptr, 0xff00ff00), D3D_OK) << "the whole surface";
  s->Release();

  // A fill sets whole blocks: both end points the colour (565), every index 0.
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  // The 8 x 8 surface is two blocks by two; this is the upper right one.
  RECT block{4, 0, 8, 4};
  // Fills everything black first, so the blocks around the red one have known contents to compare
  // with.
  ASSERT_EQ(device->ColorFill(plain, nullptr, 0xff000000), D3D_OK);
  ASSERT_EQ(device->ColorFill(plain, &block, 0xffff0000), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(plain->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const BYTE* row = static_cast<const BYTE*>(lr.pBits);
  // A DXT1 block is two 16-bit end points followed by four bytes of indices. Red in 565 is 0xf800,
  // stored low byte first as 00 f8, twice.
  const BYTE black[8] = {0, 0, 0, 0, 0, 0, 0, 0}, red[8] = {0x00, 0xf8, 0x00, 0xf8, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(row, black, 8), 0) << "the block beside it";
  EXPECT_EQ(std::memcmp(row + 8, red, 8), 0) << "the filled block";
  // For a compressed format Pitch spans one row of blocks, not of pixels, so Pitch + 8 is the
  // lower right block.
  EXPECT_EQ(std::memcmp(row + lr.Pitch + 8, black, 8), 0) << "the block below it";
  plain->UnlockRect();
  plain->Release();
}

}  // namespace
