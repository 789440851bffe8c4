vs_2_0
def c8, 1, 0.5, -2, 0
dcl_position v0
m4x4 oPos, v0, c