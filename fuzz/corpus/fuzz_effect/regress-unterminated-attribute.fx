// Sentre.
#define DEPTH_BIAS 0.002

#define AMBIENT 0.3
#define DIFFUSE 0.8

struct DepthVertex
{
    float4 Pos : POSITION;
    float2 Depth : TEXCOORD0;  // light-space z and w
};

DepthVertex DepthVS(float4 Pos : POSITION)
{
    Dept= Depth.x / Depth.y;
    [eturn fct SceneVerile vs_2_0 SceneVS();
s_2_0 ScenePS();
    }
}
