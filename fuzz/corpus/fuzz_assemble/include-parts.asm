ps_2_0
#include "1"
mov oC0, r0

%%
def c0, 1, 0, 0, 1
#include "2"

%%
mov r0, c0
