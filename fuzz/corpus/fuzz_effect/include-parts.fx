#include "1"
technique T { pass P { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }

%%
float4 c;
#include "2"

%%
static const float k = 2;
float4 vs(float4 p : POSITION) : POSITION { return p * k; }
float4 ps() : COLOR { return c; }
