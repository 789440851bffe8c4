// Core types, result codes, text and clock services of the Win32 layer.
//
// Widths follow the platform on 64-bit Linux: DWORD, UINT, LONG, BOOL and HRESULT are 32-bit;
// WPARAM, LPARAM, LRESULT and handles are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>

// Calling-convention and annotation macros have no meaning here.
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define WINAPIV
#define CONST const
#define IN
#define OUT
#define OPTIONAL

typedef uint8_t BYTE;
typedef uint16_t WORD;
// Fixed-width types are used because the built-in long has 64 bits on 64-bit Linux, which would
// change structure layouts and wrap-around arithmetic.
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
// Must stay signed and 32 bits wide: SUCCEEDED and FAILED look only at the sign, which is the
// code's top bit.
typedef LONG HRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef wchar_t WCHAR;  // 32-bit here; the layer's text is 8-bit throughout

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char TCHAR;
typedef char* LPTSTR;
typedef const char* LPCTSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef BOOL* LPBOOL;
typedef UINT* LPUINT;

// Gives each handle type its own structure, so that passing an HDC where an HWND is expected does
// not compile. The structure only serves as a tag; a handle need not point to one.
#define DECLARE_HANDLE(name) \
  struct name##__ {          \
    int unused;              \
  };                         \
  typedef struct name##__* name
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HACCEL);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HRGN);
DECLARE_HANDLE(HKEY);
DECLARE_HANDLE(HMONITOR);
typedef HINSTANCE HMODULE;
typedef HICON HCURSOR;
// As a void pointer it accepts a brush, font or bitmap handle without a cast, but C++ needs a cast
// to get the specific type back.
typedef void* HGDIOBJ;
typedef HANDLE HGLOBAL;
typedef HKEY* PHKEY;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// All bits set, not null, so a null test does not catch it. The step through LONG_PTR widens -1 to
// the full pointer size.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu

#define TEXT(s) s
#define _T(s) s

#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The first argument is the low byte: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// The first argument is the low half: MAKELONG(0x5678, 0x1234) is 0x12345678. The result is
// signed, so a high half of 0x8000 or more makes it negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// The cast to DWORD keeps the upper 32 bits zero in this and the next two macros. Without it a
// high half of 0x8000 would be sign-extended to 0xFFFFFFFF80000000.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKELRESULT(l, h) ((LRESULT)(DWORD)MAKELONG(l, h))
// The cast to short restores the sign that LOWORD drops: 0xFFF6 reads as -10, not 65526. Client
// coordinates can be negative, for instance left of the window.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
// Red sits in the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211. This is the reverse of
// 0xAARRGGBB pixels, so red and blue must be swapped between the two.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

typedef union _LARGE_INTEGER {
  struct {
    // The low half comes first, so the two parts overlay QuadPart correctly only on a
    // little-endian machine.
    DWORD LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct tagRECT {
  LONG left;
  LONG top;
  // Right and bottom lie just outside the rectangle, so the width is right - left with no 1 added.
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

// ---------------------------------------------------------------------------------------------
// Result codes

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Tests only the sign, so S_FALSE counts as success. Win32 error numbers such as
// ERROR_FILE_NOT_FOUND are positive and would pass as success too; convert them with
// HRESULT_FROM_WIN32 first.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
// The shifts are done unsigned so that bit 31 can be set; the cast then keeps 32 bits.
// MAKE_HRESULT(1, 7, 2) is 0x80070002.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// Shifting a negative code brings in copies of the sign bit, and the mask removes them: 0x80070002
// gives 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define HRESULT_SEVERITY(hr) (((hr) >> 31) & 0x1)

inline HRESULT HRESULT_FROM_WIN32(unsigned long x) {
  // Zero stays S_OK, and a value that is already a failure HRESULT passes unchanged, so converting
  // twice does no harm. Any other value keeps its low 16 bits: 2 becomes 0x80070002.
  return (HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
// This and the next three are Win32 errors in HRESULT form: their low words 5, 6, 14 and 87 are
// ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_OUTOFMEMORY and ERROR_INVALID_PARAMETER.
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_HANDLE_EOF 38L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

// Read it directly after the call that failed, since a later call may overwrite the value.
DWORD GetLastError();
void SetLastError(DWORD error);

// ---------------------------------------------------------------------------------------------
// 8-bit text

LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
// Copies at most maxLength - 1 characters and always terminates (when maxLength > 0).
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int maxLength);
// Takes no buffer size: dst must already be terminated and have room for both texts and the
// terminator.
LPSTR lstrcatA(LPSTR dst, LPCSTR src);
int lstrlenA(LPCSTR s);  // 0 for a null pointer
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrcat lstrcatA
#define lstrlen lstrlenA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA

// The platform's formatter: %c %s %d %i %u %x %X with flags "-", "0", "#", width, precision and
// the size prefixes "h", "l" (32-bit, as on the platform), "I64" and "ll"; no floating point.
// Writes at most 1024 characters plus the terminator; returns the characters written.
int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...);
// Takes no buffer size either; 1025 bytes hold the longest output.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA

// (a * b) / c with 64-bit intermediate, rounded half away from zero; -1 when c is 0.
int MulDiv(int number, int numerator, int denominator);

// The debugger output: stderr here.
void OutputDebugStringA(LPCSTR text);
#define OutputDebugString OutputDebugStringA

// ---------------------------------------------------------------------------------------------
// Clocks

BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Counts per second: divide a difference of two counter readings by it to get seconds.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Milliseconds in 32 bits wrap after about 49.7 days. Subtract two readings as DWORD and compare
// the difference: 0x00000010 - 0xFFFFFFF0 is still 32 ms.
DWORD timeGetTime();
DWORD GetTickCount();
void Sleep(DWORD milliseconds);

// ---------------------------------------------------------------------------------------------
// Memory helpers of the platform

#define ZeroMemory(dst, len) memset((dst), 0, (len))
// A memcpy, so the two ranges must not overlap.
#define CopyMemory(dst, src, len) memcpy((dst), (src), (len))
#define FillMemory(dst, len, fill) memset((dst), (fill), (len))
#define SecureZeroMemory ZeroMemory
// Works only on a true array; a pointer, including an array parameter, compiles but gives a wrong
// count.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
