#include "/dev/stdin"
float4 c;
float4 vs(float4 p : POSITION) : POSITION { return p; }
float4 ps() : COLOR { return c; }
technique T { pass P { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }
