// Device state: defaults and state blocks (created, recorded, captured and applied).
#include "fixture.h"

namespace {

using d3d9test::DeviceTest;

// Checks the values a new device starts with, the three ways to obtain a state block and the
// limits of the setters. The block tests share one pattern: set state, take or record a block,
// change the state, apply, and read back through the getters. This relies on the fixture's fresh
// device, because several expectations are the default values themselves. The helper here reads
// one render state and starts from 0xdeadbeef, so a failed read does not look like a plausible
// value.
DWORD RenderState(IDirect3DDevice9* d, D3DRENDERSTATETYPE s) {
  DWORD v = 0xdeadbeef;
  d->GetRenderState(s, &v);
  return v;
}

// Float render states travel as DWORD bit patterns, so the bits are copied, not converted:
// 0x3f800000 becomes 1.0, where a cast would give about a billion.
float AsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

TEST_F(DeviceTest, DefaultStateIsThePlatforms) {
  // Depth testing is on by default because the fixture asks for a depth buffer.
  struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } defaults[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},           {D3DRS_FILLMODE, D3DFILL_SOLID},
      {D3DRS_ZWRITEENABLE, TRUE},            {D3DRS_SRCBLEND, D3DBLEND_ONE},
      {D3DRS_DESTBLEND, D3DBLEND_ZERO},      {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},       {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
      {D3DRS_ALPHABLENDENABLE, FALSE},       {D3DRS_LIGHTING, TRUE},
      {D3DRS_STENCILMASK, 0xffffffff},       {D3DRS_COLORWRITEENABLE, 0xf},
      {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_TEXTUREFACTOR, 0xffffffff},
  };
  for (const auto& d : defaults) EXPECT_EQ(RenderState(device, d.state), d.value) << d.state;
  EXPECT_EQ(AsFloat(RenderState(device, D3DRS_FOGEND)), 1.0f);
  EXPECT_EQ(AsFloat(RenderState(device, D3DRS_POINTSIZE)), 1.0f);

  DWORD v = 0;
  device->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_SELECTARG1));
  // Each stage starts with the coordinate set of its own number, so stage 3 gives 3 and not 0.
  device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
  EXPECT_EQ(v, 3u);
  device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, DWORD(D3DTADDRESS_WRAP));
  device->GetSamplerState(5, D3DSAMP_MAXANISOTROPY, &v);
  EXPECT_EQ(v, 1u);
  // Pixel samplers end at 15, and the vertex samplers sit in a separate range starting at
  // D3DVERTEXTEXTURESAMPLER0, so 16 belongs to neither.
  EXPECT_EQ(device->GetSamplerState(16, D3DSAMP_ADDRESSU, &v), D3DERR_INVALIDCALL);

  D3DMATRIX world{};
  device->GetTransform(D3DTS_WORLD, &world);
  EXPECT_EQ(world._11, 1.0f);
  EXPECT_EQ(world._12, 0.0f);
  D3DVIEWPORT9 vp{};
  device->GetViewport(&vp);
  // The first viewport covers the back buffer, whose width is 64.
  EXPECT_EQ(vp.Width, 64u);
  EXPECT_EQ(vp.MaxZ, 1.0f);
  D3DLIGHT9 light{};
  EXPECT_EQ(device->GetLight(0, &light), D3DERR_INVALIDCALL) << "no light set yet";
}

TEST_F(DeviceTest, CreatedStateBlockCapturesAndApplies) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  device->SetTexture(0, texture);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Range = 5.0f;
  // Light 2 is set while 0 and 1 do not exist; indices need not be contiguous.
  device->SetLight(2, &light);
  device->LightEnable(2, TRUE);
  float c[4] = {1, 2, 3, 4};
  // The last argument counts registers of four floats, so this fills register 7 alone.
  device->SetVertexShaderConstantF(7, c, 1);

  IDirect3DStateBlock9* block = nullptr;
  // Creation takes the snapshot at once, with no Capture needed before the first Apply.
  ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &block), D3D_OK);

  device->SetTexture(0, nullptr);
  texture->Release();  // the block keeps the texture alive, not the program
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->LightEnable(2, FALSE);
  float zero[4] = {};
  device->SetVertexShaderConstantF(7, zero, 1);

  ASSERT_EQ(block->Apply(), D3D_OK);
  EXPECT_EQ(RenderState(device, D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
  BOOL enabled = FALSE;
  device->GetLightEnable(2, &enabled);
  EXPECT_TRUE(enabled);
  float back[4] = {};
  device->GetVertexShaderConstantF(7, back, 1);
  EXPECT_EQ(back[2], 3.0f);
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(0, &bound);
  // Compares addresses only. The test has given up its own reference, so the object is still there
  // because the block held it and Apply bound it again.
  EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(texture));
  // GetTexture added a reference, which would otherwise keep the texture alive past the test.
  if (bound) bound->Release();

  // Capture takes the current values into the block.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // The block held TRUE until now. It takes FALSE, the device goes back to TRUE, and Apply must
  // bring FALSE.
  block->Capture();
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  block->Apply();
  EXPECT_EQ(RenderState(device, D3DRS_ALPHABLENDENABLE), DWORD(FALSE));

  // The texture is bound again by Apply, so it is unbound before the block drops its reference.
  device->SetTexture(0, nullptr);
  EXPECT_EQ(block->Release(), 0u);
}

TEST_F(DeviceTest, PixelAndVertexBlocksHoldTheirHalves) {
  IDirect3DStateBlock9* pixel = nullptr;
  IDirect3DStateBlock9* vertex = nullptr;
  ASSERT_EQ(device->CreateStateBlock(D3DSBT_PIXELSTATE, &pixel), D3D_OK);
  ASSERT_EQ(device->CreateStateBlock(D3DSBT_VERTEXSTATE, &vertex), D3D_OK);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);      // pixel state
  device->SetRenderState(D3DRS_LIGHTING, FALSE);           // vertex state
  // Both blocks were taken while the defaults were in force. This one restores the depth function
  // but must leave lighting as it was just set; the vertex block then restores that.
  pixel->Apply();
  EXPECT_EQ(RenderState(device, D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
  EXPECT_EQ(RenderState(device, D3DRS_LIGHTING), DWORD(FALSE));
  vertex->Apply();
  EXPECT_EQ(RenderState(device, D3DRS_LIGHTING), DWORD(TRUE));
  pixel->Release();
  vertex->Release();
  EXPECT_EQ(device->CreateStateBlock(D3DSTATEBLOCKTYPE(0), &pixel), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, RecordedBlockHoldsOnlyWhatWasSet) {
  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  // Recording does not nest, and the refused call leaves the first recording open, as the
  // following lines depend on it.
  EXPECT_EQ(device->BeginStateBlock(), D3DERR_INVALIDCALL);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  EXPECT_EQ(RenderState(device, D3DRS_CULLMODE), DWORD(D3DCULL_CCW)) << "recording leaves the device alone";
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
  IDirect3DStateBlock9* none = nullptr;
  // The first call closed the recording, so there is nothing left to end.
  EXPECT_EQ(device->EndStateBlock(&none), D3DERR_INVALIDCALL);

  // Set after recording ended, so Apply has no value for it and must leave it as wireframe.
  device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  block->Apply();
  EXPECT_EQ(RenderState(device, D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
  EXPECT_EQ(RenderState(device, D3DRS_FILLMODE), DWORD(D3DFILL_WIREFRAME)) << "not in the block";
  DWORD v = 0;
  device->GetSamplerState(1, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, DWORD(D3DTEXF_LINEAR));

  // Capture refreshes just the recorded states.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  // Takes clockwise culling in place of the recorded D3DCULL_NONE, so the later Apply gives that
  // and not the value first recorded.
  block->Capture();
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  block->Apply();
  EXPECT_EQ(RenderState(device, D3DRS_CULLMODE), DWORD(D3DCULL_CW));
  EXPECT_EQ(block->Release(), 0u);
}

TEST_F(DeviceTest, StateSettersRejectWhatIsOutOfRange) {
  EXPECT_EQ(device->SetRenderState(D3DRENDERSTATETYPE(300), 0), D3DERR_INVALIDCALL);
  // Texture stages run from 0 to 7.
  EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetTransform(D3DTS_VIEW, nullptr), D3DERR_INVALIDCALL);
  // The back buffer is 64 wide, so a viewport of 65 from x = 0 sticks out by one pixel.
  D3DVIEWPORT9 tooBig{0, 0, 65, 48, 0.0f, 1.0f};
  EXPECT_EQ(device->SetViewport(&tooBig), D3DERR_INVALIDCALL);
  float f[4] = {};
  // Register 255 is valid by itself, but two registers from there would need 256 as well. The
  // range is checked by its end, not just its start.
  EXPECT_EQ(device->SetVertexShaderConstantF(255, f, 2), D3DERR_INVALIDCALL);
  // Pixel shader float constants end at register 223, sooner than the vertex ones.
  EXPECT_EQ(device->SetPixelShaderConstantF(224, f, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetStreamSource(16, nullptr, 0, 0), D3DERR_INVALIDCALL);
  D3DLIGHT9 bad{};
  EXPECT_EQ(device->SetLight(0, &bad), D3DERR_INVALIDCALL) << "no light type";
  // Target 0 must stay set, so null is refused for it.
  EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
  IDirect3DSurface9* plain = nullptr;
  device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr);
  EXPECT_EQ(device->SetRenderTarget(0, plain), D3DERR_INVALIDCALL) << "not a render target";
  // The same surface was made with neither usage, so it fits neither slot.
  EXPECT_EQ(device->SetDepthStencilSurface(plain), D3DERR_INVALIDCALL);
  plain->Release();
}

}  // namespace
