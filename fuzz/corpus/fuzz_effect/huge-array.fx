float4 a[268435456];
float4 ps() : COLOR { return a[3]; }
technique T { pass P { PixelShader = compile ps_2_0 ps(); } }
