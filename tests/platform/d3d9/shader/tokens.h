// Hand-assembling shader bytecode in tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "d3d9types.h"

namespace tokens {

// The five-bit register type is stored in two pieces. Type 10 (0b01010) puts its low bits, 2, at
// bit 28 and its upper bit at bit 11.
inline DWORD RegBits(DWORD type) {
  return ((type & 7) << D3DSP_REGTYPE_SHIFT) | ((type & 0x18) << D3DSP_REGTYPE_SHIFT2);
}
// A length of 0 suits shader model 1, whose instruction tokens carry none.
inline DWORD Op(DWORD opcode, DWORD length = 0, DWORD control = 0) {
  return opcode | (length << D3DSI_INSTLENGTH_SHIFT) | (control << 16);
}
inline DWORD Dst(DWORD type, DWORD index, DWORD mask = 0xF, DWORD mod = 0) {
  return 0x80000000u | RegBits(type) | index | (mask << 16) | mod;
}
// Swizzle as four component numbers, e.g. Swz(0,1,2,3) is .xyzw.
inline DWORD Swz(DWORD x, DWORD y, DWORD z, DWORD w) { return x | (y << 2) | (z << 4) | (w << 6); }
// The default swizzle 0xE4 is Swz(0, 1, 2, 3), that is 4 + 32 + 192.
inline DWORD Src(DWORD type, DWORD index, DWORD swizzle = 0xE4, DWORD mod = 0) {
  return 0x80000000u | RegBits(type) | index | (swizzle << 16) | mod;
}
inline DWORD Float(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}
inline DWORD Dcl(DWORD usage, DWORD index = 0) { return 0x80000000u | usage | (index << 16); }
inline DWORD DclSampler(DWORD type) { return 0x80000000u | type; }

}  // namespace tokens
