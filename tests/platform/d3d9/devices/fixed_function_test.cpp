// The fixed-function pipeline where the platform has rules of its own: texture stages that name
// a texture the stage does not have.
#include "fixture.h"
#include "tokens.h"

namespace {

using devtest::DeviceTest;
using devtest::Near;
using devtest::Quad;

// All four channels differ between the two colours, so the pixel read back shows which source
// supplied each one.
constexpr D3DCOLOR kDiffuse = 0x8040c020, kFactor = 0x20ff8010;

// Stage states over the defaults; stage 0 unless `stage` says otherwise.
struct StageSet {
  // `type` is held as a plain DWORD so that the tables stay short; the test casts it to
  // D3DTEXTURESTAGESTATETYPE when it applies the entry.
  DWORD stage, type, value;
};
struct NoTextureCase {
  const char* what;
  std::vector<StageSet> states;
  D3DCOLOR expected;
};

class NoTexture : public DeviceTest {};

// No texture is ever bound here. When the selected operation reads a texture argument, the whole
// operation gives way to the current value: ADD of texture and factor yields plain kDiffuse, not a
// sum. An argument the operation does not read has no such effect, which the "ignores" cases
// check. Colour and alpha are judged apart, so one may fall back while the other takes the factor.
TEST_P(NoTexture, ArgumentsNamingAMissingTextureTakeTheCurrentValue) {
  const DWORD T = D3DTA_TEXTURE, F = D3DTA_TFACTOR, D = D3DTA_DIFFUSE;
  // The MODULATE case works per channel: 0x40 * 0xff / 255 = 0x40, 0xc0 * 0x80 / 255 = 0x60, 0x20
  // * 0x10 / 255 = 0x02, with alpha left at 0x80. In the temp case stage 0 puts the factor's
  // colour in TEMP, so CURRENT is still the diffuse; stage 1 then takes its colour from TEMP, and
  // its alpha falls back to CURRENT's 0x80, giving 0x80ff8010.
  const NoTextureCase cases[] = {
      {"default stages: vertex colour and alpha", {}, kDiffuse},
      {"colour SELECTARG1 texture", {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}}, kDiffuse},
      {"colour SELECTARG2 of a texture arg2",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_COLORARG2, T}}, kDiffuse},
      {"colour SELECTARG1 ignores a texture arg2",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_COLORARG2, T}}, 0x80ff8010},
      {"colour ADD of texture and factor", {{0, D3DTSS_COLOROP, D3DTOP_ADD}, {0, D3DTSS_COLORARG2, F}}, kDiffuse},
      {"colour LERP with texture arg0",
       {{0, D3DTSS_COLOROP, D3DTOP_LERP}, {0, D3DTSS_COLORARG0, T}, {0, D3DTSS_COLORARG1, F},
        {0, D3DTSS_COLORARG2, D}},
       kDiffuse},
      {"colour MULTIPLYADD ignores nothing: texture arg0",
       {{0, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD}, {0, D3DTSS_COLORARG0, T}, {0, D3DTSS_COLORARG1, F},
        {0, D3DTSS_COLORARG2, D}},
       kDiffuse},
      {"colour MODULATE of diffuse and factor (no texture named)",
       {{0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D}, {0, D3DTSS_COLORARG2, F}}, 0x80406002},
      {"alpha SELECTARG1 factor", {{0, D3DTSS_ALPHAARG1, F}}, 0x2040c020},
      {"alpha MODULATE of texture and factor", {{0, D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {0, D3DTSS_ALPHAARG2, F}},
       kDiffuse},
      {"alpha SELECTARG2 ignores a texture arg1",
       {{0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2}, {0, D3DTSS_ALPHAARG2, F}}, 0x2040c020},
      {"second stage takes the first stage's result",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_ALPHAARG1, F},
        {1, D3DTSS_COLOROP, D3DTOP_MODULATE}, {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}},
       kFactor},
      {"a disabled first stage ends the cascade",
       {{0, D3DTSS_COLOROP, D3DTOP_DISABLE}, {1, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {1, D3DTSS_COLORARG1, F},
        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {1, D3DTSS_ALPHAARG1, F}},
       kDiffuse},
      {"result into temp leaves current",
       {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, F}, {0, D3DTSS_RESULTARG, D3DTA_TEMP},
        {1, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {1, D3DTSS_COLORARG1, D3DTA_TEMP},
        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {1, D3DTSS_ALPHAARG1, T}},
       0x80ff8010},
  };
  // The cases share one device and stage states persist, so each round first undoes what the last
  // one set. A case that sets a state not reset below would leak it into the cases after it.
  for (const NoTextureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to the defaults of the two stages used.
    for (DWORD s = 0; s < 2; ++s) {
      // Stage 0 starts out active and stage 1 disabled, so a case that uses stage 1 has to switch
      // on its operations itself.
      device->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
      device->SetTextureStageState(s, D3DTSS_ALPHAOP, s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
      device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(s, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
      device->SetTextureStageState(s, D3DTSS_RESULTARG, D3DTA_CURRENT);
    }
    device->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
    // Applied after the reset, so a case's entries override the defaults; an empty list tests the
    // defaults themselves.
    for (const StageSet& s : c.states) device->SetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.type), s.value);
    Clear();
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, Quad(0, 0, kSize, kSize, kDiffuse)), D3D_OK);
    EXPECT_TRUE(Near(Center(), c.expected));
  }
}

// With no texture, the default alpha stage passes on the vertex alpha, 0x80. GREATER therefore
// passes for a reference of 0x7f and fails for 0x80, as equality is not enough. The reference 0xfe
// catches a missing texture read as opaque: an alpha of 0xff would pass there and draw the quad.
TEST_P(NoTexture, AlphaTestSeesTheVertexAlpha) {
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  const struct {
    DWORD ref;
    bool drawn;
  } cases[] = {{0x7f, true}, {0x80, false}, {0xfe, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    device->SetRenderState(D3DRS_ALPHAREF, c.ref);
    Clear(0xff0000ff);
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, Quad(0, 0, kSize, kSize, kDiffuse)), D3D_OK);
    EXPECT_TRUE(Near(Center(), c.drawn ? kDiffuse : 0xff0000ff));
  }
}

DEVICES_INSTANTIATE(NoTexture);

}  // namespace

namespace {

using devtest::DeviceTest;
using devtest::Near;

// --- streams the declaration reads but nobody set ----------------------------------------------

class UnsetStream : public DeviceTest {
 protected:
  // Positions in a vertex buffer on stream 0; the colour from stream 1.
  void Prepare() {
    // Both elements sit at offset 0, but of different streams, so the colour can go missing while
    // the positions stay valid. POSITIONT makes the positions screen coordinates that bypass the
    // transforms.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {1, 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    const float s = float(kSize);
    // Each vertex is x, y, z, rhw. The order top left, top right, bottom left, bottom right lets
    // the four be drawn directly as a triangle strip.
    const float v[] = {0, 0, 0.5f, 1, s, 0, 0.5f, 1, 0, s, 0.5f, 1, s, s, 0.5f, 1};
    // The FVF is 0 because the declaration describes the layout.
    ASSERT_EQ(device->CreateVertexBuffer(sizeof v, 0, 0, D3DPOOL_MANAGED, &positions, nullptr), D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(positions->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, v, sizeof v);
    positions->Unlock();
    // The same quad as a triangle list; the second triangle runs 1, 3, 2 to keep the winding of
    // the first.
    const WORD idx[] = {0, 1, 2, 1, 3, 2};
    ASSERT_EQ(device->CreateIndexBuffer(sizeof idx, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    ASSERT_EQ(indices->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, idx, sizeof idx);
    indices->Unlock();
    device->SetVertexDeclaration(decl);
    // The stride of 16 bytes is the four floats of one position.
    device->SetStreamSource(0, positions, 0, 16);
    // Clears stream 1 explicitly, so the colour has no source unless a test binds one after
    // Prepare().
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(indices);
  }
  // Also runs after a failed ASSERT, when Prepare() may have created only some of the objects,
  // hence the null checks. The objects are unbound and released before the base class does its own
  // teardown, since they came from its device.
  void TearDown() override {
    if (device) {
      device->SetVertexDeclaration(nullptr);
      device->SetStreamSource(0, nullptr, 0, 0);
      device->SetIndices(nullptr);
    }
    if (decl) decl->Release();
    if (positions) positions->Release();
    if (indices) indices->Release();
    DeviceTest::TearDown();
  }
  IDirect3DVertexDeclaration9* decl = nullptr;
  IDirect3DVertexBuffer9* positions = nullptr;
  IDirect3DIndexBuffer9* indices = nullptr;
};

// With stride 0 the address of the colour no longer depends on the vertex index, so each vertex
// reads offset 0.
TEST_P(UnsetStream, AStreamOfStrideZeroGivesEveryVertexTheSameElement) {
  Prepare();
  IDirect3DVertexBuffer9* colour = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(16, 0, 0, D3DPOOL_MANAGED, &colour, nullptr), D3D_OK);
  // Only the first entry is the expected colour. If the stride were taken as the element's 4
  // bytes, the later vertices would read white and the quad would show a gradient.
  const D3DCOLOR c[4] = {0xff20c040, 0xffffffff, 0xffffffff, 0xffffffff};
  void* p = nullptr;
  ASSERT_EQ(colour->Lock(0, 0, &p, 0), D3D_OK);
  std::memcpy(p, c, sizeof c);
  colour->Unlock();
  device->SetStreamSource(1, colour, 0, 0);
  Clear();
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  device->EndScene();
  const std::vector<DWORD> px = Pixels();
  ASSERT_FALSE(px.empty());
  // On a target 8 pixels wide these are the four corners and a pixel near the centre. Each corner
  // lies close to one vertex, so a vertex with a different colour would show there.
  for (UINT i : {0u, 7u, 56u, 63u, 36u}) EXPECT_TRUE(Near(px[i], c[0])) << "pixel " << i;
  device->SetStreamSource(1, nullptr, 0, 0);
  colour->Release();
}

TEST_P(UnsetStream, DrawsWithZerosForTheMissingStream) {
  Prepare();
  // The colour reads as zero: black, alpha 0, on the red clear; so does its specular-free sum.
  const struct {
    const char* what;
    bool indexed;
  } cases[] = {{"DrawPrimitive", false}, {"DrawIndexedPrimitive", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear(0xffff0000);
    device->BeginScene();
    // Both calls draw the same two triangles: the indexed one through the six list indices over 4
    // vertices, the other by taking the vertices in order as a strip.
    const HRESULT hr = c.indexed ? device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2)
                                 : device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();
    // Checked only after EndScene, so the scene is closed even if the draw failed.
    EXPECT_EQ(hr, D3D_OK);
    EXPECT_TRUE(Near(Center(), 0x00000000));
  }
}

DEVICES_INSTANTIATE(UnsetStream);

}  // namespace

namespace {

using devtest::DeviceTest;
using devtest::Near;
using devtest::Quad;
using devtest::TlVertex;

// --- pretransformed vertices outside depths 0..1 ------------------------------------------------

class ClipTl : public DeviceTest {};

// Vertices with a ready-made screen position still have to be cut at z = 0 and z = 1. The test
// compares the drawn columns with a table, then repeats the check with single points and lines.
TEST_P(ClipTl, PretransformedGeometryIsClippedToTheDepthRange) {
  D3DCAPS9 caps{};
  device->GetDeviceCaps(&caps);
  ASSERT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_CLIPTLVERTS);
  // With the depth test off, a pixel can't be lost to a depth comparison, so missing pixels come
  // from clipping.
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  const D3DCOLOR red = 0xffff0000, white = 0xffffffff;
  const float s = float(kSize);
  struct Case {
    const char* what;
    float zLeft, zRight;
    bool drawn[8];  // by column, on the middle row
  };
  const Case cases[] = {
      {"inside", 0.0f, 1.0f, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"wholly behind", 1.5f, 1.5f, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"wholly in front", -0.25f, -0.1f, {0, 0, 0, 0, 0, 0, 0, 0}},
      // z = -0.5 + x / 4 at pixel centre x: kept from 2 (on the edge) to 6.
      {"across both planes", -0.5f, 1.5f, {0, 0, 0, 1, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Depth varies only from left to right, and rhw is 1 throughout. From -0.5 to 1.5 over 8
    // pixels it rises by 0.25 a pixel: column 3 has z = 0.25 and is kept, column 1 has -0.25 and
    // column 7 has 1.25, and both are cut.
    const std::vector<TlVertex> v = {{0, 0, c.zLeft, 1, white}, {s, 0, c.zRight, 1, white},
                                     {0, s, c.zLeft, 1, white}, {s, 0, c.zRight, 1, white},
                                     {s, s, c.zRight, 1, white}, {0, s, c.zLeft, 1, white}};
    Clear(red);
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, v), D3D_OK);
    const std::vector<DWORD> p = Pixels();
    ASSERT_EQ(p.size(), size_t(kSize * kSize));
    for (UINT x = 0; x < kSize; ++x) {
      // At these columns z is exactly 0 or 1 in the case that crosses both planes, so rounding may
      // decide either way. They are skipped in the other cases too.
      if (x == 2 || x == 6) continue;  // on a clipping edge
      EXPECT_TRUE(Near(p[4 * kSize + x], c.drawn[x] ? white : red)) << "column " << x;
    }
  }
  // Points and lines by the same rule.
  const struct {
    D3DPRIMITIVETYPE type;
    float z;
    bool drawn;
  } small[] = {{D3DPT_POINTLIST, 0.5f, true}, {D3DPT_POINTLIST, 1.5f, false}, {D3DPT_POINTLIST, -0.5f, false},
               {D3DPT_LINELIST, 0.5f, true}, {D3DPT_LINELIST, 1.25f, false}};
  for (const auto& c : small) {
    SCOPED_TRACE(std::to_string(c.type) + " at z " + std::to_string(c.z));
    // A point uses only the first vertex and a line uses both. Either way pixel (4, 4) is covered,
    // so one read serves both types.
    const std::vector<TlVertex> v = {{4, 4, c.z, 1, white}, {4, 8, c.z, 1, white}};
    Clear(red);
    ASSERT_EQ(DrawUp(c.type, c.type == D3DPT_POINTLIST ? 1 : 1, v), D3D_OK);
    EXPECT_TRUE(Near(Pixels()[4 * kSize + 4], c.drawn ? white : red));
  }
}

DEVICES_INSTANTIATE(ClipTl);

}  // namespace

namespace {

using devtest::DeviceTest;
using devtest::Near;

// --- normals under degenerate world matrices -----------------------------------------------------

struct LitVertex {
  float x, y, z, nx, ny, nz;
};

class DegenerateWorld : public DeviceTest {};

// The quad is lit head on, so its brightness is -n'.z. The cofactor matrix, which is the inverse
// transpose times the determinant, gives the normal's direction even where no inverse exists, as
// in the two singular cases.
TEST_P(DegenerateWorld, NormalsTakeTheInverseTransposeOfTheUpper3x3) {
  // A directional light toward +z (so toward the quad's front), white, on a white material; the
  // normal (0.6, 0, -0.8) renormalised after the transform, so the pixel shows n'.z.
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1, 1, 1, 1};
  light.Direction = {0, 0, 1};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  // The vertices carry no colour, so the diffuse colour comes from the material; white on white
  // leaves just the angle term in the pixel.
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 1, 1};
  device->SetMaterial(&material);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  // Without this the non-uniform scale would go unnoticed: (0.3, 0, -0.8) has the same z as the
  // identity case and would give 0xcc as well.
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  const D3DMATRIX identity = devtest::Identity();
  // With view and projection at identity, the world matrix alone takes the quad to clip space. Its
  // corners at -1 and 1 fill the target.
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);

  struct Case {
    const char* what;
    float m[4][4];
    DWORD expected;  // grey level n'.z * 255
  };
  // Identity: 0.8 * 255 = 204 = 0xcc. Scale: (0.3, 0, -0.8) has length 0.854, and 0.8 / 0.854 *
  // 255 = 239 = 0xef. Shear: the cofactors give z = -0.6 - 0.8 = -1.4 with x and y zero, which
  // normalises to -1 and so 0xff. The 0.5 in the last row moves the quad from z = 0 into the depth
  // range. In the non-affine case w = 1 + 0.25 * x stays between 0.75 and 1.25, so the quad still
  // covers the centre.
  const Case cases[] = {
      {"identity", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.5f, 1}}, 0xcc},
      // n' = (0.3, 0, -0.8) normalised.
      {"non-uniform scale", {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.5f, 1}}, 0xef},
      // The last column does not enter the normals.
      {"non-affine", {{1, 0, 0, 0.25f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.5f, 1}}, 0xcc},
      // Flattened onto z = 0.5: the normal becomes the plane's, (0, 0, -1).
      {"singular, flattening z", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0.5f, 1}}, 0xff},
      // (x, y, z) -> (x + z, y, 0): flattened with a shear, the same plane.
      {"singular, sheared flat", {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0.5f, 1}}, 0xff},
  };
  const float nx = 0.6f, nz = -0.8f;
  // Both triangles run clockwise on screen, the winding that Direct3D's default cull mode keeps.
  const std::vector<LitVertex> quad = {{-1, 1, 0, nx, 0, nz},  {1, 1, 0, nx, 0, nz}, {-1, -1, 0, nx, 0, nz},
                                       {1, 1, 0, nx, 0, nz},   {1, -1, 0, nx, 0, nz}, {-1, -1, 0, nx, 0, nz}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    D3DMATRIX world;
    std::memcpy(world.m, c.m, sizeof c.m);
    device->SetTransform(D3DTS_WORLD, &world);
    // Blue can't be mistaken for one of the expected greys, so a quad that was not drawn fails the
    // check.
    Clear(0xff0000ff);
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLELIST, 2, quad), D3D_OK);
    const DWORD v = c.expected;
    EXPECT_TRUE(Near(Center(), 0xff000000 | v << 16 | v << 8 | v));
  }
}

DEVICES_INSTANTIATE(DegenerateWorld);

}  // namespace

namespace {

using devtest::DeviceTest;
using devtest::Near;
using namespace tokens;

// --- vertex fog from a vertex shader ---------------------------------------------------------------

struct ClipVertex {
  float x, y, z, w;
  D3DCOLOR color;
};

class ShaderFog : public DeviceTest {};

// Vertex fog blends as f * colour + (1 - f) * fog colour, with f taken from the shader's fog
// output. A shader that leaves it unwritten must behave as if f were 0, which shows the pure fog
// colour.
TEST_P(ShaderFog, AShaderThatWritesNoFogLeavesItsVerticesWhollyFogged) {
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
  device->SetVertexDeclaration(decl);
  // Gives up only the local reference; the draws below rely on the device holding the declaration
  // while it is set.
  decl->Release();
  // Assembles a vs_1_1 token stream that copies position and colour through and, on request,
  // writes the fog output. The caller owns the returned shader and must check it for null, since a
  // failed creation is only recorded by EXPECT_EQ; ASSERT_EQ can't be used in a function that
  // returns a value.
  auto shader = [&](bool writesFog) {
    std::vector<DWORD> t = {D3DVS_VERSION(1, 1),
                            Op(D3DSIO_DCL), Dcl(D3DDECLUSAGE_POSITION), Dst(D3DSPR_INPUT, 0),
                            Op(D3DSIO_DCL), Dcl(D3DDECLUSAGE_COLOR), Dst(D3DSPR_INPUT, 1),
                            Op(D3DSIO_MOV), Dst(D3DSPR_RASTOUT, D3DSRO_POSITION), Src(D3DSPR_INPUT, 0),
                            Op(D3DSIO_MOV), Dst(D3DSPR_ATTROUT, 0), Src(D3DSPR_INPUT, 1)};
    // Writes only the x component of the fog register, from c0.x, so the test can choose the
    // factor through a constant.
    if (writesFog)
      t.insert(t.end(), {Op(D3DSIO_MOV), Dst(D3DSPR_RASTOUT, D3DSRO_FOG, 0x1), Src(D3DSPR_CONST, 0, Swz(0, 0, 0, 0))});
    t.push_back(D3DVS_END());
    IDirect3DVertexShader9* vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(t.data(), &vs), D3D_OK);
    return vs;
  };
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xff00ff00);
  // Table fog is switched off so that the per-vertex factor is the one that counts.
  device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  // For a factor of 0.25 red keeps 0.25 * 255 = 64 = 0x40, and the green fog adds 0.75 * 255 = 191
  // = 0xbf.
  const struct {
    const char* what;
    bool writesFog;
    float fog;
    D3DCOLOR expected;
  } cases[] = {
      {"no fog output", false, 0, 0xff00ff00},
      {"fog 1: unfogged", true, 1.0f, 0xffff0000},
      {"fog 0.25", true, 0.25f, 0xff40bf00},
  };
  const std::vector<ClipVertex> quad = {{-1, 1, 0.5f, 1, 0xffff0000}, {1, 1, 0.5f, 1, 0xffff0000},
                                        {-1, -1, 0.5f, 1, 0xffff0000}, {1, -1, 0.5f, 1, 0xffff0000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DVertexShader9* vs = shader(c.writesFog);
    ASSERT_NE(vs, nullptr);
    device->SetVertexShader(vs);
    // Loads c0, whose x feeds the fog output. The shader without fog output doesn't read it.
    const float k[4] = {c.fog, 0, 0, 0};
    device->SetVertexShaderConstantF(0, k, 1);
    Clear(0xff0000ff);
    EXPECT_EQ(DrawUp(D3DPT_TRIANGLESTRIP, 2, quad), D3D_OK);
    EXPECT_TRUE(Near(Center(), c.expected));
    device->SetVertexShader(nullptr);
    vs->Release();
  }
}

DEVICES_INSTANTIATE(ShaderFog);

// Two stages, each with a texture the draw uploads for the first time: every stage samples its
// own texture (stage 0 red, stage 1 blue, added), on the first draw as on later ones.
struct TexturedVertex {
  // The order must match D3DFVF_XYZRHW | D3DFVF_TEX1: the position with rhw, then one pair of
  // texture coordinates.
  float x, y, z, rhw, u, v;
};

class TwoTextures : public DeviceTest {
 protected:
  // Makes a 1x1 managed texture filled with `c`. It returns null if creation fails; otherwise the
  // caller owns the reference.
  IDirect3DTexture9* Solid(D3DCOLOR c) {
    IDirect3DTexture9* t = nullptr;
    if (FAILED(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr))) return nullptr;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(t->LockRect(0, &lr, nullptr, 0))) {
      *static_cast<DWORD*>(lr.pBits) = c;
      t->UnlockRect(0);
    }
    return t;
  }
};

// Red and blue share no channel, so the right sum is 0x800080. If both stages sampled the red
// texture, the sum would saturate to 0xff0000 instead.
TEST_P(TwoTextures, EachStageSamplesItsOwnFromTheFirstDraw) {
  IDirect3DTexture9* red = Solid(0xff800000);
  IDirect3DTexture9* blue = Solid(0xff000080);
  ASSERT_TRUE(red && blue);
  device->SetTexture(0, red);
  device->SetTexture(1, blue);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  // Stage 1 would by default read coordinate set 1, but the vertices carry only set 0.
  device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  const float s = float(kSize);
  const std::vector<TexturedVertex> quad = {
      {0, 0, 0.5f, 1, 0.5f, 0.5f}, {s, 0, 0.5f, 1, 0.5f, 0.5f}, {0, s, 0.5f, 1, 0.5f, 0.5f}, {s, s, 0.5f, 1, 0.5f, 0.5f}};
  // Nothing is rebound between the rounds, so they differ only in that the first finds the
  // textures not yet used by a draw.
  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE(draw == 0 ? "first draw" : "second draw");
    Clear();
    ASSERT_EQ(DrawUp(D3DPT_TRIANGLESTRIP, 2, quad), D3D_OK);
    // The mask drops alpha, as only the colour operations are set up here.
    EXPECT_TRUE(Near(Center() & 0xffffff, 0x800080));
  }
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  red->Release();
  blue->Release();
}

DEVICES_INSTANTIATE(TwoTextures);

}  // namespace
