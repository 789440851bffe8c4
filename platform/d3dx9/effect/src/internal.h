// Shared internals of the effect library.
#pragma once

#include "d3dx9shader.h"

// The runtime's header may still be growing; keep the one code this library needs early.
#ifndef D3DERR_INVALIDCALL
#define D3DERR_INVALIDCALL ((HRESULT)0x8876086CL)
#endif
