// Internal model of windows, menus and accelerators shared by the windowing sources. The Qt
// widgets are the view; the model here is what the API answers from, so that geometry, state
// and messages do not depend on when the window system gets round to telling Qt.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32.h"

class QMenuBar;
class QScreen;
class QTimer;

namespace win32::detail {

// ---- Qt application and safe points (qt_app.cpp)
void EnsureApp();
bool IsOffscreenPlatform();
bool IsX11Platform();
// A presenter covering the window's client area is taken away with the window (host.cpp).
void ForgetNativeClient(HWND window);
// Runs Qt's pending events once; with `wait`, sleeps until at least one arrives.
void ProcessQtEvents(bool wait);
bool InsideQtEvents();  // Qt is delivering events from one of our loops
void WakeEventLoop();
// From the first top-level window on a real display: the termination signals close the
// program's windows through the message queue.
void InstallCloseSignals();
// Widgets of destroyed windows are hidden at once and deleted at the next safe point, since
// the window procedure may destroy a window from inside one of its own Qt event handlers.
void RetireWidget(QWidget* widget);
void DeleteRetiredWidgets();
// Counts Qt event handlers on the stack that called into window procedures.
struct HandlerScope {
  HandlerScope();
  ~HandlerScope();
};
bool InsideHandler();

// ---- windows (window*.cpp)
enum class WindowKind { Generic, Dialog, Button, ComboBox, Static, GroupBox };

struct WindowClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int classExtra = 0;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menuName;
  ATOM atom = 0;
};

class FrameWidget;
class ClientWidget;

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> windowClass;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string text;
  HMENU menu = nullptr;  // top-level: the menu bar's menu
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows (dialogs)
  int id = 0;             // child windows
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  WindowKind kind = WindowKind::Generic;
  std::vector<HWND> children;
  bool destroying = false;
  bool enabled = true;
  bool visible = false;

  // Model geometry: for top-level windows the frame widget's rectangle (menu bar + client) in
  // screen coordinates; for children the rectangle in the parent's client coordinates.
  QRect frameRect;
  int menuBarHeight = 0;  // 0 while no menu bar is shown
  bool minimized = false;
  bool maximized = false;
  QRect normalRect;  // the frame rectangle to come back to from minimised/maximised
  bool active = false;
  QPoint minTrack{0, 0};  // minimum tracking size of the whole window (WM_GETMINMAXINFO)

  // What WM_SIZE/WM_MOVE last reported, so that each change is reported once.
  int sentState = -1;
  QSize sentClient;
  QPoint sentClientPos;
  bool inSizeMove = false;
  qint64 programmaticUntil = 0;  // geometry events before this (ms) are our own changes
  QTimer* sizeMoveTimer = nullptr;

  bool needsPaint = false;
  QImage surface;  // what the client area shows

  QPointer<FrameWidget> frame;     // top-level windows
  QPointer<ClientWidget> client;   // top-level: the client area; children: the window itself
  QPointer<QMenuBar> menuBar;
  QPointer<QWidget> control;       // child controls: the Qt control

  // Dialogs
  DLGPROC dialogProc = nullptr;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  LONG_PTR dialogMsgResult = 0;
  LONG_PTR dialogUser = 0;
  int defaultButton = IDOK;
  double baseUnitX = 6, baseUnitY = 13;  // dialog font base units
  std::vector<DWORD_PTR> itemData;        // combo boxes
  HFONT font = nullptr;

  bool IsTopLevel() const { return (style & WS_CHILD) == 0; }
};

// window.cpp
Window* FromHandle(HWND window);  // null for unknown or destroyed handles
Window* TopLevelOf(Window* window);
std::vector<Window*> AllWindows();
LRESULT CallWindowProcedure(Window* window, UINT message, WPARAM wParam, LPARAM lParam);
bool IsBorderlessPopup(DWORD style);  // a popup without a caption is shown fullscreen

// window_class.cpp
std::shared_ptr<WindowClass> FindClass(LPCSTR name);  // by name (any case) or atom

// window_geometry.cpp
// Qt's geometry events that arrive within this time after a change of our own are ours, not
// the user's.
constexpr int kProgrammaticGraceMs = 400;
qint64 NowMs();
QScreen* ScreenAt(const QRect& rect);  // the screen holding most of `rect`

// Non-client margins of the model frame for a style: left, top, right, bottom (without menu).
QMargins NonClientMargins(DWORD style, DWORD exStyle);
int MenuBarHeightForNewWindow();
QRect ClientScreenRect(const Window* window);
QSize ClientSize(const Window* window);
void ApplyFrameGeometry(Window* window, const QRect& frameRect, bool programmatic);
void LayoutFrame(Window* window);
void ReportGeometry(Window* window, bool userAction);
QRect ScreenRectForIndex(UINT index);
void SendMinMaxInfo(Window* window);  // WM_GETMINMAXINFO, and the frame's minimum size from it
void ApplyTopMost(Window* window, bool topMost);

// window_paint.cpp
void EnsureSurface(Window* window);
void MarkNeedsPaint(Window* window);

// window_focus.cpp
void NotifyActivation(Window* window, bool active);

// window_cursor.cpp
HCURSOR ArrowCursor();
void ApplyCursorToWidgets();

void NotifyHostListeners(Window* window);  // host.cpp

// ---- messages (message.cpp)
void PostInternal(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void RemoveMessagesFor(HWND window);
bool RunModalTurn(bool wait);  // one turn of a nested loop; false when WM_QUIT was seen
bool QuitPending();
// A window procedure was called from a Qt event outside any dispatch: on the platform such a
// message arrives inside DispatchMessage, so the loop around GetMessage gets to run again.
void NoteCallOutsideDispatch(HWND window);

// ---- keyboard (keyboard.cpp)
UINT VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode);
int QtKeyFromVirtualKey(UINT virtualKey);
UINT ScanCodeFromVirtualKey(UINT virtualKey);
void NoteKeyEvent(UINT virtualKey, bool down);
bool IsExtendedKey(UINT virtualKey);
// Reads the modifiers from the keyboard as it is now (the server's key map where there is one):
// on focus changes, after a mode switch and after a menu's grab, where releases may be lost.
void SyncModifiersWithKeyboard();

// ---- menus (menu.cpp)
struct MenuItem {
  UINT flags = 0;
  UINT id = 0;
  std::string text;
  HMENU popup = nullptr;
};
struct Menu {
  HMENU handle = nullptr;
  bool isPopup = false;
  std::vector<MenuItem> items;
  HWND attachedTo = nullptr;
};
Menu* MenuFromHandle(HMENU menu);
void BuildMenuBar(Window* window);  // (re)builds or removes the Qt menu bar from window->menu

// ---- resources (resource.cpp)
struct ResourceMenuItem {
  bool popup = false;
  bool separator = false;
  std::string text;
  UINT id = 0;
  UINT flags = 0;
  std::vector<ResourceMenuItem> children;
};
struct ResourceControl {
  std::string kind;  // "GROUPBOX", "LTEXT", "COMBOBOX", "DEFPUSHBUTTON", "PUSHBUTTON", "CONTROL" ...
  std::string className;  // "Button", "Static", "ComboBox" for CONTROL
  std::string text;
  int id = -1;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
};
struct ResourceDialog {
  std::string caption;
  std::string fontFace;
  int fontPoints = 8;
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::vector<ResourceControl> controls;
};
const std::vector<ResourceMenuItem>* FindMenuResource(LPCSTR name);
const std::vector<ACCEL>* FindAcceleratorResource(LPCSTR name);
const ResourceDialog* FindDialogResource(LPCSTR name);
// The icon's file bytes (PNG or ICO) and its resource name ("101").
bool FindIconResource(LPCSTR name, std::vector<unsigned char>* bytes, std::string* resourceName);
std::string ResourceNameText(LPCSTR name);

// ---- icons (window_icon.cpp)
QPixmap PixmapForIcon(HICON icon, std::string* resourceName);

}  // namespace win32::detail
