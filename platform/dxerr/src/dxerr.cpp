/*
 * Turns result codes into names and failed calls into one line of debugger output. A trace call
 * looks its code up in a constant table, formats file, line, message, code and name into a stack
 * buffer, and hands the code back so that it can wrap a return expression. Nothing is allocated or
 * kept between calls.
 */
#include "dxerr.h"

#include <cstdio>

namespace {

struct NamedCode {
  // Matched on all 32 bits, so a code that differs only in facility or severity counts as unknown.
  HRESULT code;
  const char* name;
};

// The codes this program and its layer produce.
constexpr NamedCode kNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {(HRESULT)0x80070002L, "ERROR_FILE_NOT_FOUND"},
    {(HRESULT)0x80070003L, "ERROR_PATH_NOT_FOUND"},
    {(HRESULT)0x88760868L, "D3DERR_DEVICELOST"},
    {(HRESULT)0x88760869L, "D3DERR_DEVICENOTRESET"},
    {(HRESULT)0x8876086AL, "D3DERR_NOTAVAILABLE"},
    {(HRESULT)0x8876086CL, "D3DERR_INVALIDCALL"},
    {(HRESULT)0x8876017CL, "D3DERR_OUTOFVIDEOMEMORY"},
    {(HRESULT)0x88760866L, "D3DERR_DRIVERINTERNALERROR"},
    {(HRESULT)0x8876086BL, "D3DERR_INVALIDDEVICE"},
    {(HRESULT)0x8876081EL, "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {(HRESULT)0x88760818L, "D3DERR_WRONGTEXTUREFORMAT"},
    {(HRESULT)0x88760820L, "D3DERR_TOOMANYOPERATIONS"},
    {(HRESULT)0x88760B54L, "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
    {(HRESULT)0x88760B55L, "D3DXERR_INVALIDMESH"},
    {(HRESULT)0x88760B56L, "D3DXERR_CANNOTATTRSORT"},
    {(HRESULT)0x88760B57L, "D3DXERR_SKINNINGNOTSUPPORTED"},
    {(HRESULT)0x88760B58L, "D3DXERR_TOOMANYINFLUENCES"},
    {(HRESULT)0x88760B59L, "D3DXERR_INVALIDDATA"},
    {(HRESULT)0x88760B5AL, "D3DXERR_LOADEDMESHASNODATA"},
    {(HRESULT)0x88760B5BL, "D3DXERR_DUPLICATENAMEDFRAGMENT"},
};

}  // namespace

const char* WINAPI DXGetErrorStringA(HRESULT hr) {
  // The names are string literals: the caller may keep the pointer and must not free it.
  for (const NamedCode& n : kNames)
    if (n.code == hr) return n.name;
  return "Unknown";
}

HRESULT WINAPI DXTraceA(const char* file, DWORD line, HRESULT hr, const char* message, BOOL /*popMessageBox*/) {
  char text[1024];
  // Null strings are replaced because %s needs a real pointer. Output stops at 1023 characters
  // plus the terminator. E_FAIL ends the line with "hr=0x80004005 (E_FAIL)".
  std::snprintf(text, sizeof text, "%s(%u): %s hr=0x%08X (%s)\n", file ? file : "?", static_cast<unsigned>(line),
                message ? message : "", static_cast<unsigned>(hr), DXGetErrorStringA(hr));
  OutputDebugStringA(text);
  return hr;
}
