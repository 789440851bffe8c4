// Keys: Qt key codes to the platform's virtual keys, key messages, and the keyboard state.
// GetAsyncKeyState asks the X server for its key map (the keyboard as it is now, whatever has
// the focus); where there is no X server it falls back to the key events seen.
#include <QGuiApplication>
#include <QKeyEvent>

#include <array>
#include <mutex>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

// Turns Qt key events into virtual keys and window messages, and keeps separate views of which
// keys are down. PostKeyMessage maps the key, clears modifiers the event no longer reports,
// records the key in seenDown and posts the message; NoteMessageRetrieved updates messageDown and
// toggled once that message is taken from the queue. GetKeyState therefore answers as of the
// messages handled, while GetAsyncKeyState prefers the X server and falls back to seenDown. An
// injected state overrides both answers.
struct KeyPair {
  int qt;
  UINT vk;
};
// Qt keys without an obvious rule. Letters and digits map to themselves, F-keys by offset.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Escape, VK_ESCAPE},     {Qt::Key_Tab, VK_TAB},           {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Backspace, VK_BACK},    {Qt::Key_Return, VK_RETURN},     {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Insert, VK_INSERT},     {Qt::Key_Delete, VK_DELETE},     {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_Print, VK_SNAPSHOT},    {Qt::Key_Clear, VK_CLEAR},       {Qt::Key_Home, VK_HOME},
    {Qt::Key_End, VK_END},           {Qt::Key_Left, VK_LEFT},         {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},       {Qt::Key_Down, VK_DOWN},         {Qt::Key_PageUp, VK_PRIOR},
    {Qt::Key_PageDown, VK_NEXT},     {Qt::Key_Shift, VK_SHIFT},       {Qt::Key_Control, VK_CONTROL},
    {Qt::Key_Alt, VK_MENU},          {Qt::Key_AltGr, VK_MENU},        {Qt::Key_Meta, VK_LWIN},
    {Qt::Key_Super_L, VK_LWIN},      {Qt::Key_Super_R, VK_RWIN},      {Qt::Key_Menu, VK_APPS},
    {Qt::Key_CapsLock, VK_CAPITAL},  {Qt::Key_NumLock, VK_NUMLOCK},   {Qt::Key_ScrollLock, VK_SCROLL},
    {Qt::Key_Space, VK_SPACE},       {Qt::Key_Semicolon, VK_OEM_1},   {Qt::Key_Colon, VK_OEM_1},
    {Qt::Key_Equal, VK_OEM_PLUS},    {Qt::Key_Plus, VK_OEM_PLUS},     {Qt::Key_Comma, VK_OEM_COMMA},
    {Qt::Key_Less, VK_OEM_COMMA},    {Qt::Key_Minus, VK_OEM_MINUS},   {Qt::Key_Underscore, VK_OEM_MINUS},
    {Qt::Key_Period, VK_OEM_PERIOD}, {Qt::Key_Greater, VK_OEM_PERIOD}, {Qt::Key_Slash, VK_OEM_2},
    {Qt::Key_Question, VK_OEM_2},    {Qt::Key_QuoteLeft, VK_OEM_3},   {Qt::Key_AsciiTilde, VK_OEM_3},
    {Qt::Key_BracketLeft, VK_OEM_4}, {Qt::Key_BraceLeft, VK_OEM_4},   {Qt::Key_Backslash, VK_OEM_5},
    {Qt::Key_Bar, VK_OEM_5},         {Qt::Key_BracketRight, VK_OEM_6}, {Qt::Key_BraceRight, VK_OEM_6},
    {Qt::Key_Apostrophe, VK_OEM_7},  {Qt::Key_QuoteDbl, VK_OEM_7},    {Qt::Key_Exclam, '1'},
    {Qt::Key_At, '2'},               {Qt::Key_NumberSign, '3'},       {Qt::Key_Dollar, '4'},
    {Qt::Key_Percent, '5'},          {Qt::Key_AsciiCircum, '6'},      {Qt::Key_Ampersand, '7'},
    {Qt::Key_Asterisk, '8'},         {Qt::Key_ParenLeft, '9'},        {Qt::Key_ParenRight, '0'},
};

// PC scan codes (set 1) for the keys tests press; the real ones come from the X key code.
struct ScanPair {
  UINT vk;
  UINT scan;
};
// Arrows and the keys around them share their code with the keypad: 0x4B is left arrow and keypad
// 4. IsExtendedKey supplies the bit that separates them.
constexpr ScanPair kScans[] = {
    {VK_ESCAPE, 0x01}, {VK_RETURN, 0x1C}, {VK_TAB, 0x0F},    {VK_BACK, 0x0E},  {VK_SPACE, 0x39},
    {VK_MENU, 0x38},   {VK_CONTROL, 0x1D}, {VK_SHIFT, 0x2A}, {VK_LEFT, 0x4B},  {VK_RIGHT, 0x4D},
    {VK_UP, 0x48},     {VK_DOWN, 0x50},   {VK_F1, 0x3B},     {VK_F2, 0x3C},    {VK_F3, 0x3D},
    {VK_F4, 0x3E},     {VK_F5, 0x3F},     {VK_F6, 0x40},     {VK_F7, 0x41},    {VK_F8, 0x42},
    {VK_F9, 0x43},     {VK_F10, 0x44},    {VK_F11, 0x57},    {VK_F12, 0x58},   {'X', 0x2D},
    {'Z', 0x2C},       {'A', 0x1E},       {'F', 0x21},       {VK_HOME, 0x47},  {VK_END, 0x4F},
    {VK_PRIOR, 0x49},  {VK_NEXT, 0x51},   {VK_INSERT, 0x52}, {VK_DELETE, 0x53},
};

// Not recursive: SeenDown and NoteKeyEvent lock it themselves, so they must not be called while it
// is held.
std::mutex stateMutex;
std::array<bool, 256> seenDown{};     // from key events (the fallback)
// Flips at each fresh press of any key, not just the lock keys, and becomes the low bit of
// GetKeyState.
std::array<bool, 256> toggled{};
std::array<bool, 256> messageDown{};  // as of the key messages taken from the queue
// The value 2 differs from 0 in that it reports the key as up even while the real keyboard holds
// it.
std::array<int, 256> injected{};      // 0 none, 1 down, 2 up
// When set, GetAsyncKeyState reports keys without an injected state as up and asks no keyboard.
// GetKeyState does not consult it.
bool injectedOnly = false;

}  // namespace
// Declared between the two unnamed namespaces to give it external linkage; inside one it would be
// a different function, local to this file. The answer counts only if known comes back true.
bool X11KeyDown(UINT vk, bool* known, bool isX11);
namespace {

struct ModifierGroup {
  UINT vk, left, right;
  Qt::KeyboardModifier qt;
};
// There is no side-neutral Windows key code, so the last row names VK_LWIN twice.
constexpr ModifierGroup kModifiers[] = {{VK_SHIFT, VK_LSHIFT, VK_RSHIFT, Qt::ShiftModifier},
                                        {VK_CONTROL, VK_LCONTROL, VK_RCONTROL, Qt::ControlModifier},
                                        {VK_MENU, VK_LMENU, VK_RMENU, Qt::AltModifier},
                                        {VK_LWIN, VK_LWIN, VK_RWIN, Qt::MetaModifier}};

// A key event says which modifiers the server holds; one we think down that it does not hold
// was released where we could not see it.
void ReconcileModifiers(Qt::KeyboardModifiers held, UINT eventKey) {
  std::lock_guard<std::mutex> lock(stateMutex);
  for (const ModifierGroup& g : kModifiers) {
    if (held & g.qt) continue;
    // The event's own key is left to the caller, since its flag may not yet agree with the press
    // or release being reported.
    if (eventKey == g.vk || eventKey == g.left || eventKey == g.right) continue;
    // Entries are only cleared here, not set. If Alt is released in another window, the next plain
    // A event arrives without AltModifier and clears VK_MENU, VK_LMENU and VK_RMENU.
    for (UINT vk : {g.vk, g.left, g.right}) {
      seenDown[vk] = false;
      messageDown[vk] = false;
    }
  }
}

bool SeenDown(UINT vk) {
  std::lock_guard<std::mutex> lock(stateMutex);
  // A neutral code is down when either side is. The reverse does not hold: VK_LSHIFT looks only at
  // its own entry.
  switch (vk) {
    case VK_SHIFT: return seenDown[VK_SHIFT] || seenDown[VK_LSHIFT] || seenDown[VK_RSHIFT];
    case VK_CONTROL: return seenDown[VK_CONTROL] || seenDown[VK_LCONTROL] || seenDown[VK_RCONTROL];
    case VK_MENU: return seenDown[VK_MENU] || seenDown[VK_LMENU] || seenDown[VK_RMENU];
    default: return vk < 256 && seenDown[vk];
  }
}

}  // namespace

UINT VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers, quint32) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    // Keypad 5 and the 5 above the letters are both Key_5; the modifier makes the first VK_NUMPAD5
    // and the second '5'.
    return (modifiers & Qt::KeypadModifier) ? UINT(VK_NUMPAD0 + (key - Qt::Key_0)) : UINT('0' + (key - Qt::Key_0));
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return UINT('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return UINT(VK_F1 + (key - Qt::Key_F1));
  // Must come before the table, where Key_Asterisk leads to '8' and Key_Plus to VK_OEM_PLUS.
  if (modifiers & Qt::KeypadModifier) {
    switch (key) {
      case Qt::Key_Asterisk: return VK_MULTIPLY;
      case Qt::Key_Plus: return VK_ADD;
      case Qt::Key_Minus: return VK_SUBTRACT;
      case Qt::Key_Period: return VK_DECIMAL;
      case Qt::Key_Slash: return VK_DIVIDE;
      default: break;
    }
  }
  // Shifted symbols lead back to their key on a US layout: '!' gives '1' and '?' gives VK_OEM_2. A
  // key without a row gives 0, and PostKeyMessage then posts nothing.
  for (const auto& pair : kKeys) {
    if (pair.qt == key) return pair.vk;
  }
  return 0;
}

int QtKeyFromVirtualKey(UINT vk) {
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + int(vk - '0');
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + int(vk - 'A');
  if (vk >= VK_F1 && vk <= VK_F24) return Qt::Key_F1 + int(vk - VK_F1);
  // The keypad origin is lost here: VK_NUMPAD5 and '5' both return Key_5.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return Qt::Key_0 + int(vk - VK_NUMPAD0);
  // The first row wins, so the order of kKeys matters: VK_RETURN gives Key_Return rather than
  // Key_Enter, and VK_OEM_1 the semicolon rather than the colon.
  for (const auto& pair : kKeys) {
    if (pair.vk == vk) return pair.qt;
  }
  return 0;
}

UINT ScanCodeFromVirtualKey(UINT vk) {
  for (const auto& pair : kScans) {
    if (pair.vk == vk) return pair.scan;
  }
  return 0;
}

bool IsExtendedKey(UINT vk) {
  switch (vk) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_PRIOR: case VK_NEXT:
    case VK_HOME: case VK_END: case VK_INSERT: case VK_DELETE: case VK_DIVIDE: case VK_NUMLOCK:
    case VK_RCONTROL: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_APPS:
      return true;
    default:
      return false;
  }
}

void NoteKeyEvent(UINT vk, bool down) {
  if (vk >= 256) return;
  std::lock_guard<std::mutex> lock(stateMutex);
  seenDown[vk] = down;
}

void PostKeyMessage(HWND window, const QKeyEvent* event, bool down) {
  Window* w = FromHandle(window);
  if (!w || w->destroying) return;
  const UINT vk = VirtualKeyFromQt(event->key(), event->modifiers(), event->nativeScanCode());
  if (!vk) return;
  const bool repeat = event->isAutoRepeat();
  ReconcileModifiers(event->modifiers(), vk);
  // Has to be read before NoteKeyEvent overwrites the entry, or each press would look like a
  // repeat.
  const bool wasDown = SeenDown(vk);
  NoteKeyEvent(vk, down);
  // The modifiers are the server's at this event: a release that went to another window (or
  // fell between two native windows of a mode switch) must not leave Alt down.
  const bool alt = (event->modifiers() & Qt::AltModifier) || (vk == VK_MENU && down);
  const bool control = (event->modifiers() & Qt::ControlModifier) || (vk == VK_CONTROL && down);
  // X key codes lie 8 above the kernel's, which match set 1 for the main keys: Escape is 9 and
  // gives 1.
  UINT scan = event->nativeScanCode() > 8 ? event->nativeScanCode() - 8 : ScanCodeFromVirtualKey(vk);
  // The message has eight bits for the scan code, so a larger one is replaced from the table.
  if (scan > 0xFF) scan = ScanCodeFromVirtualKey(vk);
  DWORD high = scan & 0xFF;
  if (IsExtendedKey(vk) || (event->modifiers() & Qt::KeypadModifier && vk == VK_RETURN)) high |= KF_EXTENDED;
  // Alt together with Control is not a system key, because AltGr characters arrive that way. F10
  // and Alt itself count even without another modifier.
  const bool system = (alt && !control) || vk == VK_F10 || vk == VK_MENU;
  if (alt && !control) high |= KF_ALTDOWN;
  // This bit carries the previous state: set for a release, an automatic repeat, or a press of a
  // key already seen down.
  if (!down || repeat || wasDown) high |= KF_REPEAT;
  if (!down) high |= KF_UP;
  // With scan code 0x4B, a first press of left arrow gives 0x014B0001 and its release 0xC14B0001.
  // Building it as an unsigned DWORD keeps the top bit from being sign-extended into a 64-bit
  // LPARAM.
  const LPARAM lParam = LPARAM(DWORD(1) | (high << 16));
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // Keys go to the window with the focus: the top-level window's client or a child.
  PostInternal(window, message, vk, lParam);
}

void SyncModifiersWithKeyboard() {
  const bool x11 = IsX11Platform();
  for (const ModifierGroup& g : kModifiers) {
    for (UINT vk : {g.vk, g.left, g.right}) {
      bool known = false;
      // The server is asked before the mutex is taken, so other threads do not wait on that query.
      const bool down = X11KeyDown(vk, &known, x11);
      std::lock_guard<std::mutex> lock(stateMutex);
      // Without the server's key map nothing tells us a key is still held: count it up.
      seenDown[vk] = known && down;
      messageDown[vk] = known && down;
    }
  }
}

void NoteMessageRetrieved(const MSG& msg) {
  if (msg.message < WM_KEYDOWN || msg.message > WM_SYSKEYUP || msg.wParam >= 256) return;
  // WM_CHAR and WM_DEADCHAR lie inside the range above, but their wParam is a character: 'a' is
  // 0x61, which would be taken for VK_NUMPAD1.
  if (msg.message == WM_CHAR || msg.message == WM_DEADCHAR || msg.message == WM_SYSCHAR) return;
  const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  std::lock_guard<std::mutex> lock(stateMutex);
  const UINT vk = UINT(msg.wParam);
  // Compared before the entry is updated, so only the change from up to down flips the toggle and
  // a held key's repeats do not.
  if (down && !messageDown[vk]) toggled[vk] = !toggled[vk];
  messageDown[vk] = down;
}

void SetInjectedKey(int vk, bool down) {
  if (vk < 0 || vk >= 256) return;
  std::lock_guard<std::mutex> lock(stateMutex);
  injected[size_t(vk)] = down ? 1 : 2;
}

void ClearInjected() {
  std::lock_guard<std::mutex> lock(stateMutex);
  injected.fill(0);
}

void SetInjectedOnly(bool only) { injectedOnly = only; }

void ResetKeyTracking() {
  std::lock_guard<std::mutex> lock(stateMutex);
  // Clears only the event view; message state, toggles and injected keys stay as they are.
  seenDown.fill(false);
}

}  // namespace win32::detail

using namespace win32::detail;

SHORT GetAsyncKeyState(int virtualKey) {
  if (virtualKey <= 0 || virtualKey >= 256) return 0;
  const UINT vk = UINT(virtualKey);
  {
    // The block releases the mutex before the calls below, because SeenDown locks it again.
    std::lock_guard<std::mutex> lock(stateMutex);
    if (injected[vk]) return injected[vk] == 1 ? SHORT(0x8000) : 0;
    if (injectedOnly) return 0;
  }
  bool known = false;
  bool down = X11KeyDown(vk, &known, IsX11Platform());
  // A known answer from the server stands even if the events seen say otherwise.
  if (!known) down = SeenDown(vk);
  return down ? SHORT(0x8000) : 0;
}

SHORT GetKeyState(int virtualKey) {
  if (virtualKey <= 0 || virtualKey >= 256) return 0;
  const UINT vk = UINT(virtualKey);
  std::lock_guard<std::mutex> lock(stateMutex);
  bool down = messageDown[vk];
  if (vk == VK_SHIFT) down = down || messageDown[VK_LSHIFT] || messageDown[VK_RSHIFT];
  if (vk == VK_CONTROL) down = down || messageDown[VK_LCONTROL] || messageDown[VK_RCONTROL];
  if (vk == VK_MENU) down = down || messageDown[VK_LMENU] || messageDown[VK_RMENU];
  // Applied last and for this exact code only: injecting VK_LSHIFT does not change the answer for
  // VK_SHIFT.
  if (injected[vk]) down = injected[vk] == 1;
  // After Caps Lock is pressed and released once from a clear state the result is 1; while first
  // held, both bits are set.
  return SHORT((down ? 0x8000 : 0) | (toggled[vk] ? 1 : 0));
}
