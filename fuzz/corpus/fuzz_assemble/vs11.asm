vs_1_1
dcl_position v0
dcl_normal v1
mov a0.x, c9.x
m4x4 oPos, v0, c0
dp3 r0, v1, c[a0.x + 4]
max r0, r0, c8.y
mov oD0, r0
