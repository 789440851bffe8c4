// Window classes: registering and unregistering them, their names (case-insensitive) and atoms,
// and the class values (GetClassInfo, Get/SetClassLongPtr). Owns the class table; windows hold
// a shared pointer to their class, so the table is touched only here.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "window_internal.h"

namespace win32::detail {
namespace {

// Keeps one shared record per registered class in a list built on first use, and finds it by a
// linear search on the lowercased name or the atom. Both registration calls end in
// RegisterClassCommon, which refuses a name already in the list and gives out the next atom.
// Windows point at the same record, so a value set through one window is read back through the
// others of its class. A record leaves the list only when no window uses it any more.
std::vector<std::shared_ptr<WindowClass>>& Classes() {
  static std::vector<std::shared_ptr<WindowClass>> classes;
  return classes;
}
// Atoms count up from 0xC000, where the platform's range for string atoms begins, so the first
// class gets 0xC000 and the second 0xC001.
ATOM nextAtom = 0xC000;

}  // namespace

// Gives the form in which names are compared: "MyClass" and "MYCLASS" both become "myclass", and
// the atom 0xC000 becomes "#49152". The integer test must come before the string copy, because
// such a "pointer" is a number and can't be read.
std::string ClassKey(LPCSTR name) {
  if (!name) return {};
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string key = name;
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// An integer name is matched against atoms, anything else against lowercased names. Returns null
// when nothing matches, without setting the last error; the callers do that.
std::shared_ptr<WindowClass> FindClass(LPCSTR name) {
  if (!name) return nullptr;
  for (auto& c : Classes()) {
    if (IS_INTRESOURCE(name)) {
      if (c->atom == reinterpret_cast<uintptr_t>(name)) return c;
    } else if (ClassKey(c->name.c_str()) == ClassKey(name)) {
      return c;
    }
  }
  return nullptr;
}

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Classes

namespace {
ATOM RegisterClassCommon(const WNDCLASSEXA& wc) {
  if (!wc.lpszClassName || !wc.lpfnWndProc || (!IS_INTRESOURCE(wc.lpszClassName) && !*wc.lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An integer can't name a new class, so it is refused with the same error as a duplicate name.
  if (IS_INTRESOURCE(wc.lpszClassName) || FindClass(wc.lpszClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  // The name is copied, so the caller's string need not outlive the call.
  c->name = wc.lpszClassName;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->classExtra = wc.cbClsExtra;
  c->windowExtra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSmall = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  if (wc.lpszMenuName) c->menuName = ResourceNameText(wc.lpszMenuName);
  c->atom = nextAtom++;
  Classes().push_back(c);
  return c->atom;
}
}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widened to the extended form so that both calls share the same checks; hIconSm stays null from
  // the zero initialisation.
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof(ex);
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassCommon(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassCommon(*wc);
}

// The instance is ignored: the name or atom alone picks the class.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  auto c = FindClass(className);
  if (!c) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  for (Window* w : AllWindows()) {
    if (w->windowClass == c) {
      SetLastError(ERROR_ACCESS_DENIED);  // still in use, as the platform refuses it
      return FALSE;
    }
  }
  auto& classes = Classes();
  // Compares shared pointers, so exactly the record found above goes.
  classes.erase(std::remove(classes.begin(), classes.end(), c), classes.end());
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA out) {
  auto c = FindClass(className);
  if (!c || !out) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
  }
  *out = WNDCLASSA{};
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->cbClsExtra = c->classExtra;
  out->cbWndExtra = c->windowExtra;
  out->hInstance = c->instance;
  out->hIcon = c->icon;
  out->hCursor = c->cursor;
  out->hbrBackground = c->background;
  // Points into the class record rather than at a copy, so it is good only while that record
  // lives.
  out->lpszClassName = c->name.c_str();
  return TRUE;
}

ULONG_PTR GetClassLongPtrA(HWND window, int index) {
  Window* w = FromHandle(window);
  if (!w || !w->windowClass) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const WindowClass& c = *w->windowClass;
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.iconSmall);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE: return c.style;
    case GCL_CBWNDEXTRA: return ULONG_PTR(c.windowExtra);
    case GCL_CBCLSEXTRA: return ULONG_PTR(c.classExtra);
    case GCW_ATOM: return c.atom;
    // A returned 0 can also be a real value, such as a null icon; the last error tells the two
    // apart.
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

DWORD GetClassLongA(HWND window, int index) { return DWORD(GetClassLongPtrA(window, index)); }

ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value) {
  Window* w = FromHandle(window);
  if (!w || !w->windowClass) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Read before the switch overwrites it, since the caller gets the previous value back.
  ULONG_PTR old = GetClassLongPtrA(window, index);
  WindowClass& c = *w->windowClass;
  switch (index) {
    // The cursor is pushed to the widgets at once; the other values are only stored.
    case GCLP_HCURSOR: c.cursor = reinterpret_cast<HCURSOR>(value); ApplyCursorToWidgets(); break;
    case GCLP_HICON: c.icon = reinterpret_cast<HICON>(value); break;
    case GCLP_HICONSM: c.iconSmall = reinterpret_cast<HICON>(value); break;
    case GCLP_HBRBACKGROUND: c.background = reinterpret_cast<HBRUSH>(value); break;
    case GCL_STYLE: c.style = UINT(value); break;
    // Fewer indexes can be set than read: GCLP_WNDPROC, for one, ends here and leaves the class
    // unchanged.
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

int GetClassNameA(HWND window, LPSTR name, int maxCount) {
  Window* w = FromHandle(window);
  if (!w || !name || maxCount <= 0) return 0;
  // Cuts the name to maxCount - 1 characters plus the terminator: "Button" with maxCount 4 gives
  // "But" and returns 3.
  lstrcpynA(name, w->windowClass ? w->windowClass->name.c_str() : "", maxCount);
  return lstrlenA(name);
}
