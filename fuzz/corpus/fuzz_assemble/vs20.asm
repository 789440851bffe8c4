vs_2_0
def c8, 1, 0.5, -2, 0   ; constants
dcl_position v0
dcl_texcoord1 v3
m4x4 oPos, v0, c0
mad oT0.xy, v3, c8.y, -c8.zwzw
mov oD0, c8.x
