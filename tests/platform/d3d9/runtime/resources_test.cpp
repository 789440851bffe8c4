// Resources: creation rules, locking, copies between surfaces, declarations and shaders.
#include <cstring>
#include <functional>
#include <vector>

#include "fixture.h"

namespace {

using d3d9test::DeviceTest;

// Each row goes to CreateTexture as it stands, and the refused rows mostly differ in one respect
// from a request that would be taken, so a failure points at a single rule. A level count of 0
// asks for the full mip chain. "too many levels" asks for 6 where 16x16 has only 5: 16, 8, 4, 2,
// 1.
TEST_F(DeviceTest, TextureCreationIsValidatedAgainstTheCaps) {
  struct Case {
    const char* what;
    UINT w, h, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    HRESULT want;
  } cases[] = {
      {"plain managed", 256, 128, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK},
      {"shadow map", 2048, 2048, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, D3D_OK},
      {"largest", 4096, 16, 1, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM, D3D_OK},
      {"non power of two", 100, 30, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3D_OK},
      {"compressed", 64, 64, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, D3D_OK},
      {"scratch takes any known format", 8, 8, 1, 0, D3DFMT_A2R10G10B10, D3DPOOL_SCRATCH, D3D_OK},
      {"zero width", 0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"too wide", 8192, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"too many levels", 16, 16, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"unknown format", 16, 16, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"unsupported format", 16, 16, 1, 0, D3DFMT_A2W10V10U10, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"managed render target", 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
       D3DERR_INVALIDCALL},
      {"dynamic managed", 16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"float16 target", 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A16B16G16R16F, D3DPOOL_DEFAULT, D3D_OK},
      {"luminance target", 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_L8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
      {"depth texture", 16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL},
      {"compressed odd size", 30, 30, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, D3DERR_INVALIDCALL},
      {"bad pool", 16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL(7), D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    // Starts at null for each row, so that the pointer shows whether this call created anything.
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(c.w, c.h, c.levels, c.usage, c.format, c.pool, &t, nullptr), c.want)
        << c.what;
    // A texture that was created is released whatever the row expected. A null pointer is accepted
    // only where the row expects a failure, which catches a call that reports success without
    // handing out a texture.
    if (t) {
      t->Release();
    } else {
      EXPECT_NE(c.want, D3D_OK) << c.what;
    }
  }
  IDirect3DTexture9* t = nullptr;
  // Size, format and pool are all acceptable here, so the null output pointer is the only reason
  // left to refuse.
  EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  // A non-null shared handle pointer is refused even in the default pool with otherwise valid
  // arguments.
  HANDLE shared = nullptr;
  EXPECT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, &shared),
            D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, LevelsHaveHalvingSizesAndLockWhereThePoolAllows) {
  IDirect3DTexture9* t = nullptr;
  // Level count 0 builds the chain down to 1x1. The longer side decides its length: 64, 32, 16, 8,
  // 4, 2, 1 makes 7 levels.
  ASSERT_EQ(device->CreateTexture(64, 16, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  ASSERT_EQ(t->GetLevelCount(), 7u);
  D3DSURFACE_DESC d{};
  // Level 3 halves each side three times: 64 becomes 8 and 16 becomes 2.
  t->GetLevelDesc(3, &d);
  EXPECT_EQ(d.Width, 8u);
  EXPECT_EQ(d.Height, 2u);
  // The height reaches 1 at level 4 and stays there while the width goes on shrinking. Shifting 16
  // right by 6 would give 0, so each side has to be held at 1 or more.
  t->GetLevelDesc(6, &d);
  EXPECT_EQ(d.Width, 1u);
  EXPECT_EQ(d.Height, 1u);
  EXPECT_EQ(t->GetLevelDesc(7, &d), D3DERR_INVALIDCALL);

  D3DLOCKED_RECT lr{};
  // Right and bottom are exclusive, so this locks the 4x4 texels from (4, 2) to (7, 5).
  RECT r{4, 2, 8, 6};
  ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
  // The pitch is that of the whole level, not of the locked rectangle: 64 texels of 2 bytes are
  // 128 bytes. A larger pitch is allowed, so callers must step rows by the pitch and not by the
  // width.
  EXPECT_GE(lr.Pitch, 128);
  D3DLOCKED_RECT again{};
  // A level takes one lock at a time. The refused call must leave the first lock in place, since
  // the first UnlockRect below still has to succeed.
  EXPECT_EQ(t->LockRect(0, &again, nullptr, 0), D3DERR_INVALIDCALL) << "already locked";
  EXPECT_EQ(t->UnlockRect(0), D3D_OK);
  // With the one lock gone there is nothing left to unlock, and that is reported as an error
  // instead of being ignored.
  EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);
  // The right edge of 65 is one past the level's width of 64. The rectangle is refused and not
  // clipped.
  RECT outside{60, 0, 65, 4};
  EXPECT_EQ(t->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  t->Release();

  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  EXPECT_EQ(target->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "default pool is not lockable";
  target->Release();

  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), D3D_OK);
  // DXT1 stores 4x4 texels in one 8-byte block, so a 16 texel row is 4 blocks, or 32 bytes. One
  // pitch step therefore moves down four rows of texels.
  EXPECT_EQ(lr.Pitch, 32) << "four 8-byte blocks per row of blocks";
  dxt->UnlockRect(0);
  // The rectangle is one block in size and lies inside the level, but its left edge of 2 is not a
  // multiple of 4, so it would cut through two blocks.
  RECT unaligned{2, 0, 6, 4};
  EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
  dxt->Release();
}

// A default pool target can't be locked, so its contents are read by copying them into a system
// memory surface of the same size and format and locking that one.
TEST_F(DeviceTest, RenderTargetDataComesBackThroughSystemMemory) {
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  IDirect3DSurface9* level = nullptr;
  target->GetSurfaceLevel(0, &level);
  ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
  // Only red is set, because R32F keeps just that channel. The byte 0x80 is stored as the float
  // 128 / 255, about 0.502.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0, 0x80, 0, 0), 1.0f, 0), D3D_OK);

  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_R32F, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTargetData(level, copy), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // At a pitch of 32 bytes a row holds 8 floats, so index 9 is the texel at (1, 1). Looking past
  // the first row shows that more than the start was copied.
  EXPECT_FLOAT_EQ(static_cast<float*>(lr.pBits)[9], 128.0f / 255.0f);
  copy->UnlockRect();

  IDirect3DSurface9* wrong = nullptr;
  // Same size and pool as the good copy, so the format alone can cause the refusal.
  device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &wrong, nullptr);
  EXPECT_EQ(device->GetRenderTargetData(level, wrong), D3DERR_INVALIDCALL) << "format differs";
  // The source must be the render target and the destination the system memory surface.
  EXPECT_EQ(device->GetRenderTargetData(copy, level), D3DERR_INVALIDCALL) << "wrong way round";
  wrong->Release();
  copy->Release();

  // The back buffer is made the target again before the texture goes, so the device no longer
  // refers to the texture's level and later work draws where it is expected to.
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->SetRenderTarget(0, back);
  back->Release();
  level->Release();
  target->Release();
}

// The system memory texture feeds the default pool one through UpdateTexture, a small filled
// surface is then stretched over one quadrant, and the result is read back to tell both copies
// apart.
TEST_F(DeviceTest, UpdateAndStretchCopyBetweenPools) {
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* vid = nullptr;
  // Both textures ask for the full chain, which is 3 levels for 4x4 (4, 2, 1), so the update finds
  // a matching level for each one.
  ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid,
                                  nullptr),
            D3D_OK);
  for (UINT level = 0; level < 3; ++level) {
    D3DLOCKED_RECT lr{};
    sys->LockRect(level, &lr, nullptr, 0);
    // Only the first texel of each level is written, with the level's number in its low byte.
    // Level 0 thus holds 0xff000000 at (0, 0), and its other texels keep what creation left there.
    static_cast<DWORD*>(lr.pBits)[0] = 0xff000000u | level;
    sys->UnlockRect(level);
  }
  ASSERT_EQ(device->UpdateTexture(sys, vid), D3D_OK);
  // The update goes from system memory to the default pool only, so swapping the two arguments is
  // refused.
  EXPECT_EQ(device->UpdateTexture(vid, sys), D3DERR_INVALIDCALL);

  IDirect3DSurface9* vidLevel = nullptr;
  vid->GetSurfaceLevel(0, &vidLevel);
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device->ColorFill(plain, nullptr, 0xff00ff00), D3D_OK);
  // This is the lower right 2x2 quadrant, the same size as the source, so point filtering copies
  // the texels one to one.
  RECT into{2, 2, 4, 4};
  ASSERT_EQ(device->StretchRect(plain, nullptr, vidLevel, &into, D3DTEXF_POINT), D3D_OK);

  IDirect3DSurface9* readback = nullptr;
  device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &readback, nullptr);
  ASSERT_EQ(device->GetRenderTargetData(vidLevel, readback), D3D_OK);
  D3DLOCKED_RECT lr{};
  readback->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  // Rows are stepped in bytes by the pitch before the DWORD column is indexed. The lambda reads lr
  // by reference, so it may be called only while the readback surface is locked.
  auto px = [&](int x, int y) {
    return reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch)[x];
  };
  EXPECT_EQ(px(0, 0), 0xff000000u) << "level 0 from the update";
  EXPECT_EQ(px(3, 3), 0xff00ff00u) << "stretched fill";
  // Neither the loop nor the stretch touches (1, 1), so a zero here shows that the new system
  // memory texture started cleared and that the stretch stayed inside its rectangle.
  EXPECT_EQ(px(1, 1), 0u);
  readback->UnlockRect();

  EXPECT_EQ(device->ColorFill(readback, nullptr, 0), D3DERR_INVALIDCALL) << "system memory";
  // Null rectangles mean the whole surface on both sides, so source and destination overlap
  // completely.
  EXPECT_EQ(device->StretchRect(vidLevel, nullptr, vidLevel, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL)
      << "overlapping copy within one surface";
  readback->Release();
  plain->Release();
  vidLevel->Release();
  vid->Release();
  sys->Release();
}

TEST_F(DeviceTest, BuffersLockWithinTheirLength) {
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                                       D3DPOOL_DEFAULT, &vb, nullptr),
            D3D_OK);
  void* p = nullptr;
  // Lock takes an offset and then a size, so this opens bytes 16 to 47 and the pointer addresses
  // byte 16.
  ASSERT_EQ(vb->Lock(16, 32, &p, D3DLOCK_DISCARD), D3D_OK);
  std::memset(p, 0xab, 32);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
  // 90 + 16 = 106 runs past the 96 bytes. The range is refused as a whole and not cut short at the
  // end.
  EXPECT_EQ(vb->Lock(90, 16, &p, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK) << "size 0 is the whole buffer";
  // Byte 16 of the whole buffer is the first byte the earlier lock wrote. Finding it here shows
  // that the pointer was offset and that the data outlived the unlock.
  EXPECT_EQ(static_cast<BYTE*>(p)[16], 0xab);
  vb->Unlock();
  D3DVERTEXBUFFER_DESC desc{};
  vb->GetDesc(&desc);
  EXPECT_EQ(desc.Size, 96u);
  // The flags combine to an int, so the cast keeps the comparison with the unsigned FVF field
  // between like types.
  EXPECT_EQ(desc.FVF, DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  vb->Release();

  IDirect3DVertexBuffer9* bad = nullptr;
  // A length of zero is refused. None of these failing calls is expected to hand out a buffer, so
  // nothing is released after them.
  EXPECT_EQ(device->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &bad, nullptr), D3DERR_INVALIDCALL);
  // A D3DFVF_XYZ vertex is three floats, 12 bytes, and can't fit into 8.
  EXPECT_EQ(device->CreateVertexBuffer(8, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &bad, nullptr), D3DERR_INVALIDCALL)
      << "shorter than one vertex";
  // The scratch pool is refused for vertex buffers, although textures may be created in it.
  EXPECT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_SCRATCH, &bad, nullptr), D3DERR_INVALIDCALL);
  IDirect3DIndexBuffer9* ib = nullptr;
  // An index buffer takes an index format. A colour format is refused even though its texels are
  // 32 bits wide like INDEX32.
  EXPECT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ib, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  ib->Release();
}

TEST_F(DeviceTest, DeclarationsFromElementsAndFromFvfCodes) {
  D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  UINT count = 0;
  // With a null array the call only reports the element count, which lets a caller size its array
  // before fetching.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 3u) << "the end marker counts";
  ASSERT_EQ(device->SetVertexDeclaration(decl), D3D_OK);
  decl->Release();

  // Position 0 is declared twice at the same offset, and a usage with its index may occur only
  // once.
  D3DVERTEXELEMENT9 twice[] = {elements[0], elements[0], D3DDECL_END()};
  EXPECT_EQ(device->CreateVertexDeclaration(twice, &decl), D3DERR_INVALIDCALL);
  // 42 lies beyond the last declaration type, D3DDECLTYPE_UNUSED, so no element size could be
  // derived from it.
  D3DVERTEXELEMENT9 badType[] = {{0, 0, 42, 0, 0, 0}, D3DDECL_END()};
  EXPECT_EQ(device->CreateVertexDeclaration(badType, &decl), D3DERR_INVALIDCALL);

  // Setting an FVF makes the device build a matching declaration. Position takes bytes 0 to 11,
  // the normal 12 to 23, coordinate set 0 the default two floats at 24 to 31, and set 1 three
  // floats from 32.
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1);
  ASSERT_EQ(device->SetFVF(fvf), D3D_OK);
  DWORD got = 0;
  device->GetFVF(&got);
  EXPECT_EQ(got, fvf);
  IDirect3DVertexDeclaration9* fromFvf = nullptr;
  ASSERT_EQ(device->GetVertexDeclaration(&fromFvf), D3D_OK);
  ASSERT_NE(fromFvf, nullptr);
  // MAXD3DDECLLENGTH leaves out the end marker, so the array has one more place for it.
  D3DVERTEXELEMENT9 out[MAXD3DDECLLENGTH + 1];
  fromFvf->GetDeclaration(out, &count);
  // Four elements and the end marker. Element 3 is thus the second coordinate set, checked below
  // for type, offset and usage index.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(out[1].Usage, D3DDECLUSAGE_NORMAL);
  EXPECT_EQ(out[1].Offset, 12);
  EXPECT_EQ(out[3].Type, D3DDECLTYPE_FLOAT3);
  EXPECT_EQ(out[3].Offset, 32);
  EXPECT_EQ(out[3].UsageIndex, 1);
  fromFvf->Release();
  // The number of coordinate sets sits in the bits from 0x100 up, so 0x900 asks for nine where
  // eight is the limit.
  EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | 0x900), D3DERR_INVALIDCALL) << "nine coordinate sets";
}

TEST_F(DeviceTest, InvalidShaderBytecodeIsRefused) {
  // The first word is neither a vertex nor a pixel shader version token. The second is the
  // ordinary end token, so the version is what gets it refused.
  const DWORD notAShader[] = {0x12345678, 0x0000ffff};
  // The version token is valid but names a pixel shader, which the vertex shader call must not
  // accept.
  const DWORD pixelAsVertex[] = {D3DPS_VERSION(2, 0), 0x0000ffff};
  IDirect3DVertexShader9* vs = nullptr;
  EXPECT_EQ(device->CreateVertexShader(notAShader, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexShader(pixelAsVertex, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexShader(nullptr, &vs), D3DERR_INVALIDCALL);
  // No failed call may leave anything in the output pointer.
  EXPECT_EQ(vs, nullptr);
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(device->CreatePixelShader(notAShader, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
}

TEST_F(DeviceTest, DrawsNeedASceneAndTheirInputs) {
  // The members follow the FVF order: four floats of transformed position and then the colour.
  // sizeof(V) is 20 bytes and serves as the stride.
  struct V {
    float x, y, z, rhw;
    DWORD color;
  } tri[3] = {{0, 0, 0, 1, 0xffffffff}, {10, 0, 0, 1, 0xffffffff}, {0, 10, 0, 1, 0xffffffff}};
  ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
  // The same call succeeds after BeginScene, so the missing scene is the only reason for this
  // refusal.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3DERR_INVALIDCALL) << "no scene";
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, sizeof(V)), D3DERR_INVALIDCALL);
  // 9 is past the last primitive type, D3DPT_TRIANGLEFAN, which is 6.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPRIMITIVETYPE(9), 1, tri, sizeof(V)), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK) << "stream 0 unset: read as zeros";
  // Unlike a missing vertex stream, missing indices have no default, so the draw is refused.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL)
      << "no index buffer";
  ASSERT_EQ(device->EndScene(), D3D_OK);
}

}  // namespace

namespace {

using d3d9test::DeviceTest;

// What the checks promise is what the device creates, format by format.
TEST_F(DeviceTest, CreationSucceedsExactlyWhereTheChecksSaySo) {
  const D3DFORMAT formats[] = {
      D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5,        D3DFMT_X1R5G5B5,
      D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,           D3DFMT_A2B10G10R10,   D3DFMT_A8B8G8R8,
      D3DFMT_G16R16,   D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_L8,         D3DFMT_A8L8,
      D3DFMT_V8U8,     D3DFMT_DXT1,     D3DFMT_DXT3,         D3DFMT_DXT5,          D3DFMT_D16,
      D3DFMT_D15S1,    D3DFMT_D24S8,    D3DFMT_D24X8,        D3DFMT_D32,           D3DFMT_R16F,
      D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F, D3DFMT_R32F,    D3DFMT_G32R32F,       D3DFMT_A32B32G32R32F};
  // Only success or failure is compared. A check reports an unavailable format with a different
  // error code from the one a refused creation gives, so the raw results would not match.
  auto ok = [](HRESULT hr) { return SUCCEEDED(hr); };
  for (D3DFORMAT f : formats) {
    // The checks share the X8R8G8B8 adapter format and differ in usage and resource type. Their
    // answers are gathered first and then held against the matching creation calls.
    bool texture = ok(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, f));
    bool target = ok(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                            D3DRTYPE_TEXTURE, f));
    bool surfaceTarget = ok(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                                   D3DRTYPE_SURFACE, f));
    bool depth = ok(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                           D3DRTYPE_SURFACE, f));
    bool cube = ok(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, 0, D3DRTYPE_CUBETEXTURE, f));
    bool plain = ok(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, f));

    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(ok(device->CreateTexture(16, 16, 1, 0, f, D3DPOOL_MANAGED, &t, nullptr)), texture) << f;
    if (t) t->Release();
    // The pointer must be cleared after its release. If the next creation failed without writing
    // to it, the old texture would otherwise be released twice.
    t = nullptr;
    // Targets are made in the default pool because a managed render target is refused for any
    // format, which would hide the answer about this one.
    EXPECT_EQ(ok(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, &t, nullptr)), target)
        << f;
    if (t) t->Release();
    IDirect3DCubeTexture9* c = nullptr;
    EXPECT_EQ(ok(device->CreateCubeTexture(16, 1, 0, f, D3DPOOL_MANAGED, &c, nullptr)), cube) << f;
    if (c) c->Release();
    IDirect3DSurface9* s = nullptr;
    EXPECT_EQ(ok(device->CreateRenderTarget(16, 16, f, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr)), surfaceTarget)
        << f;
    if (s) s->Release();
    s = nullptr;
    EXPECT_EQ(ok(device->CreateDepthStencilSurface(16, 16, f, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr)), depth)
        << f;
    if (s) s->Release();
    s = nullptr;
    EXPECT_EQ(ok(device->CreateOffscreenPlainSurface(16, 16, f, D3DPOOL_DEFAULT, &s, nullptr)), plain) << f;
    if (s) s->Release();
    // A depth format can be matched with every colour target, and only a depth format.
    EXPECT_EQ(ok(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, f)), depth) << f;
  }
}

}  // namespace
