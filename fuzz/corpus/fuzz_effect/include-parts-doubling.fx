float4 c; static const float k = 1;
#include "1"
float4 vs(float4 p : POSITION) : POSITION { return p * k; }
float4 ps() : COLOR { return c; }
technique T { pass P { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }

%%
#define ONCE 1
#include "1"
#include "1"
