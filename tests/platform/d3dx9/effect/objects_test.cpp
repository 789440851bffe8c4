// Texture and sampler objects of the newer syntax, shader objects and the effect file's forms,
// drawn on both devices.
#include <cstring>
#include <string>

#include "language_fixture.h"

namespace {

using language_testing::DeviceFixture;
using language_testing::ErrorCase;
using language_testing::PixelCase;

// Adds a draw of a chosen pass that returns the probe's colour, for tests that hold on to one
// effect and change its parameters between draws or during one. ExpectPixels cannot serve them, as
// it makes an effect per case, draws pass 0 and releases it.
class Objects : public DeviceFixture {
 protected:
  // Draws pass `pass` of the current technique over the target and gives the probe's pixel;
  // `during` runs between BeginPass and the draw.
  template <class F>
  uint32_t DrawPass(ID3DXEffect* effect, UINT pass, F during) {
    // Receives the width of the presented picture, which is needed to turn column 2 of row 2 into
    // an index.
    UINT w = 0;
    const std::vector<uint32_t> pixels = DrawPassPicture(effect, pass, during, &w);
    // At a width of 8 the index is 18. If no picture came back, the result is 0xDEAD, which is
    // none of the colours these tests want, so the comparison fails instead of reading past the
    // end. The top byte is masked off because wanted colours are written 0xRRGGBB.
    return pixels.size() > 2 * w + 2 ? pixels[2 * w + 2] & 0xFFFFFF : 0xDEAD;
  }
  // For draws that change nothing between BeginPass and the draw.
  uint32_t DrawPass(ID3DXEffect* effect, UINT pass) {
    return DrawPass(effect, pass, [] {});
  }
};

#define TEX2D                                                                          \
  "Texture2D tex;\n"                                                                   \
  "SamplerState pointClamp { Filter = MIN_MAG_MIP_POINT; AddressU = Clamp; AddressV = Clamp; };\n"

// The method forms must read the same texels as the tex2D family. SampleGrad's gradient of 4
// covers 8 texels of level 0, beyond the last level, so it is clamped to level 1 and gives grey.
// In the case with two samplers the linear one gives pure red as well, because (0.25, 0.25) is the
// exact centre of texel (0, 0) in a 2 x 2 level; 0.5 * red + 0.5 * red is then red.
TEST_P(Objects, TextureAndSamplerObjects) {
  // At the probe uv = (0.25, 0.25): texel (0, 0) of level 0 is red, level 1 is grey.
  const PixelCase cases[] = {
      {"Sample", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex.Sample(pointClamp, uv); }", 0xFF0000},
      {"Sample in ps_2_0", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex.Sample(pointClamp, uv); }",
       0xFF0000, "ps_2_0"},
      {"SampleLevel", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex.SampleLevel(pointClamp, uv, 1); }",
       0x808080},
      {"SampleBias", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex.SampleBias(pointClamp, uv, 0); }",
       0xFF0000},
      {"SampleGrad", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex.SampleGrad(pointClamp, uv, float2(4, 0), float2(0, 4)); }",
       0x808080},
      {"one texture through two samplers", TEX2D R"(
SamplerState other { Filter = MIN_MAG_LINEAR_MIP_POINT; AddressU = Wrap; AddressV = Wrap; };
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex.Sample(pointClamp, uv) * 0.5 + tex.SampleLevel(other, float2(0.25, 0.25), 0) * 0.5; })",
       0xFF0000},
  };
  ExpectPixels(cases, std::size(cases));
}

// Checks that declarations with annotations and state blocks are read without disturbing the
// values behind them.
TEST_P(Objects, ShaderObjectsAndEffectForms) {
  // The string "Tint > colour" holds the character that closes an annotation block, so a parser
  // that stopped at it would lose the initialiser after it. tint is (0.25, 0.5, 0.75), or 0x40,
  // 0x80 and 0xBF. In the second case the red comes from the texture ExpectPixels sets, not from
  // the file named in the annotation, and MipFilter = NONE keeps the read on level 0.
  const PixelCase cases[] = {
      {"annotations of every kind", R"(
float4 tint < string UIName = "Tint > colour"; float UIMin = -1.5; int Steps = 4; bool Hidden = true; > = { 0.25, 0.5, 0.75, 1 };
float4 PS() : COLOR { return tint; })",
       0x4080BF},
      {"a sampler with its state block, reading through a parameter texture", R"(
texture tex < string ResourceName = "x.dds"; >;
sampler2D s < string UIName = "s"; > = sampler_state {
  Texture = (tex);
  MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
  AddressU = CLAMP; AddressV = CLAMP;
};
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); })",
       0xFF0000},
  };
  ExpectPixels(cases, std::size(cases));
}

// Whole effect files: shader objects set in passes, techniques and passes of every form.
TEST_P(Objects, WholeEffects) {
  // Put in front of each source below, because these go to Make as they stand. EffectSource is not
  // used: it would add a technique of its own, and here the techniques are what is tested.
  const std::string vs = language_testing::QuadVS();
  // pass is the index of the pass to draw. The first effect has a blue pass 0 and a green pass 1
  // and draws pass 1, so green shows that the index was honoured and that the states written with
  // angle brackets work; the second draws a blue pass 0 written with round ones.
  struct Case {
    const char* name;
    std::string source;
    UINT pass;
    uint32_t want;
  } cases[] = {
      {"shader objects", vs + R"(
float4 Tinted(uniform float4 c) : COLOR { return c; }
VertexShader quad = compile vs_2_0 QuadVS();
PixelShader blue = compile ps_2_0 Tinted(float4(0, 0, 1, 1));
PixelShader green = compile ps_2_0 Tinted(float4(0, 1, 0, 1));
technique T < string Name = "t"; > {
  pass A < int Order = 1; > { VertexShader = (quad); PixelShader = (blue); CullMode = None; }
  pass { VertexShader = <quad>; PixelShader = <green>; CullMode = NONE; ZEnable = FALSE; }
}
)",
       1, 0x00FF00},
      {"shader objects, first pass", vs + R"(
float4 Tinted(uniform float4 c) : COLOR { return c; }
VertexShader quad = compile vs_2_0 QuadVS();
PixelShader blue = compile ps_2_0 Tinted(float4(0, 0, 1, 1));
technique T { pass A { VertexShader = (quad); PixelShader = (blue); CullMode = None; } }
)",
       0, 0x0000FF},
      {"technique9 and states in any case", vs + R"(
float4 PS() : COLOR { return float4(1, 0.5, 0, 1); }
technique9 Nine {
  pass P0 {
    vertexshader = compile vs_3_0 QuadVS();
    pixelshader = compile ps_3_0 PS();
    cullmode = none; zenable = true; zfunc = lessequal; alphablendenable = false;
    colorwriteenable = red | green | blue | alpha;
  }
}
)",
       0, 0xFF8000},
  };
  // No technique is set: each source has just one, and a new effect starts with it as the current
  // technique.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ID3DXEffect* effect = nullptr;
    std::string errors;
    ASSERT_EQ(Make(c.source, &effect, &errors), S_OK) << errors;
    // Five floats per vertex, as D3DFVF_XYZ | D3DFVF_TEX1 lays them out. QuadVS passes positions
    // through, so they are clip coordinates, and the strip order top left, top right, bottom left,
    // bottom right gives two triangles over the whole target. z = 0.5 passes the lessequal test of
    // the third case against the depth of 1 written by Clear.
    struct V {
      float x, y, z, u, v;
    } quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
    UINT passes = 0;
    EXPECT_EQ(effect->Begin(&passes, 0), S_OK);
    // The number of passes that Begin reports has to exceed the index about to be used; for the
    // first case that means at least 2.
    EXPECT_GT(passes, c.pass);
    EXPECT_EQ(effect->BeginPass(c.pass), S_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    EXPECT_EQ(effect->EndPass(), S_OK);
    EXPECT_EQ(effect->End(), S_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    // The picture is taken after Present, as the helper returns the last image presented and not
    // the current back buffer.
    ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
    EXPECT_EQ(pixels[2 * w + 2] & 0xFFFFFF, c.want);
    effect->Release();
  }
}

// Pass states that are expressions: constants folded when the effect is made, parameters read
// when the pass begins (and again when they change during it), shaders picked from arrays.
TEST_P(Objects, StateExpressionsAndArraysOfShaders) {
  // tints holds a red, a green and a white shader, so the colour tells which element a state
  // picked. Under a write mask the white one shows which channels were written, as the others stay
  // 0 from Clear. In Fixed everything is constant: 1 + 1 picks white, 0 + 1 is the CullMode value
  // 1, and 2 * 2 + 1 = 5 is the write mask.
  const std::string src = language_testing::QuadVS() + R"(
float4 Tinted(uniform float4 c) : COLOR { return c; }
int which = 0;
int mask = 1;
PixelShader tints[3] = { compile ps_2_0 Tinted(float4(1, 0, 0, 1)), compile ps_2_0 Tinted(float4(0, 1, 0, 1)),
                         compile ps_2_0 Tinted(float4(1, 1, 1, 1)) };
technique Picked {
  pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = (tints[which]); CullMode = None; }
}
technique Fixed {
  pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = tints[1 + 1]; CullMode = 0 + 1; ColorWriteEnable = 2 * 2 + 1; }
}
technique Masked {
  pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = (tints[2]); CullMode = None; ColorWriteEnable = (mask); }
}
)";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  // SetTechnique takes the technique's name as its handle. With changeMaskInPass the callback sets
  // mask after BeginPass has applied the old value, so the colour drawn shows which of the two was
  // in force.
  auto draw = [&](const char* technique, bool changeMaskInPass = false) {
    EXPECT_EQ(effect->SetTechnique(technique), S_OK);
    return DrawPass(effect, 0, [&] {
      if (changeMaskInPass) {
        EXPECT_EQ(effect->SetInt("mask", 2), S_OK);
      }
    });
  };
  // which is still 0 from its initialiser, so the red element is picked.
  EXPECT_EQ(draw("Picked"), 0xFF0000u);
  ASSERT_EQ(effect->SetInt("which", 1), S_OK);
  EXPECT_EQ(draw("Picked"), 0x00FF00u);
  ASSERT_EQ(effect->SetInt("which", 7), S_OK);  // beyond the array: its last element
  EXPECT_EQ(draw("Picked"), 0xFFFFFFu);
  EXPECT_EQ(draw("Fixed"), 0xFF00FFu);  // ColorWriteEnable = RED | BLUE, CullMode = NONE
  // mask is still 1, the red bit, so white is cut down to red.
  EXPECT_EQ(draw("Masked"), 0xFF0000u);
  // 4 is the blue bit. The draw with changeMaskInPass later replaces it with 2, the green bit, and
  // would stay blue if the new value came too late.
  ASSERT_EQ(effect->SetInt("mask", 4), S_OK);
  EXPECT_EQ(draw("Masked"), 0x0000FFu);
  EXPECT_EQ(draw("Masked", true), 0x00FF00u);  // set during the pass: reaches the device at once
  // End puts back what the pass changed.
  DWORD cwe = 0;
  EXPECT_EQ(device->GetRenderState(D3DRS_COLORWRITEENABLE, &cwe), D3D_OK);
  // 0xF has the red, green, blue and alpha bits, the device's default. A mask left behind by a
  // pass would show up here as 2 or 4.
  EXPECT_EQ(cwe, 0xFu);
  effect->Release();
}

// Passes for the fixed-function pipeline: texture stage states and transforms, from names,
// constants and parameters, set by the pass and put back by End.
TEST_P(Objects, TextureStageStatesAndTransforms) {
  // With both shaders NULL the fixed-function stages make the colour. Stage 0 selects its first
  // argument, the texture factor 0xFF00FF00, and stage 1 is disabled, so the draw gives green
  // without a texture. The other states are there to be read back: names alone or joined with |, a
  // parameter in brackets, a static const matrix and a constructor.
  const char* src = R"(
float4x4 world;
static const float4x4 kView = { 1, 0, 0, 0,  0, 1, 0, 0,  0, 0, 1, 0,  0, 0, 0.25, 1 };
int op = 4;
technique FixedFunction {
  pass {
    VertexShader = NULL; PixelShader = NULL; Lighting = false; CullMode = None;
    TextureFactor = 0xFF00FF00;
    ColorOp[0] = SelectArg1; ColorArg1[0] = TFactor; ColorArg2[0] = D3DTA_TEXTURE | COMPLEMENT;
    AlphaOp[0] = (op); TextureTransformFlags[1] = Count2 | Projected; TexCoordIndex[1] = CameraSpacePosition | 1;
    ColorOp[1] = Disable;
    WorldTransform[0] = (world); ViewTransform = (kView);
    ProjectionTransform = float4x4(2, 0, 0, 0,  0, 2, 0, 0,  0, 0, 1, 0,  0, 0, 0, 1);
  }
}
)";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  // The numbers 1 to 16, row by row. As no two are equal, a transposed or shifted matrix cannot
  // pass the memcmp below.
  D3DMATRIX w = {};
  for (int k = 0; k < 16; ++k) w.m[k / 4][k % 4] = static_cast<float>(k + 1);
  ASSERT_EQ(effect->SetMatrix("world", reinterpret_cast<const D3DXMATRIX*>(&w)), S_OK);
  // Differs from the initial 4, so a 7 read back from the stage must have come from this call.
  ASSERT_EQ(effect->SetInt("op", 7), S_OK);
  // v starts as 0xDEAD, a value no check expects, so a getter that fails to write it is noticed.
  // The lambda serves before, during and after the pass.
  auto stage = [&](DWORD s, D3DTEXTURESTAGESTATETYPE t) {
    DWORD v = 0xDEAD;
    EXPECT_EQ(device->GetTextureStageState(s, t, &v), D3D_OK);
    return v;
  };
  // Returns the matrix by value, so one taken before the pass stays as it was while the device's
  // changes.
  auto transform = [&](D3DTRANSFORMSTATETYPE t) {
    D3DMATRIX m = {};
    EXPECT_EQ(device->GetTransform(t, &m), D3D_OK);
    return m;
  };
  // This and the view matrix are taken before Begin, as the reference for the checks after End.
  DWORD opBefore = stage(0, D3DTSS_COLOROP);
  D3DMATRIX viewBefore = transform(D3DTS_VIEW);
  struct V {
    float x, y, z, u, v;
  } quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
  EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(effect->BeginPass(0), S_OK);
  // From here to the draw the device is inside the pass. BeginPass must already have set the
  // states; they do not wait for a draw.
  EXPECT_EQ(stage(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(stage(0, D3DTSS_COLORARG1), static_cast<DWORD>(D3DTA_TFACTOR));
  EXPECT_EQ(stage(0, D3DTSS_COLORARG2), static_cast<DWORD>(D3DTA_TEXTURE | D3DTA_COMPLEMENT));
  EXPECT_EQ(stage(0, D3DTSS_ALPHAOP), 7u);
  EXPECT_EQ(stage(1, D3DTSS_TEXTURETRANSFORMFLAGS), static_cast<DWORD>(D3DTTFF_COUNT2 | D3DTTFF_PROJECTED));
  EXPECT_EQ(stage(1, D3DTSS_TEXCOORDINDEX), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEPOSITION | 1));
  EXPECT_EQ(stage(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
  // The bytes must match what SetMatrix was given: a transform state is not turned into columns,
  // although world is an ordinary float4x4 and ShaderConstantStates expects such a parameter
  // column by column.
  D3DMATRIX got = transform(D3DTS_WORLDMATRIX(0));
  EXPECT_EQ(std::memcmp(&got, &w, sizeof w), 0);
  // The last row of kView is (0, 0, 0.25, 1), so 0.25 is _43. Had rows been taken for columns, it
  // would be found in _34.
  EXPECT_EQ(transform(D3DTS_VIEW)._43, 0.25f);
  EXPECT_EQ(transform(D3DTS_PROJECTION)._22, 2.0f);
  // A parameter set during the pass reaches the device at once.
  w._41 = 100;
  // Nothing is called between this and the read of _41, neither a commit nor a draw, so SetMatrix
  // itself has to write the transform.
  EXPECT_EQ(effect->SetMatrix("world", reinterpret_cast<const D3DXMATRIX*>(&w)), S_OK);
  EXPECT_EQ(transform(D3DTS_WORLDMATRIX(0))._41, 100.0f);
  // The identity replaces the matrix of 1 to 16, which would put the quad in the wrong place. With
  // the view and projection of the pass, z becomes 0.5 + 0.25 = 0.75, inside 0 to 1, and x and y
  // run from -2 to 2 instead of -1 to 1, which still covers the probe.
  w = {};
  w._11 = w._22 = w._33 = w._44 = 1;
  EXPECT_EQ(effect->SetMatrix("world", reinterpret_cast<const D3DXMATRIX*>(&w)), S_OK);
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  EXPECT_EQ(device->EndScene(), D3D_OK);
  device->Present(nullptr, nullptr, nullptr, nullptr);
  std::vector<uint32_t> pixels;
  UINT pw = 0, ph = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &pw, &ph));
  EXPECT_EQ(pixels[2 * pw + 2] & 0xFFFFFF, 0x00FF00u);  // the texture factor
  // These reads must come after End, which restores the state. Reading them between BeginPass and
  // End would give the values of the pass.
  EXPECT_EQ(stage(0, D3DTSS_COLOROP), opBefore);
  D3DMATRIX viewAfter = transform(D3DTS_VIEW);
  EXPECT_EQ(std::memcmp(&viewAfter, &viewBefore, sizeof viewAfter), 0);
  effect->Release();
}

// Light and material states of fixed-function passes: names, constants and parameters; End
// puts back the lights and the material.
TEST_P(Objects, LightAndMaterialStates) {
  // Nothing is drawn; the states are read back from the device. The numbers checked, such as 0.5,
  // 0.25, 0.75 and 50, are exact as floats, so EXPECT_EQ can compare them. LightAttenuation1 is an
  // expression folded to 0.25. Vectors are given as parameters, as constructors and, for
  // MaterialDiffuse, as a list in braces.
  const char* src = R"(
float4 diffuse = { 0.5, 0.25, 1, 1 };
float3 toward = { 0, -1, 0 };
static const float kPower = 12;
technique FixedFunction {
  pass {
    LightEnable[1] = true; LightType[1] = Spot; LightDiffuse[1] = (diffuse); LightDirection[1] = (toward);
    LightPosition[1] = float3(1, 2, 3); LightRange[1] = 50; LightAttenuation1[1] = 0.5 * 0.5;
    LightTheta[1] = 0.25; LightPhi[1] = 0.75; LightFalloff[1] = 1;
    MaterialDiffuse = { 1, 0, 0, 1 }; MaterialPower = (kPower); MaterialEmissive = float4(0, 0, 0.5, 1);
  }
}
)";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  // Differs in type, colour and range from the light the pass sets at the same index, so a read
  // shows whose value is in place. The test does not switch light 1 on, so after End it must be
  // off.
  D3DLIGHT9 before{};
  before.Type = D3DLIGHT_POINT;
  before.Diffuse = {0, 1, 0, 1};
  before.Range = 10;
  ASSERT_EQ(device->SetLight(1, &before), D3D_OK);
  // A power of 3 against the 12 of the pass, for the same purpose.
  D3DMATERIAL9 materialBefore{};
  materialBefore.Power = 3;
  ASSERT_EQ(device->SetMaterial(&materialBefore), D3D_OK);
  // No scene is begun, because setting and reading these states needs no draw.
  EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(effect->BeginPass(0), S_OK);
  D3DLIGHT9 l{};
  BOOL on = FALSE;
  ASSERT_EQ(device->GetLight(1, &l), D3D_OK);
  EXPECT_EQ(device->GetLightEnable(1, &on), D3D_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(l.Type, D3DLIGHT_SPOT);
  // diffuse still has its initial value here, (0.5, 0.25, 1, 1); the test changes it further down.
  EXPECT_EQ(l.Diffuse.r, 0.5f);
  EXPECT_EQ(l.Diffuse.g, 0.25f);
  EXPECT_EQ(l.Direction.y, -1.0f);
  EXPECT_EQ(l.Position.z, 3.0f);
  EXPECT_EQ(l.Range, 50.0f);
  EXPECT_EQ(l.Attenuation1, 0.25f);
  EXPECT_EQ(l.Theta, 0.25f);
  EXPECT_EQ(l.Phi, 0.75f);
  D3DMATERIAL9 m{};
  ASSERT_EQ(device->GetMaterial(&m), D3D_OK);
  EXPECT_EQ(m.Diffuse.r, 1.0f);
  EXPECT_EQ(m.Power, 12.0f);
  EXPECT_EQ(m.Emissive.b, 0.5f);
  const float green[4] = {0, 1, 0, 1};
  EXPECT_EQ(effect->SetVector("diffuse", reinterpret_cast<const D3DXVECTOR4*>(green)), S_OK);  // during the pass
  // Read again inside the same pass: green goes from 0.25 to 1 without another BeginPass.
  ASSERT_EQ(device->GetLight(1, &l), D3D_OK);
  EXPECT_EQ(l.Diffuse.g, 1.0f);
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  // A light has two separate pieces of state, its description and its enabled flag. End has to
  // restore both, so both are read.
  ASSERT_EQ(device->GetLight(1, &l), D3D_OK);
  EXPECT_EQ(l.Type, D3DLIGHT_POINT);
  EXPECT_EQ(l.Range, 10.0f);
  EXPECT_EQ(device->GetLightEnable(1, &on), D3D_OK);
  EXPECT_FALSE(on);
  ASSERT_EQ(device->GetMaterial(&m), D3D_OK);
  EXPECT_EQ(m.Power, 3.0f);
  effect->Release();
}

// Shader constants set by pass states: a parameter lands as it would for a shader (a matrix
// one column per register, or one row with row_major), a constant row by row.
TEST_P(Objects, ShaderConstantStates) {
  // The targets do not overlap: m takes vertex registers 8 to 11 and r 12 to 15, while the pixel
  // shader's states use 2, 5, and 6 with 7. Vertex and pixel constants are separate sets, so equal
  // numbers there would not clash.
  const char* src = R"(
float4x4 m;
row_major float4x4 r;
float4 v = { 5, 6, 7, 8 };
technique T {
  pass {
    VertexShaderConstant4[8] = (m); VertexShaderConstantF[12] = (r);
    PixelShaderConstantF[2] = float4(1, 2, 3, 4); PixelShaderConstant1[5] = (v); PixelShaderConstant2[6] = { 9, 10 };
  }
}
)";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  D3DMATRIX w = {};
  // Row i, column j holds 4 * i + j + 1, so _21 is 5 and _12 is 2, and the second number of a
  // register tells a column from a row.
  for (int k = 0; k < 16; ++k) w.m[k / 4][k % 4] = static_cast<float>(k + 1);
  ASSERT_EQ(effect->SetMatrix("m", reinterpret_cast<const D3DXMATRIX*>(&w)), S_OK);
  ASSERT_EQ(effect->SetMatrix("r", reinterpret_cast<const D3DXMATRIX*>(&w)), S_OK);
  EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(effect->BeginPass(0), S_OK);
  float c[4 * 4] = {};
  // Reads two registers: c[0] to c[3] are register 8, column 0 = (1, 5, 9, 13), and c[4] is the
  // start of register 9, column 1, which is _12 = 2.
  ASSERT_EQ(device->GetVertexShaderConstantF(8, c, 2), D3D_OK);
  EXPECT_EQ(c[0], 1.0f);  // column 0: _11 _21 _31 _41
  EXPECT_EQ(c[1], 5.0f);
  EXPECT_EQ(c[3], 13.0f);
  EXPECT_EQ(c[4], 2.0f);
  // r holds the same numbers as m, but as a row_major matrix it puts row 0 = (1, 2, 3, 4) in
  // register 12. Laid out by columns, c[1] would be 5.
  ASSERT_EQ(device->GetVertexShaderConstantF(12, c, 1), D3D_OK);
  EXPECT_EQ(c[1], 2.0f);  // row 0 of a row_major matrix
  ASSERT_EQ(device->GetPixelShaderConstantF(2, c, 1), D3D_OK);
  EXPECT_EQ(c[3], 4.0f);
  // v still has its initial (5, 6, 7, 8), so the third number is 7.
  ASSERT_EQ(device->GetPixelShaderConstantF(5, c, 1), D3D_OK);
  EXPECT_EQ(c[2], 7.0f);
  // PixelShaderConstant2 covers registers 6 and 7, but its value has two numbers, which land at
  // the start of register 6. c[4] still holds 2 from the first read, since the reads in between
  // filled four floats each; a 0 there shows that register 7 was read and holds zero.
  ASSERT_EQ(device->GetPixelShaderConstantF(6, c, 2), D3D_OK);
  EXPECT_EQ(c[1], 10.0f);
  EXPECT_EQ(c[4], 0.0f);
  const float x[4] = {0, 0, 42, 0};
  EXPECT_EQ(effect->SetVector("v", reinterpret_cast<const D3DXVECTOR4*>(x)), S_OK);  // during the pass
  // 42 is in the third place of the new vector, where the 7 was.
  ASSERT_EQ(device->GetPixelShaderConstantF(5, c, 1), D3D_OK);
  EXPECT_EQ(c[2], 42.0f);
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  effect->Release();
}

// sampler_state values that are constant expressions or parameters, and compile with several
// arguments.
TEST_P(Objects, SamplerStateValuesAndCompileArguments) {
  // Both passes compile the same function Mix and differ in its arguments: useTexture is false in
  // pass 0 and true in pass 1. uv gets no argument, as it is an input and not uniform. The sampler
  // takes values from parameters, with brackets and without, and from constants such as kAniso +
  // 1.
  const std::string src = language_testing::QuadVS() + R"(
texture tex;
int address = 1;
float bias = 0.5;
static const int kAniso = 3;
static const int kTop = 0;
sampler2D s = sampler_state {
  Texture = <tex>; AddressU = (address); AddressV = address; MipMapLodBias = (bias); MaxAnisotropy = kAniso + 1;
  MaxMipLevel = (kTop);
};
float4 Mix(float2 uv : TEXCOORD0, uniform float4 a, uniform float4 b, uniform float t, uniform bool useTexture) : COLOR {
  return useTexture ? tex2D(s, uv) : lerp(a, b, t);
}
technique T {
  pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = compile ps_2_0 Mix(float4(1, 0, 0, 1), float4(0, 0, 1, 1), 0.25, false); }
  pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = compile ps_2_0 Mix(0, 0, 0, true); }
}
)";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  ASSERT_EQ(effect->SetTexture("tex", Texture()), S_OK);
  // address starts as 1, another mode, so a clamp read back shows that the parameter's current
  // value was used and not its initialiser.
  ASSERT_EQ(effect->SetInt("address", D3DTADDRESS_CLAMP), S_OK);
  // Reads sampler 0, where s sits as the one sampler of the shader.
  auto sampler = [&](D3DSAMPLERSTATETYPE t) {
    DWORD v = 0xDEAD;
    EXPECT_EQ(device->GetSamplerState(0, t, &v), D3D_OK);
    return v;
  };
  // Taken before Begin, to compare with the value after End.
  DWORD biasBefore = sampler(D3DSAMP_MIPMAPLODBIAS);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
  // Pass 1 is the one whose shader reads s; pass 0 returns the lerp instead.
  EXPECT_EQ(effect->BeginPass(1), S_OK);
  EXPECT_EQ(sampler(D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(sampler(D3DSAMP_ADDRESSV), static_cast<DWORD>(D3DTADDRESS_CLAMP));
  float half = 0.5f, quarter = 0.25f;
  DWORD bits;
  // A sampler state is a DWORD, and the bias is a float stored in it bit for bit. Converting 0.5
  // to an integer would give 0, so the bits are copied and compared.
  std::memcpy(&bits, &half, 4);
  EXPECT_EQ(sampler(D3DSAMP_MIPMAPLODBIAS), bits);
  // kAniso + 1 is 3 + 1.
  EXPECT_EQ(sampler(D3DSAMP_MAXANISOTROPY), 4u);
  EXPECT_EQ(sampler(D3DSAMP_MAXMIPLEVEL), 0u);
  EXPECT_EQ(effect->SetFloat("bias", quarter), S_OK);  // reaches the device during the pass
  std::memcpy(&bits, &quarter, 4);
  EXPECT_EQ(sampler(D3DSAMP_MIPMAPLODBIAS), bits);
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  EXPECT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(sampler(D3DSAMP_MIPMAPLODBIAS), biasBefore);
  // Released before the pointer is used again: Make sets it to null first, so an effect still held
  // would be lost and would keep the device from reaching the count of 0 that TearDown expects.
  effect->Release();
  // A pass that puts the sampler on a stage of its own takes its parameter states too.
  const std::string staged = src + "technique Staged { pass { Sampler[3] = <s>; } }\n";
  // The added pass has no shaders, so it is Sampler[3] alone, not a register of a compiled shader,
  // that decides the stage. The states are therefore read from stage 3 below.
  ASSERT_EQ(Make(staged, &effect, &errors), S_OK) << errors;
  // Staged comes after T in the source, so it has to be selected by name.
  ASSERT_EQ(effect->SetTechnique("Staged"), S_OK);
  ASSERT_EQ(effect->SetFloat("bias", half), S_OK);
  EXPECT_EQ(effect->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(effect->BeginPass(0), S_OK);
  DWORD staged3 = 0;
  EXPECT_EQ(device->GetSamplerState(3, D3DSAMP_MIPMAPLODBIAS, &staged3), D3D_OK);
  std::memcpy(&bits, &half, 4);
  EXPECT_EQ(staged3, bits);
  EXPECT_EQ(effect->EndPass(), S_OK);
  EXPECT_EQ(effect->End(), S_OK);
  effect->Release();
  // The arguments bind to the uniform parameters in order: lerp(red, blue, 0.25), then the
  // texture (red at the probe).
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  // This is a third effect made from the source, and it starts with no texture; what was set on
  // the first one is gone.
  ASSERT_EQ(effect->SetTexture("tex", Texture()), S_OK);
  // lerp(red, blue, 0.25) is (0.75, 0, 0.25), or 0xBF, 0x00 and 0x40. With the first two arguments
  // swapped it would be 0x4000BF, so the order shows. Unlike ExpectPixels, this comparison has no
  // tolerance.
  EXPECT_EQ(DrawPass(effect, 0), 0xBF0040u);
  EXPECT_EQ(DrawPass(effect, 1), 0xFF0000u);
  effect->Release();
}

// Arrays of samplers take one register per element; an element is read with a constant index
// (a literal, a constant expression, or a loop variable once the loop is unrolled). Element 0
// reads level 0 (red at the probe), element 1 level 1 (grey), so the element read shows.
#define SAMPLERS2                                                                                  \
  "texture tex;\n"                                                                                 \
  "sampler2D s[2] = { sampler_state { Texture = <tex>; MinFilter = Point; MipFilter = Point; },\n" \
  "                   sampler_state { Texture = <tex>; MinFilter = Point; MipFilter = Point; MaxMipLevel = 1; } };\n"

// MaxMipLevel = 1 keeps a sampler off level 0, which is how one texture looks red through element
// 0 and grey through element 1. Cases that add half of each want (0.75, 0.25, 0.25), or 0xBF4040;
// one element read twice would give plain red or plain grey instead.
TEST_P(Objects, ArraysOfSamplers) {
  // kOne * 2 - 1 is 1, so that index selects grey. With register(s3) the array takes s3 and s4,
  // and the sampler called one needs a register outside them; if it shared the one of s[0], both
  // reads would give the same colour. The array declared without a size gets one element from its
  // initialiser.
  const PixelCase cases[] = {
      {"element 0", SAMPLERS2 "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[0], uv); }", 0xFF0000},
      {"element 1", SAMPLERS2 "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[1], uv); }", 0x808080},
      {"element 1 in ps_2_0", SAMPLERS2 "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[1], uv); }",
       0x808080, "ps_2_0"},
      {"a constant expression",
       SAMPLERS2 "static const int kOne = 1;\n"
                 "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[kOne * 2 - 1], uv); }",
       0x808080},
      {"an unrolled loop",
       SAMPLERS2 "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n"
                 "  float4 c = 0;\n  for (int i = 0; i < 2; ++i) c += 0.5 * tex2D(s[i], uv);\n  return c;\n}",
       0xBF4040, "ps_2_0"},
      {"through a function",
       SAMPLERS2 "float4 F(sampler2D x, float2 uv) { return tex2D(x, uv); }\n"
                 "float4 PS(float2 uv : TEXCOORD0) : COLOR { return F(s[1], uv); }",
       0x808080},
      {"at a register of its own",
       "texture tex;\n"
       "sampler2D s[2] : register(s3) = { sampler_state { Texture = <tex>; MinFilter = Point; MipFilter = Point; },\n"
       "  sampler_state { Texture = <tex>; MinFilter = Point; MipFilter = Point; MaxMipLevel = 1; } };\n"
       "sampler2D one = sampler_state { Texture = <tex>; MinFilter = Point; MipFilter = Point; MaxMipLevel = 1; };\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return 0.5 * tex2D(s[0], uv) + 0.5 * tex2D(one, uv); }",
       0xBF4040},
      {"the size from the initialiser",
       "texture tex;\n"
       "sampler s[] = { sampler_state { Texture = <tex>; MinFilter = Point; MipFilter = Point; MaxMipLevel = 1; } };\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[0], uv); }",
       0x808080},
  };
  ExpectPixels(cases, std::size(cases));
  // Two of these look alike but break different rules. s[2] lies outside an array of two, while
  // s[16] is a valid element of an array of 17 and is refused because a ps_3_0 shader has 16
  // sampler registers. The line wanted is that of the read for faults in its use, and that of the
  // declaration for a wrong initialiser.
  const ErrorCase errors[] = {
      {"an index known only at run time",
       "float4 k;\nsampler2D s[2];\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR {\n"
       "  return tex2D(s[k.x], uv);\n}",
       "ps_3_0 cannot index samplers at run time", 4},
      {"an index out of bounds",
       "sampler2D s[2];\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex2D(s[2], uv);\n}",
       "array index 2 out of bounds", 3},
      {"the whole array read", "sampler2D s[2];\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex2D(s, uv);\n}",
       "needs one sampler, not an array", 3},
      {"one sampler_state for the array",
       "texture tex;\nsampler2D s[2] = sampler_state { Texture = <tex>; };\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[0], uv); }",
       "one sampler_state per element", 2},
      {"more states than elements",
       "sampler2D s[1] = { sampler_state { MinFilter = Point; }, sampler_state { MinFilter = Point; } };\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[0], uv); }",
       "has 1 elements, not 2", 1},
      {"more samplers than the profile has",
       "sampler2D s[17];\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex2D(s[16], uv);\n}",
       "too many samplers for ps_3_0", 3},
  };
  ExpectErrors(errors, std::size(errors));
}

// An array of textures is one parameter (Elements 2) set element by element through
// GetParameterElement; a sampler_state names one element, <t[1]> or (t[1]).
TEST_P(Objects, ArraysOfTextures) {
  // Each sampler adds half of what its element holds, so the colour shows both elements at once.
  // Neither sets MaxMipLevel, so both read level 0.
  const std::string src = language_testing::QuadVS() + R"(
texture t[2];
sampler2D s[2] = { sampler_state { Texture = <t[0]>; MinFilter = Point; MipFilter = Point; },
                   sampler_state { Texture = (t[1]); MinFilter = Point; MipFilter = Point; } };
float4 PS(float2 uv : TEXCOORD0) : COLOR { return 0.5 * tex2D(s[0], uv) + 0.5 * tex2D(s[1], uv); }
technique T { pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = compile ps_2_0 PS(); } }
)";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  D3DXHANDLE t = effect->GetParameterByName(nullptr, "t");
  ASSERT_NE(t, nullptr);
  D3DXPARAMETER_DESC d;
  ASSERT_EQ(effect->GetParameterDesc(t, &d), S_OK);
  EXPECT_EQ(d.Elements, 2u);
  EXPECT_EQ(d.Type, D3DXPT_TEXTURE);
  EXPECT_EQ(effect->SetTexture(t, Texture()), D3DERR_INVALIDCALL) << "the whole array takes no texture";
  // The array can be given by handle or by name; both forms are used here.
  D3DXHANDLE e0 = effect->GetParameterElement(t, 0), e1 = effect->GetParameterElement("t", 1);
  ASSERT_NE(e0, nullptr);
  ASSERT_NE(e1, nullptr);
  // Elements count from 0, so 2 is the first index beyond the array. It gives null; it does not
  // fall back to the last element, as the run-time index into an array of shaders does.
  EXPECT_EQ(effect->GetParameterElement(t, 2), nullptr);
  // A single texel of blue, which differs from the fixture's red at the probe. The test owns this
  // reference and releases it itself, while the fixture's texture is released by TearDown.
  IDirect3DTexture9* blue = nullptr;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &blue, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(blue->LockRect(0, &lr, nullptr, 0), D3D_OK);
  *static_cast<uint32_t*>(lr.pBits) = 0xFF0000FF;
  blue->UnlockRect(0);
  EXPECT_EQ(effect->SetTexture(e0, blue), S_OK);
  EXPECT_EQ(effect->SetTexture(e1, blue), S_OK);
  IDirect3DBaseTexture9* got = nullptr;
  EXPECT_EQ(effect->GetTexture(e1, &got), S_OK);
  EXPECT_EQ(got, blue);
  // GetTexture adds a reference for the caller. It has to be given back, as a texture left alive
  // would also hold the device and break the count check in TearDown.
  if (got) got->Release();
  EXPECT_EQ(DrawPass(effect, 0), 0x0000FFu);
  // Element 0 alone changed: half red (the probe's texel), half blue.
  EXPECT_EQ(effect->SetTexture(e0, Texture()), S_OK);
  // Half of 255 is 127.5, which may be stored as 0x7F or 0x80, so each channel gets a tolerance of
  // 2 here, where the other draws of this test are compared exactly.
  uint32_t mixed = DrawPass(effect, 0);
  EXPECT_NEAR(static_cast<int>(mixed >> 16), 0x80, 2);
  EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xFF), 0, 2);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 0x80, 2);
  // An element set during the pass reaches its sampler's stage at once.
  EXPECT_EQ(DrawPass(effect, 0,
                     [&] {
                       // Both elements now hold the fixture's texture, so the draw gives 0.5 * red
                       // + 0.5 * red, full red. With blue still on the second stage it would be
                       // the mixed colour again.
                       EXPECT_EQ(effect->SetTexture(e1, Texture()), S_OK);
                       IDirect3DBaseTexture9* bound = nullptr;
                       // s[1] has the second register of the array, so its texture is found on
                       // stage 1.
                       EXPECT_EQ(device->GetTexture(1, &bound), D3D_OK);
                       EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(Texture()));
                       if (bound) bound->Release();
                     }),
            0xFF0000u);
  // Begin saves the states and textures of every element's stage, End puts them back.
  DWORD level = 0xDEAD;
  // Puts known values on stage 1 that differ from those of the pass, which sets level 1 and a
  // texture. Otherwise a restored stage could not be told from one that was never changed.
  EXPECT_EQ(device->SetSamplerState(1, D3DSAMP_MAXMIPLEVEL, 0), D3D_OK);
  EXPECT_EQ(device->SetTexture(1, nullptr), D3D_OK);
  const std::string levels = language_testing::QuadVS() + R"(
texture t[2];
sampler2D s[2] = { sampler_state { Texture = <t[0]>; }, sampler_state { Texture = <t[1]>; MaxMipLevel = 1; } };
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s[0], uv) + tex2D(s[1], uv); }
technique T { pass { VertexShader = compile vs_2_0 QuadVS(); PixelShader = compile ps_2_0 PS(); } }
)";
  ID3DXEffect* saving = nullptr;
  ASSERT_EQ(Make(levels, &saving, &errors), S_OK) << errors;
  // A second effect with its own t, made while the first is still alive. Element 1 alone gets a
  // texture, as nothing is drawn with it and stage 1 is the one examined.
  EXPECT_EQ(saving->SetTexture(saving->GetParameterElement("t", 1), blue), S_OK);
  EXPECT_EQ(saving->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(saving->BeginPass(0), S_OK);
  EXPECT_EQ(device->GetSamplerState(1, D3DSAMP_MAXMIPLEVEL, &level), D3D_OK);
  EXPECT_EQ(level, 1u);
  IDirect3DBaseTexture9* bound = nullptr;
  EXPECT_EQ(device->GetTexture(1, &bound), D3D_OK);
  EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(blue));
  if (bound) bound->Release();
  EXPECT_EQ(saving->EndPass(), S_OK);
  EXPECT_EQ(saving->End(), S_OK);
  EXPECT_EQ(device->GetSamplerState(1, D3DSAMP_MAXMIPLEVEL, &level), D3D_OK);
  EXPECT_EQ(level, 0u);
  // Starting from blue means that a null afterwards was written by GetTexture and is not left over
  // from the variable's initial value.
  bound = blue;
  EXPECT_EQ(device->GetTexture(1, &bound), D3D_OK);
  EXPECT_EQ(bound, nullptr);
  // Both effects and the texture go before TearDown, which expects the last Release of the device
  // to return 0.
  saving->Release();
  effect->Release();
  blue->Release();
  const ErrorCase cases[] = {
      {"the whole array named",
       "texture t[2];\nsampler2D s = sampler_state {\n  Texture = <t>;\n};\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }",
       "'t' is an array of textures; name one element", 3},
      {"an element beyond the array",
       "texture t[2];\nsampler2D s = sampler_state {\n  Texture = <t[2]>;\n};\n"
       "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }",
       "array index 2 out of bounds", 3},
      {"an array in Texture[n]",
       "texture t[2];\nfloat4 PS() : COLOR { return 0; }\n"
       "technique U { pass { PixelShader = compile ps_2_0 PS();\n  Texture[0] = <t>; } }",
       "Texture[n] takes one texture", 4},
  };
  ExpectErrors(cases, std::size(cases));
}

// Strings keep the quotes and backslashes their escapes stand for.
TEST_P(Objects, StringEscapes) {
  const char* src = "float4 k < string Tip = \"say \\\"hi\\\" C:\\\\x\\y\"; >;\nfloat4 PS() : COLOR { return k; }\n"
                    "technique T { pass { PixelShader = compile ps_2_0 PS(); } }\n";
  ID3DXEffect* effect = nullptr;
  std::string errors;
  ASSERT_EQ(Make(src, &effect, &errors), S_OK) << errors;
  LPCSTR text = nullptr;
  // The annotation is found by the name of its parameter and then by its own. The test does not
  // free text, and compares it before the effect is released.
  ASSERT_EQ(effect->GetString(effect->GetAnnotationByName("k", "Tip"), &text), S_OK);
  EXPECT_STREQ(text, "say \"hi\" C:\\x\\y");
  effect->Release();
}

// A source needs a function PS even where the fault lies elsewhere, because EffectSource appends a
// technique that compiles it. Cases about pass states add a technique U of their own ahead of that
// one.
TEST_P(Objects, Refusals) {
  // Several cases are close neighbours of forms accepted above. An index of 7 held in a parameter
  // picks the last shader of an array, but the constant index p[2] into two shaders is an error. A
  // sampler state may be (bias) or kAniso + 1, but not b * 2, and a pass state may be (mask), but
  // not a * 2: one parameter or a constant is accepted, and arithmetic on a parameter is not.
  const ErrorCase cases[] = {
      {"Load", "Texture2D t;\nfloat4 PS() : COLOR {\n  return t.Load(int3(0, 0, 0));\n}", "'Load' is not available in shader models 2 and 3", 3},
      {"Sample with an offset", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex.Sample(pointClamp, uv, int2(1, 0));\n}",
       "offsets need shader model 4", 4},
      {"Sample without a sampler", "Texture2D t;\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return t.Sample(uv, uv);\n}",
       "must be a global sampler", 3},
      {"an unknown filter", "SamplerState s { Filter = MIN_MAG_CUBIC; };\nfloat4 PS() : COLOR { return 0; }", "unknown filter", 1},
      {"compile outside a shader object", "float4 x = compile ps_2_0 PS();\nfloat4 PS() : COLOR { return 0; }",
       "'compile' can only initialise a VertexShader or PixelShader", 1},
      {"a transform from a vector", "float4 v;\nfloat4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  ViewTransform = (v);\n} }",
       "state 'ViewTransform' takes a float4x4, not 'float4'", 4},
      {"a texture stage state with a bad value", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  ColorOp[0] = Texture;\n} }",
       "invalid value 'Texture' for state 'ColorOp'", 3},
      {"a sampler state from an expression of parameters",
       "float b;\nsampler s = sampler_state {\n  MipMapLodBias = b * 2;\n};\nfloat4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }",
       "the value of sampler state 'MipMapLodBias' must be", 3},
      {"a light type that is not one", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  LightType[0] = 7;\n} }",
       "invalid value for state 'LightType'", 3},
      {"a light colour of one value", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  LightDiffuse[0] = 1;\n} }",
       "invalid value for state 'LightDiffuse' (it takes 4 values)", 3},
      {"a material with an index", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  MaterialPower[1] = 2;\n} }",
       "state 'MaterialPower' takes no index", 3},
      {"a shader constant of no numbers", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  PixelShaderConstantF[0] = Linear;\n} }",
       "'PixelShaderConstantF' needs a value of numbers", 3},
      {"an expression of parameters as a state", "int a;\nfloat4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  AlphaRef = a * 2;\n} }",
       "must be a constant or one parameter", 4},
      {"an index of an array of shaders beyond it",
       "float4 PS() : COLOR { return 0; }\nPixelShader p[2] = { compile ps_2_0 PS(), NULL };\ntechnique U { pass {\n  PixelShader = (p[2]);\n} }",
       "index out of the bounds of 'p'", 4},
      {"an array of shaders with too many elements",
       "float4 PS() : COLOR { return 0; }\nPixelShader p[1] = { compile ps_2_0 PS(), NULL };", "array of 1 shaders initialised with 2", 2},
      {"pass syntax of later effects", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  SetPixelShader(0);\n} }",
       "'SetPixelShader(...)' is pass syntax of fx_4_0 and later; write 'PixelShader = value;'", 3},
      {"a technique of later effects", "float4 PS() : COLOR { return 0; }\ntechnique10 U { pass { } }",
       "'technique10' needs shader model 4 or later", 2},
      {"a profile of a later model", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  PixelShader = compile ps_4_0 PS();\n} }",
       "invalid profile 'ps_4_0' for PixelShader (shader model 4 and later", 3},
      {"inline assembly", "float4 PS() : COLOR { return 0; }\ntechnique U { pass {\n  PixelShader = asm { ps_2_0 };\n} }",
       "inline shader assembly is not supported", 3},
      {"a state block variable", "float4 PS() : COLOR { return 0; }\nstateblock sb = stateblock_state { CullMode = None; };",
       "state block variables ('stateblock') are not supported", 2},
      {"SampleLevel in ps_2_0", TEX2D "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n  return tex.SampleLevel(pointClamp, uv, 0);\n}",
       "needs a shader model 3 profile", 4, "ps_2_0"},
  };
  // Some wanted messages break off in the middle, as in the case of the later profile; they are
  // searched for inside the error text and need not be the whole of it.
  ExpectErrors(cases, std::size(cases));
}

// Both device types are held to the same colours and states, so a difference between REF and HAL
// shows as a failure of one of them. Where there is no hardware device, SetUp skips the HAL runs.
// The error cases run on both too, since Make creates effects through a device.
INSTANTIATE_TEST_SUITE_P(Devices, Objects, ::testing::Values(D3DDEVTYPE_REF, D3DDEVTYPE_HAL), language_testing::DeviceName);

}  // namespace
