#include "1"

%%

float4x4 mWVP;
float4 vCol = { 0.25, 0.5, 0.75, 1.0 };
float fScale : SCALE = 2.0;
float3 vArr[2];
int iCount = 3;
bool bOn = true;
texture Tex;
sampler Samp = sampler_state { Texture = <Tex>; MinFilter = Linear; MagFilter = Point; AddressU = Clamp; };
struct VSOut { float4 p : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VSOut o;
  o.p = mul(p, mWVP) * fScale;
  o.uv = uv;
  return o;
}
float4 PS(float2 uv : TEXCOORD0) : COLOR {
  float4 c = tex2D(Samp, uv) * vCol;
  for (int i = 0; i < 2; ++i) c.rgb += vArr[i];
  if (c.a < 0.5) c = saturate(c * 2 - 1);
  return lerp(c, float4(1, 0, 0, 1), dot(c.rgb, float3(0.3, 0.59, 0.11)));
}
technique T0 {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PS();
    CullMode = None; ZEnable = false; AlphaBlendEnable = TRUE; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha;
  }
  pass P1 { VertexShader = compile vs_1_1 VS(); PixelShader = NULL; ZFunc = LessEqual; }
}
technique T1 { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
