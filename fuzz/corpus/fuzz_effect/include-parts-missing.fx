#include "7"
float4 c;
technique T { pass P { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }

%%
float4 vs(float4 p : POSITION) : POSITION { return p * k; }
float4 ps() : COLOR { return c; }
