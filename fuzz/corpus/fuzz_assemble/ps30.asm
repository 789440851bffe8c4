ps_3_0
dcl_texcoord0 v0.xy
dcl_2d s0
defi i0, 3, 0, 1, 0
def c1, 0, 0, 0, 0
mov r1, c1
loop aL, i0
texld r0, v0, s0
add r1, r1, r0
endloop
if_gt r1.x, c1.x
mov r1, -r1
endif
mov oC0, r1
