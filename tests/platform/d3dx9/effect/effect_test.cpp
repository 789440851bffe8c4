// The effect runtime over a device that keeps state: parameters, passes, state saved at
// Begin and restored at End, references, and failures with their messages.
#include <gtest/gtest.h>

#include <string>

#include "d3dx9effect.h"
#include "state_device.h"

namespace {

using effect_testing::FakeTexture;
using effect_testing::StateDevice;

// The effect most tests share. Its layout is counted on below: six parameters with the sampler
// included, two passes in T0, and T1 with a null pixel shader and an unnamed pass. vCol is read
// only by the pixel shaders, so T1 does not use it. Tex reaches the device through Samp, and
// changes to names, defaults or order need matching changes in the expectations.
const char* kEffect = R"(
float4x4 mWVP;
float4 vCol = { 0.25, 0.5, 0.75, 1.0 };
float fScale : SCALE = 2.0;
float3 vArr[2];
texture Tex;
sampler Samp = sampler_state {
  Texture = <Tex>;
  MinFilter = Linear;
  MagFilter = Point;
  AddressU = Clamp;
  AddressV = Mirror;
};
float4 VS(float4 p : POSITION) : POSITION { return mul(p, mWVP) * fScale; }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(Samp, uv) * vCol + float4(vArr[1], 0); }
float4 PS2() : COLOR { return vCol; }
technique T0 {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PS();
    CullMode = None;
    ZEnable = false;
    AlphaBlendEnable = TRUE;
    SrcBlend = SrcAlpha;
    DestBlend = D3DBLEND_INVSRCALPHA;
    DepthBias = 0.5;
  }
  pass P1 {
    VertexShader = compile vs_1_1 VS();
    PixelShader = compile ps_2_0 PS2();
    ZFunc = LessEqual;
    ColorWriteEnable = RED | GREEN | ALPHA;
  }
}
technique T1 { pass { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; } }
)";

// Gives every test a fresh device and checks the references afterwards. A test stores its effect
// in `effect` and does not release it, as TearDown does that; whatever else it creates or obtains
// it must release itself, or the counts checked in TearDown are off.
class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override { device = new StateDevice(); }
  void TearDown() override {
    if (effect) {
      // Zero means that the test left no reference of its own behind. Tests that expect creation
      // to fail leave the pointer null and skip this.
      EXPECT_EQ(effect->Release(), 0u);
    }
    // Objects may still be bound to the device when a test ends, so the bindings are dropped
    // before the final count is taken. The effect has to go first, since it holds a reference on
    // the device.
    device->ForgetBindings();
    EXPECT_EQ(device->Release(), 0u) << "something still holds the device";
  }
  // Compiles `src` from memory without macros or includes and leaves the result in `effect`. The
  // message is copied out before its buffer is released, and `errors` is left unchanged when there
  // is none, so callers start with an empty string.
  HRESULT Create(const std::string& src, std::string* errors = nullptr) {
    ID3DXBuffer* err = nullptr;
    HRESULT hr = D3DXCreateEffect(device, src.data(), static_cast<UINT>(src.size()), nullptr, nullptr, 0, nullptr, &effect,
                                  &err);
    if (err) {
      if (errors) *errors = static_cast<const char*>(err->GetBufferPointer());
      err->Release();
    }
    return hr;
  }
  StateDevice* device = nullptr;
  ID3DXEffect* effect = nullptr;
};

TEST_F(EffectTest, ParametersByHandleAndByName) {
  ASSERT_EQ(Create(kEffect), S_OK);
  D3DXHANDLE h = effect->GetParameterByName(nullptr, "mWVP");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(effect->GetParameterByName(nullptr, "missing"), nullptr);
  EXPECT_EQ(effect->GetTechniqueByName("missing"), nullptr);
  // The source spells the semantic SCALE and the lookup asks for "scale", so semantics must match
  // without regard to case.
  EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "scale"), effect->GetParameterByName(nullptr, "fScale"));

  D3DXPARAMETER_DESC d;
  ASSERT_EQ(effect->GetParameterDesc("mWVP", &d), S_OK);
  EXPECT_STREQ(d.Name, "mWVP");
  EXPECT_EQ(d.Class, D3DXPC_MATRIX_COLUMNS);
  EXPECT_EQ(d.Type, D3DXPT_FLOAT);
  EXPECT_EQ(d.Rows, 4u);
  EXPECT_EQ(d.Columns, 4u);
  // 16 floats of 4 bytes.
  EXPECT_EQ(d.Bytes, 64u);
  ASSERT_EQ(effect->GetParameterDesc("vArr", &d), S_OK);
  EXPECT_EQ(d.Class, D3DXPC_VECTOR);
  EXPECT_EQ(d.Elements, 2u);
  ASSERT_EQ(effect->GetParameterDesc("Tex", &d), S_OK);
  EXPECT_EQ(d.Class, D3DXPC_OBJECT);
  EXPECT_EQ(d.Type, D3DXPT_TEXTURE);
  EXPECT_EQ(effect->GetParameterDesc("missing", &d), D3DERR_INVALIDCALL);

  // Defaults from the initialisers, values by handle and by name.
  D3DXVECTOR4 v;
  ASSERT_EQ(effect->GetVector("vCol", &v), S_OK);
  EXPECT_FLOAT_EQ(v.y, 0.5f);
  float f = 0;
  ASSERT_EQ(effect->GetFloat("fScale", &f), S_OK);
  EXPECT_FLOAT_EQ(f, 2.0f);
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), back;
  EXPECT_EQ(effect->SetMatrix(h, &m), S_OK);
  ASSERT_EQ(effect->GetMatrix("mWVP", &back), S_OK);
  // m[2][1] is the third row and second column: 2 * 4 + 1 = 9 values come before it, so it holds
  // 10.
  EXPECT_EQ(back.m[2][1], 10.0f);
  EXPECT_EQ(effect->SetFloat("fScale", 3.0f), S_OK);
  float raw[16];
  EXPECT_EQ(effect->GetValue("mWVP", raw, sizeof raw), S_OK);
  // GetValue returns the matrix row by row although its class is column packed: raw[4] is the
  // first value of the second row. The packing shows only in the registers, not in what the
  // application reads back.
  EXPECT_EQ(raw[4], 5.0f);
  // Wrong kinds and missing names fail without touching anything.
  EXPECT_EQ(effect->SetMatrix("vCol", &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetVector("nothing", &v), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetTexture("vCol", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetMatrix(nullptr, &m), D3DERR_INVALIDCALL);
}

TEST_F(EffectTest, PassUploadsConstantsAsColumns) {
  ASSERT_EQ(Create(kEffect), S_OK);
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  ASSERT_EQ(effect->SetMatrix("mWVP", &m), S_OK);
  ASSERT_EQ(effect->SetTechnique("T0"), S_OK);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
  EXPECT_EQ(passes, 2u);
  ASSERT_EQ(effect->Pass(0), S_OK);
  // The shaders are bound by Pass, so they and the constants below can be looked at only between
  // Pass and End.
  ASSERT_NE(device->vs, nullptr);
  ASSERT_NE(device->ps, nullptr);
  // Register j holds column j, so that dp4 with a row vector gives p * M.
  EXPECT_EQ(device->vsConst[0][0], 1.0f);
  EXPECT_EQ(device->vsConst[0][1], 5.0f);
  EXPECT_EQ(device->vsConst[0][3], 13.0f);
  EXPECT_EQ(device->vsConst[3][2], 12.0f);
  EXPECT_EQ(device->vsConst[4][0], 2.0f);  // fScale after the matrix
  // A parameter set during the pass reaches the following draws.
  D3DXVECTOR4 c(9, 8, 7, 6);
  ASSERT_EQ(effect->SetVector("vCol", &c), S_OK);
  bool found = false;
  // Searches all registers because the test does not fix where the compiler placed vCol. The value
  // 9, 8, 7, 6 appears nowhere else, so a match can only come from the SetVector call made after
  // Pass.
  for (auto& r : device->psConst) found |= r[0] == 9 && r[1] == 8 && r[2] == 7 && r[3] == 6;
  EXPECT_TRUE(found);
  // Six packed floats for two float3 elements: 1, 2, 3 go to vArr[0] and 4, 5, 6 to vArr[1]. In
  // the registers each element starts a new one, so the packed input has to be spread out on
  // upload.
  float arr[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(effect->SetFloatArray("vArr", arr, 6), S_OK);
  found = false;
  for (auto& r : device->psConst) found |= r[0] == 4 && r[1] == 5 && r[2] == 6;
  EXPECT_TRUE(found) << "the second array element gets its own register";
  ASSERT_EQ(effect->End(), S_OK);
}

TEST_F(EffectTest, StateSavedAtBeginRestoredAtEnd) {
  ASSERT_EQ(Create(kEffect), S_OK);
  auto* tex = new FakeTexture();
  ASSERT_EQ(effect->SetTexture("Tex", tex), S_OK);
  // Every value set up here differs from what the passes set. A state that was not applied, or not
  // restored, would otherwise go unnoticed.
  device->render[D3DRS_CULLMODE] = D3DCULL_CCW;
  device->render[D3DRS_ZENABLE] = D3DZB_TRUE;
  device->render[D3DRS_ZFUNC] = D3DCMP_GREATER;
  device->sampler[{0, D3DSAMP_MINFILTER}] = D3DTEXF_POINT;
  auto* before = new FakeTexture();
  device->SetTexture(0, before);
  auto* oldVS = new effect_testing::FakeVS(device, nullptr, 0);
  device->SetVertexShader(oldVS);

  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  // Begin does not nest; a second call before End must fail and must leave the state saved by the
  // first one intact, as the checks after End show.
  EXPECT_EQ(effect->Begin(nullptr, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(effect->Pass(0), S_OK);
  EXPECT_EQ(device->render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(device->render[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
  EXPECT_EQ(device->render[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(device->render[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  float bias = 0;
  // Render states are DWORDs, and D3DRS_DEPTHBIAS carries the bits of a float in one. Copying the
  // four bytes gets the number back, where a cast would convert the integer value.
  std::memcpy(&bias, &device->render[D3DRS_DEPTHBIAS], 4);
  EXPECT_EQ(bias, 0.5f);
  // The key is sampler stage 0 with the state. The extra parentheses keep the commas inside the
  // braces from being read as separators between macro arguments.
  EXPECT_EQ(device->sampler[(std::pair<DWORD, DWORD>{0, D3DSAMP_MINFILTER})], static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(device->sampler[(std::pair<DWORD, DWORD>{0, D3DSAMP_ADDRESSV})], static_cast<DWORD>(D3DTADDRESS_MIRROR));
  EXPECT_EQ(device->textures[0], tex);
  EXPECT_NE(device->vs, oldVS);
  ASSERT_EQ(effect->Pass(1), S_OK);
  EXPECT_EQ(device->render[D3DRS_ZFUNC], static_cast<DWORD>(D3DCMP_LESSEQUAL));
  // RED is 1, GREEN 2 and ALPHA 8; together 0xB, with the blue bit 4 absent.
  EXPECT_EQ(device->render[D3DRS_COLORWRITEENABLE], 0xBu);
  EXPECT_EQ(effect->Pass(2), D3DERR_INVALIDCALL);
  ASSERT_EQ(effect->End(), S_OK);

  // ZFUNC is set only by pass 1 and CULLMODE only by pass 0, so End has to restore what any pass
  // changed and not just the last one.
  EXPECT_EQ(device->render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(device->render[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_TRUE));
  EXPECT_EQ(device->render[D3DRS_ZFUNC], static_cast<DWORD>(D3DCMP_GREATER));
  EXPECT_EQ(device->sampler[(std::pair<DWORD, DWORD>{0, D3DSAMP_MINFILTER})], static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(device->textures[0], before);
  EXPECT_EQ(device->vs, oldVS);
  // No pixel shader was bound before Begin, and that null has to be restored like any other value.
  EXPECT_EQ(device->ps, nullptr);
  EXPECT_EQ(effect->End(), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->Pass(0), D3DERR_INVALIDCALL);

  // With D3DXFX_DONOTSAVESTATE the pass's state stays.
  ASSERT_EQ(effect->Begin(nullptr, D3DXFX_DONOTSAVESTATE), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  // A pass is still open, so opening another is refused until EndPass; the failed call must not
  // disturb the EndPass that follows.
  EXPECT_EQ(effect->BeginPass(1), D3DERR_INVALIDCALL);
  ASSERT_EQ(effect->EndPass(), S_OK);
  ASSERT_EQ(effect->End(), S_OK);
  EXPECT_EQ(device->render[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));

  // Bindings are dropped first so that the device no longer counts towards the textures. After
  // that `tex` has two references, the test's own and the effect's; releasing the first leaves 1,
  // and TearDown gives up the other with the effect.
  device->ForgetBindings();
  oldVS->Release();
  before->Release();
  EXPECT_EQ(tex->Release(), 1u) << "the effect holds one reference on its texture";
}

TEST_F(EffectTest, TextureSetDuringPassReachesTheDevice) {
  ASSERT_EQ(Create(kEffect), S_OK);
  auto* a = new FakeTexture();
  auto* b = new FakeTexture();
  ASSERT_EQ(effect->SetTexture("Tex", a), S_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  ASSERT_EQ(effect->Pass(0), S_OK);
  EXPECT_EQ(device->textures[0], a);
  // The pass is already active, so the new texture has to go to the device at once and not at the
  // next Pass.
  ASSERT_EQ(effect->SetTexture(effect->GetParameterByName(nullptr, "Tex"), b), S_OK);
  EXPECT_EQ(device->textures[0], b);
  IDirect3DBaseTexture9* got = nullptr;
  ASSERT_EQ(effect->GetTexture("Tex", &got), S_OK);
  EXPECT_EQ(got, b);
  // GetTexture adds a reference for the caller. Without this release the count of `b` would not
  // reach zero at the end.
  got->Release();
  ASSERT_EQ(effect->End(), S_OK);
  // End restores the empty stage found at Begin, which also takes the device's hold off the
  // texture.
  EXPECT_EQ(device->textures[0], nullptr);
  ASSERT_EQ(effect->SetTexture("Tex", nullptr), S_OK);
  // `a` was replaced and `b` was set to null, so the effect should hold neither. A result other
  // than zero means a reference was kept by the parameter or by the saved state.
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(b->Release(), 0u);
}

// A reset needs every default-pool resource gone: the effect lets go of such textures on
// OnLostDevice and keeps managed ones.
TEST_F(EffectTest, LostDeviceReleasesDefaultPoolTextures) {
  const char* src = "texture a; texture b; float4 PS() : COLOR { return 1; }\n"
                    "technique T { pass { PixelShader = compile ps_2_0 PS(); } }";
  ASSERT_EQ(Create(src), S_OK);
  auto* target = new FakeTexture(D3DPOOL_DEFAULT);
  auto* managed = new FakeTexture(D3DPOOL_MANAGED);
  ASSERT_EQ(effect->SetTexture("a", target), S_OK);
  ASSERT_EQ(effect->SetTexture("b", managed), S_OK);
  ASSERT_EQ(effect->OnLostDevice(), S_OK);
  // Zero straight after OnLostDevice, with the parameter never cleared by the test: the effect
  // itself must have let go. The managed texture is read back below to show that it was kept.
  EXPECT_EQ(target->Release(), 0u);
  IDirect3DBaseTexture9* kept = nullptr;
  ASSERT_EQ(effect->GetTexture("b", &kept), S_OK);
  EXPECT_EQ(kept, managed);
  kept->Release();
  ASSERT_EQ(effect->OnResetDevice(), S_OK);
  ASSERT_EQ(effect->SetTexture("b", nullptr), S_OK);
  EXPECT_EQ(managed->Release(), 0u);
}

TEST_F(EffectTest, CloneKeepsMacrosAndValues) {
  const char* src = "float4 vCol = VALUE; float4 PS() : COLOR { return vCol; }\n"
                    "technique T { pass { PixelShader = compile ps_2_0 PS(); } }";
  // VALUE is defined only through this list, and the source does not compile without it. A clone
  // that recompiles the source therefore needs its own copy of the macros.
  D3DXMACRO defs[] = {{"VALUE", "{1, 2, 3, 4}"}, {nullptr, nullptr}};
  ASSERT_EQ(D3DXCreateEffect(device, src, static_cast<UINT>(std::strlen(src)), defs, nullptr, 0, nullptr, &effect, nullptr),
            S_OK);
  D3DXVECTOR4 v(5, 6, 7, 8);
  ASSERT_EQ(effect->SetVector("vCol", &v), S_OK);
  ID3DXEffect* clone = nullptr;
  ASSERT_EQ(effect->CloneEffect(device, &clone), S_OK);
  D3DXVECTOR4 got;
  ASSERT_EQ(clone->GetVector("vCol", &got), S_OK);
  // 7 is the value set on the original before cloning; the initialiser would have given 3.
  EXPECT_EQ(got.z, 7.0f);
  // The clone is not known to the fixture and has to be released here. Zero also shows that the
  // original does not keep a reference on it.
  EXPECT_EQ(clone->Release(), 0u);
}

TEST_F(EffectTest, TechniquesPassesAndDevice) {
  ULONG before = device->RefCount();
  ASSERT_EQ(Create(kEffect), S_OK);
  EXPECT_GT(device->RefCount(), before) << "the effect holds its device";
  D3DXEFFECT_DESC ed;
  ASSERT_EQ(effect->GetDesc(&ed), S_OK);
  EXPECT_EQ(ed.Techniques, 2u);
  // mWVP, vCol, fScale, vArr, Tex and Samp: textures and samplers count as parameters too.
  EXPECT_EQ(ed.Parameters, 6u);
  D3DXHANDLE t1 = effect->GetTechniqueByName("T1");
  ASSERT_NE(t1, nullptr);
  D3DXTECHNIQUE_DESC td;
  ASSERT_EQ(effect->GetTechniqueDesc(t1, &td), S_OK);
  EXPECT_EQ(td.Passes, 1u);
  D3DXPASS_DESC pd;
  // A technique name is accepted in place of its handle; index 1 is the second pass, whose vertex
  // shader is compiled for vs_1_1, hence the 0x0101 in the version token below.
  ASSERT_EQ(effect->GetPassDesc(effect->GetPass("T0", 1), &pd), S_OK);
  EXPECT_STREQ(pd.Name, "P1");
  ASSERT_NE(pd.pVertexShaderFunction, nullptr);
  EXPECT_EQ(pd.pVertexShaderFunction[0], 0xFFFE0101u);
  // Without a call to SetTechnique the first technique in the source is current.
  EXPECT_EQ(effect->GetCurrentTechnique(), effect->GetTechnique(0));
  EXPECT_EQ(effect->SetTechnique("nope"), D3DERR_INVALIDCALL);
  ASSERT_EQ(effect->SetTechnique(t1), S_OK);
  EXPECT_EQ(effect->GetCurrentTechnique(), t1);
  // The answer depends on the technique: VS reads mWVP, but T1 has no pixel shader, so nothing in
  // it reads vCol.
  EXPECT_TRUE(effect->IsParameterUsed("mWVP", t1));
  EXPECT_FALSE(effect->IsParameterUsed("vCol", t1));
  EXPECT_EQ(effect->OnLostDevice(), S_OK);
  EXPECT_EQ(effect->OnResetDevice(), S_OK);
  IDirect3DDevice9* d = nullptr;
  ASSERT_EQ(effect->GetDevice(&d), S_OK);
  EXPECT_EQ(d, device);
  // GetDevice adds a reference, which has to be returned or TearDown reports the device as still
  // held.
  d->Release();
}

// Annotations on parameters, techniques and passes: read through GetAnnotation* and the
// parameter getters, counted in the descriptions, never parameters of their own.
TEST_F(EffectTest, AnnotationsAreReadable) {
  // Annotations on a parameter, a texture, a technique and a pass, covering string, float, int,
  // bool and vector types and both ways to initialise a vector, braces and constructor. The
  // indices used below follow the order written here, so UIName is 0 and Dir is 4.
  const char* src = R"(
float4 vCol < string UIName = "Colour"; float UIMin = 0.25; int Steps = 3; bool Visible = true;
              float3 Dir = { 1, 2, 3 }; > = 1;
texture Tex < string ResourceName = "stone.dds"; >;
float4 PS() : COLOR { return vCol; }
technique Lit < string Script = "Technique=Lit;"; int Order = 2; > {
  pass Main < string Description = "the only pass"; float4 Tint = float4(0.5, 0.25, 1, 0); > {
    PixelShader = compile ps_2_0 PS();
  }
}
)";
  std::string errors;
  ASSERT_EQ(Create(src, &errors), S_OK) << errors;
  D3DXEFFECT_DESC ed;
  ASSERT_EQ(effect->GetDesc(&ed), S_OK);
  // Only vCol and Tex count. Annotations are found through their owner, and the lookup by name at
  // the top level must not see them.
  EXPECT_EQ(ed.Parameters, 2u);
  EXPECT_EQ(effect->GetParameterByName(nullptr, "UIName"), nullptr);

  D3DXHANDLE col = effect->GetParameterByName(nullptr, "vCol");
  D3DXPARAMETER_DESC pd;
  ASSERT_EQ(effect->GetParameterDesc(col, &pd), S_OK);
  EXPECT_EQ(pd.Annotations, 5u);
  // An annotation handle works wherever a parameter handle does, so the ordinary getters below
  // read its type and value; the flag in the description tells the two apart.
  D3DXHANDLE name = effect->GetAnnotation(col, 0);
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(effect->GetParameterDesc(name, &pd), S_OK);
  EXPECT_STREQ(pd.Name, "UIName");
  EXPECT_EQ(pd.Type, D3DXPT_STRING);
  EXPECT_EQ(pd.Class, D3DXPC_OBJECT);
  EXPECT_TRUE(pd.Flags & D3DXPARAMETER_ANNOTATION);
  LPCSTR text = nullptr;
  ASSERT_EQ(effect->GetString(name, &text), S_OK);
  EXPECT_STREQ(text, "Colour");
  float f = 0;
  EXPECT_EQ(effect->GetFloat(effect->GetAnnotationByName(col, "UIMin"), &f), S_OK);
  EXPECT_EQ(f, 0.25f);
  INT n = 0;
  EXPECT_EQ(effect->GetInt(effect->GetAnnotationByName(col, "Steps"), &n), S_OK);
  EXPECT_EQ(n, 3);
  BOOL b = FALSE;
  EXPECT_EQ(effect->GetBool(effect->GetAnnotationByName(col, "Visible"), &b), S_OK);
  EXPECT_TRUE(b);
  D3DXHANDLE dir = effect->GetAnnotation(col, 4);
  ASSERT_EQ(effect->GetParameterDesc(dir, &pd), S_OK);
  EXPECT_EQ(pd.Class, D3DXPC_VECTOR);
  EXPECT_EQ(pd.Columns, 3u);
  D3DXVECTOR4 v;
  ASSERT_EQ(effect->GetVector(dir, &v), S_OK);
  EXPECT_EQ(v.x, 1.0f);
  // The float3 is read through GetVector, so only its three components are compared; nothing is
  // claimed about w.
  EXPECT_EQ(v.z, 3.0f);
  // vCol has five annotations, 0 to 4, so index 5 is the first past the end.
  EXPECT_EQ(effect->GetAnnotation(col, 5), nullptr);
  EXPECT_EQ(effect->GetAnnotationByName(col, "Missing"), nullptr);
  EXPECT_EQ(effect->GetAnnotation(name, 0), nullptr) << "annotations carry none of their own";
  ASSERT_EQ(effect->GetString(effect->GetAnnotationByName("Tex", "ResourceName"), &text), S_OK);
  EXPECT_STREQ(text, "stone.dds");

  D3DXHANDLE tech = effect->GetTechniqueByName("Lit");
  D3DXTECHNIQUE_DESC td;
  ASSERT_EQ(effect->GetTechniqueDesc(tech, &td), S_OK);
  EXPECT_EQ(td.Annotations, 2u);
  EXPECT_EQ(effect->GetInt(effect->GetAnnotation(tech, 1), &n), S_OK);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(effect->GetString(effect->GetAnnotationByName("Lit", "Script"), &text), S_OK);
  EXPECT_STREQ(text, "Technique=Lit;");
  D3DXHANDLE pass = effect->GetPass(tech, 0);
  D3DXPASS_DESC pa;
  ASSERT_EQ(effect->GetPassDesc(pass, &pa), S_OK);
  EXPECT_EQ(pa.Annotations, 2u);
  ASSERT_EQ(effect->GetString(effect->GetAnnotation(pass, 0), &text), S_OK);
  EXPECT_STREQ(text, "the only pass");
  ASSERT_EQ(effect->GetVector(effect->GetAnnotationByName(pass, "Tint"), &v), S_OK);
  EXPECT_EQ(v.y, 0.25f);
  EXPECT_EQ(v.w, 0.0f);
}

TEST_F(EffectTest, AnnotationFaultsNameTheirLine) {
  struct Case {
    const char* src;
    const char* message;
  };
  const Case cases[] = {
      {"float a <\n  int N = 1;\n  float N = 2; > = 1;\n", "memory(3,9): error: redefinition of annotation 'N'"},
      {"float a;\nfloat b < float Min = a; > = 1;\n", "memory(2,"},
      {"float a < string S = 4; > = 1;\n", "memory(1,22): error: syntax error: expected a string but found '4'"},
      {"float a < texture T = 1; > = 1;\n", "annotations are strings or numeric values, not 'texture'"},
      {"technique T < int N = 1 > { pass { } }\n", "memory(1,25): error: syntax error: expected ';' but found '>'"},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_EQ(Create(c.src, &errors), E_FAIL) << c.src;
    // A failed creation must leave the output null; TearDown would otherwise release a pointer
    // that owns nothing.
    EXPECT_EQ(effect, nullptr);
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.src << "\ngot: " << errors;
  }
}

// Effects that do not compile: the message names the place and the fault, nothing leaks.
TEST_F(EffectTest, CompileErrorsNameFileLineAndColumn) {
  struct Case {
    const char* src;
    const char* message;
  };
  // Syntax and type errors point at the token, while errors in a state assignment point at its
  // first word, which is column 22 after "technique T { pass { ". The last two depend on loops
  // being unrolled: 33 texture reads exceed the ps_2_0 limit of 32 by one, and 70 steps need more
  // than the 64 arithmetic instructions it allows.
  const Case cases[] = {
      {"float4 PS() : COLOR { return 1 }\ntechnique T { pass { PixelShader = compile ps_2_0 PS(); } }",
       "memory(1,32): error: syntax error: expected ';' but found '}'"},
      {"float4 PS() : COLOR {\n  return vMissing;\n}\ntechnique T { pass { PixelShader = compile ps_2_0 PS(); } }",
       "memory(2,10): error: undeclared identifier 'vMissing'"},
      {"float4 PS() : COLOR {\n  float4 a = float3(1, 2, 3);\n  return a;\n}\n"
       "technique T { pass { PixelShader = compile ps_2_0 PS(); } }",
       "memory(2,14): error: cannot implicitly convert from 'float3' to 'float4'"},
      {"float4 PS() : COLOR { return 1; }\ntechnique T { pass { PixelShader = compile ps_2_0 Nope(); } }",
       "memory(2,22): error: entry point 'Nope' not found"},
      {"float4 PS() : COLOR { return 1; }\ntechnique T { pass { PixelShader = compile vs_2_0 PS(); } }",
       "memory(2,22): error: invalid profile 'vs_2_0' for PixelShader"},
      {"float4 PS() : COLOR { return 1; }\ntechnique T { pass { CullMode = Sideways; } }",
       "memory(2,22): error: invalid value 'Sideways' for state 'CullMode'"},
      {"float4 PS() : COLOR { return 1; }\ntechnique T { pass { Wobble = 1; } }",
       "memory(2,22): error: unknown state 'Wobble'"},
      {"sampler s;\nfloat4 PS(float2 t : TEXCOORD0) : COLOR {\n  float4 c = 0;\n"
       "  for (int i = 0; i < 33; i++) c += tex2D(s, t + i);\n  return c;\n}\n"
       "technique T { pass { PixelShader = compile ps_2_0 PS(); } }",
       "program uses 33 texture instructions; ps_2_0 allows 32"},
      {"float4 PS(float2 t : TEXCOORD0) : COLOR {\n  float4 c = 0;\n"
       "  for (int i = 0; i < 70; i++) c = c * t.x + i;\n  return c;\n}\n"
       "technique T { pass { PixelShader = compile ps_2_0 PS(); } }",
       "arithmetic instructions; ps_2_0 allows 64"},
  };
  for (const Case& c : cases) {
    std::string errors;
    EXPECT_EQ(Create(c.src, &errors), E_FAIL) << c.src;
    EXPECT_EQ(effect, nullptr);
    EXPECT_NE(errors.find(c.message), std::string::npos) << "got: " << errors;
  }
  // One reference, the fixture's own: the failed attempts above must have returned all that they
  // took on the device.
  EXPECT_EQ(device->RefCount(), 1u);
}

TEST_F(EffectTest, MissingFileAndBadArguments) {
  ID3DXBuffer* err = nullptr;
  EXPECT_EQ(D3DXCreateEffectFromFileA(device, "no/such/file.fx", nullptr, nullptr, 0, nullptr, &effect, &err), E_FAIL);
  EXPECT_EQ(effect, nullptr);
  ASSERT_NE(err, nullptr);
  // The message has to name the file that could not be opened, since E_FAIL alone does not tell
  // this from a compile error.
  EXPECT_NE(std::string(static_cast<const char*>(err->GetBufferPointer())).find("no/such/file.fx"), std::string::npos);
  err->Release();
  // The same failure with no place for a message; the error text must then be dropped and not
  // written through a null pointer.
  EXPECT_EQ(D3DXCreateEffectFromFileA(device, "no/such/file.fx", nullptr, nullptr, 0, nullptr, &effect, nullptr), E_FAIL);
  // Null device, null source and null output in turn. These are mistakes by the caller and give
  // D3DERR_INVALIDCALL, while faults in the effect itself give E_FAIL.
  EXPECT_EQ(D3DXCreateEffect(nullptr, "x", 1, nullptr, nullptr, 0, nullptr, &effect, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateEffect(device, nullptr, 0, nullptr, nullptr, 0, nullptr, &effect, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateEffect(device, "x", 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(EffectTest, IncludesResolveRelativeToTheirFile) {
  ID3DXBuffer* err = nullptr;
  // Loaded by path and with no include handler, so the effect has to find its includes from the
  // directory of the file and not from the working directory of the test.
  HRESULT hr = D3DXCreateEffectFromFileA(device, SHADOWMAP_SOURCE_DIR "/tests/platform/d3dx9/effect/fixtures/main.fx",
                                         nullptr, nullptr, 0, nullptr, &effect, &err);
  std::string errors = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
  if (err) err->Release();
  ASSERT_EQ(hr, S_OK) << errors;
}

// The program's own effect: both passes compile within ps_2_0 and the parameters it sets exist.
TEST_F(EffectTest, ShadowMapEffect) {
  ID3DXBuffer* err = nullptr;
  HRESULT hr = D3DXCreateEffectFromFileA(device, SHADOWMAP_SOURCE_DIR "/media/shadowmap.fx", nullptr, nullptr, 0, nullptr,
                                         &effect, &err);
  std::string errors = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
  if (err) err->Release();
  ASSERT_EQ(hr, S_OK) << errors;
  D3DXHANDLE t = effect->GetTechniqueByName("TShader");
  ASSERT_NE(t, nullptr);
  D3DXTECHNIQUE_DESC td;
  ASSERT_EQ(effect->GetTechniqueDesc(t, &td), S_OK);
  EXPECT_EQ(td.Passes, 2u);
  // Looking up each name separately makes a failure say which one is gone, which matters because a
  // parameter set by a wrong name fails only through its return code.
  for (const char* name : {"mWLP", "mWVP", "mWLPB", "vLightDir", "vCol", "ShadowMap"})
    EXPECT_NE(effect->GetParameterByName(nullptr, name), nullptr) << name;
  auto* map = new FakeTexture();
  ASSERT_EQ(effect->SetTexture("ShadowMap", map), S_OK);
  ASSERT_EQ(effect->SetTechnique(t), S_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  // Goes straight to the second pass, the one expected to read the shadow map; a pass must not
  // rely on the one before it having run.
  ASSERT_EQ(effect->Pass(1), S_OK);
  EXPECT_EQ(device->textures[0], map);
  EXPECT_EQ(device->sampler[(std::pair<DWORD, DWORD>{0, D3DSAMP_ADDRESSU})], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  ASSERT_EQ(effect->End(), S_OK);
  EXPECT_EQ(device->textures[0], nullptr);
  ASSERT_EQ(effect->SetTexture("ShadowMap", nullptr), S_OK);
  // Clearing the parameter after End leaves the test with the last reference, so zero shows that
  // neither the effect nor its saved state still holds the map.
  EXPECT_EQ(map->Release(), 0u);
}

}  // namespace
