// Menus (a real Qt menu bar built from the menu's items) and accelerator tables.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <unordered_map>

#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

// The map owns every menu through unique_ptr, so a Menu pointer stays good while other menus are
// added or erased, and dies when DestroyMenu erases its own entry.
std::unordered_map<HMENU, std::unique_ptr<Menu>>& Menus() {
  static std::unordered_map<HMENU, std::unique_ptr<Menu>> menus;
  return menus;
}
// Shifted left by four to make a handle: 0x200 gives 0x2000, the next 0x2010. The counter only
// grows, so the handle of a destroyed menu is not handed out again.
uintptr_t nextMenuId = 0x200;

struct AccelTable {
  std::vector<ACCEL> entries;
};
std::unordered_map<HACCEL, AccelTable>& Tables() {
  static std::unordered_map<HACCEL, AccelTable> tables;
  return tables;
}
uintptr_t nextAccelId = 0x300;

// Counts the popups open at once. Only the step from 0 to 1 enters the menu loop and only the step
// back to 0 leaves it, so moving into a submenu sends neither message again.
int menuLoopDepth = 0;
HWND menuLoopWindow = nullptr;

HMENU NewMenu(bool popup) {
  auto menu = std::make_unique<Menu>();
  menu->handle = reinterpret_cast<HMENU>(nextMenuId++ << 4);
  menu->isPopup = popup;
  HMENU handle = menu->handle;
  Menus()[handle] = std::move(menu);
  return handle;
}

// Builds depth first: a submenu must be registered before it is appended, because AppendMenuA
// rejects a popup handle it cannot find.
HMENU FromResource(const std::vector<ResourceMenuItem>& items, bool popup) {
  HMENU handle = NewMenu(popup);
  for (const auto& item : items) {
    if (item.popup) {
      HMENU sub = FromResource(item.children, true);
      AppendMenuA(handle, MF_POPUP | item.flags, reinterpret_cast<UINT_PTR>(sub), item.text.c_str());
    } else if (item.separator) {
      AppendMenuA(handle, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(handle, MF_STRING | item.flags, item.id, item.text.c_str());
    }
  }
  return handle;
}

// Finds the item by command or position; `owner` receives the menu that holds it.
MenuItem* FindItem(Menu* menu, UINT item, UINT flags, Menu** owner) {
  if (!menu) return nullptr;
  // A position counts only within this menu; submenus are not searched.
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return nullptr;
    if (owner) *owner = menu;
    return &menu->items[item];
  }
  // By command the search goes depth first in item order, so the first of several equal ids wins.
  // Popups and separators never match by id. The pointer returned points into the items vector, so
  // appending to that menu may invalidate it.
  for (auto& entry : menu->items) {
    if (!entry.popup && !(entry.flags & MF_SEPARATOR) && entry.id == item) {
      if (owner) *owner = menu;
      return &entry;
    }
    if (entry.popup) {
      if (MenuItem* found = FindItem(MenuFromHandle(entry.popup), item, flags, owner)) return found;
    }
  }
  return nullptr;
}

// Runs as a popup is about to show. The window procedure may destroy the window during any of
// these messages, so the Window pointer is looked up again from the handle before each further
// use.
void EnterMenuLoop(HWND window, HMENU menu, HMENU popup, int position) {
  Window* w = FromHandle(window);
  if (!w) return;
  HandlerScope scope;
  if (menuLoopDepth++ == 0) {
    menuLoopWindow = window;
    CallWindowProcedure(w, WM_ENTERMENULOOP, FALSE, 0);
    if (!(w = FromHandle(window))) return;
    CallWindowProcedure(w, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    if (!(w = FromHandle(window))) return;
  }
  // The low word is the popup's index in its parent menu, the high word 0.
  CallWindowProcedure(w, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(position, 0));
}

void ExitMenuLoop(HWND window) {
  if (menuLoopDepth == 0) return;
  // The depth drops before the window is looked up, so the count stays balanced even when the
  // window has gone.
  if (--menuLoopDepth > 0) return;
  menuLoopWindow = nullptr;
  SyncModifiersWithKeyboard();  // the menu's grab saw the releases
  Window* w = FromHandle(window);
  if (!w) return;
  HandlerScope scope;
  CallWindowProcedure(w, WM_EXITMENULOOP, FALSE, 0);
}

// The connected lambdas hold handles and ids, not Menu or Window pointers, since either object may
// be destroyed while the Qt widget lives. `top` goes unchanged through the recursion: WM_INITMENU
// names the bar's menu, however deep the popup lies.
void FillQtMenu(QMenu* qmenu, Menu* menu, HWND window, HMENU top, int position) {
  if (!menu) return;
  HMENU popupHandle = menu->handle;
  QObject::connect(qmenu, &QMenu::aboutToShow, [window, top, popupHandle, position] {
    EnterMenuLoop(window, top, popupHandle, position);
  });
  QObject::connect(qmenu, &QMenu::aboutToHide, [window] { ExitMenuLoop(window); });
  int index = 0;
  // Separators advance the index too, so it agrees with GetSubMenu's positions: after a command
  // and a separator, a popup gets 2.
  for (auto& item : menu->items) {
    if (item.flags & MF_SEPARATOR) {
      qmenu->addSeparator();
    } else if (item.popup) {
      QMenu* sub = qmenu->addMenu(QString::fromLocal8Bit(item.text.c_str()));
      FillQtMenu(sub, MenuFromHandle(item.popup), window, top, index);
      sub->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
    } else {
      // "\t" separates the shortcut text, which QMenu shows right-aligned as the platform does.
      QAction* action = qmenu->addAction(QString::fromLocal8Bit(item.text.c_str()));
      // ChooseMenuCommand finds the action by this id.
      action->setData(QVariant(uint(item.id)));
      action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
      // Only checked items become checkable. Qt flips the mark of a checkable action when it is
      // triggered, but the item's flags keep the real state and the next rebuild shows it again.
      if (item.flags & MF_CHECKED) {
        action->setCheckable(true);
        action->setChecked(true);
      }
      const UINT id = item.id;
      // The window may be gone by the time of the click, hence the lookup. The high word 0 marks a
      // command from a menu; an accelerator sends 1.
      QObject::connect(action, &QAction::triggered, [window, id] {
        if (FromHandle(window)) PostInternal(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
      });
    }
    ++index;
  }
}

}  // namespace

// Gives null for a null, unknown or destroyed handle, and the callers use that as their validity
// test.
Menu* MenuFromHandle(HMENU menu) {
  auto& menus = Menus();
  auto it = menus.find(menu);
  return it == menus.end() ? nullptr : it->second.get();
}

// Rebuilds the whole bar from the menu's items rather than patching it. It sets menuBarHeight but
// does not move anything, so a caller that adds or removes the bar must call LayoutFrame
// afterwards.
void BuildMenuBar(Window* w) {
  if (!w->frame) return;
  if (w->menuBar) {
    RetireWidget(w->menuBar);
    // Cleared at once, because the return below for a window without a menu would otherwise leave
    // it pointing at the retired bar.
    w->menuBar = nullptr;
  }
  Menu* menu = MenuFromHandle(w->menu);
  if (!menu) {
    w->menuBarHeight = 0;
    return;
  }
  auto* bar = new QMenuBar(w->frame);
  bar->setNativeMenuBar(false);  // inside the window, above the client area
  int index = 0;
  for (auto& item : menu->items) {
    if (item.popup) {
      QMenu* qmenu = bar->addMenu(QString::fromLocal8Bit(item.text.c_str()));
      FillQtMenu(qmenu, MenuFromHandle(item.popup), w->handle, w->menu, index);
      qmenu->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
    } else if (!(item.flags & MF_SEPARATOR)) {
      QAction* action = bar->addAction(QString::fromLocal8Bit(item.text.c_str()));
      const UINT id = item.id;
      HWND window = w->handle;
      QObject::connect(action, &QAction::triggered, [window, id] {
        if (FromHandle(window)) PostInternal(window, WM_COMMAND, MAKEWPARAM(id, 0), 0);
      });
    }
    ++index;
  }
  // The bar is a new widget, so it must take over the window's enabled state on each rebuild.
  bar->setEnabled(w->enabled);
  w->menuBar = bar;
  w->menuBarHeight = MenuBarHeightForNewWindow();
  bar->show();
}

bool OpenMenuBarFromKeyboard(Window* w) {
  if (!w || !w->menuBar || w->menuBar->actions().isEmpty()) return false;
  w->menuBar->setActiveAction(w->menuBar->actions().first());
  return true;
}

// Test controls (window_testing.cpp).
bool OpenMenuAt(HWND window, int position) {
  Window* w = FromHandle(window);
  if (!w || !w->menuBar) return false;
  // The position counts the bar's Qt actions. BuildMenuBar adds none for a top-level separator, so
  // behind one it is lower than the menu item's own position.
  auto actions = w->menuBar->actions();
  if (position < 0 || position >= actions.size()) return false;
  QAction* action = actions[position];
  if (!action->menu()) return false;
  w->menuBar->setActiveAction(action);
  // Activating the action may already have opened the popup; opening it only when hidden avoids a
  // second round of menu loop messages.
  if (!action->menu()->isVisible()) action->menu()->popup(w->menuBar->mapToGlobal(QPoint(0, w->menuBar->height())));
  return true;
}

void CloseMenusOf(HWND window) {
  Window* w = FromHandle(window);
  if (!w || !w->menuBar) return;
  for (QAction* action : w->menuBar->actions()) {
    // Hiding a popup fires aboutToHide, which takes the window out of the menu loop through
    // ExitMenuLoop.
    if (action->menu() && action->menu()->isVisible()) action->menu()->hide();
  }
  w->menuBar->setActiveAction(nullptr);
}

// Looks only at the direct items of the bar's popups, not in nested submenus. A disabled item ends
// the search with false before any menu is opened.
bool ChooseMenuCommand(HWND window, UINT id) {
  Window* w = FromHandle(window);
  if (!w || !w->menuBar) return false;
  auto top = w->menuBar->actions();
  for (int i = 0; i < top.size(); ++i) {
    QMenu* qmenu = top[i]->menu();
    if (!qmenu) continue;
    for (QAction* action : qmenu->actions()) {
      if (action->isSeparator() || action->menu() || action->data().toUInt() != id) continue;
      if (!action->isEnabled()) return false;
      // Opened first so that the window gets its menu loop messages before the command, as with a
      // user's click.
      OpenMenuAt(window, i);
      action->trigger();
      qmenu->hide();
      return true;
    }
  }
  return false;
}

bool MenuBarShown(HWND window) {
  Window* w = FromHandle(window);
  // isHidden rather than isVisible: the bar still counts as shown while its window itself is not
  // on screen.
  return w && w->menuBar && w->menuBarHeight > 0 && !w->menuBar->isHidden();
}

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Menus

HMENU LoadMenuA(HINSTANCE, LPCSTR name) {
  const auto* items = FindMenuResource(name);
  if (!items) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Each call builds a new set of menus, so two loads of one resource can be changed and destroyed
  // independently.
  return FromResource(*items, false);
}

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

// A popup must already exist when it is appended, otherwise nothing is added and the call fails.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  Menu* m = MenuFromHandle(menu);
  if (!m || ((flags & MF_POPUP) && !MenuFromHandle(reinterpret_cast<HMENU>(idOrPopup)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuItem item;
  item.flags = flags;
  if (flags & MF_POPUP) item.popup = reinterpret_cast<HMENU>(idOrPopup);
  else item.id = UINT(idOrPopup & 0xFFFF);
  // For bitmap and owner-drawn items the last argument need not be a string, so it is not read as
  // one.
  if (!(flags & MF_SEPARATOR) && text && !(flags & (MF_BITMAP | MF_OWNERDRAW))) item.text = text;
  m->items.push_back(item);
  if (Window* w = FromHandle(m->attachedTo)) BuildMenuBar(w);
  return TRUE;
}

// Destroys the submenus with the menu, so their handles stop working too.
BOOL DestroyMenu(HMENU menu) {
  Menu* m = MenuFromHandle(menu);
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);  // ERROR_INVALID_MENU_HANDLE on the platform
    return FALSE;
  }
  for (auto& item : m->items) {
    if (item.popup) DestroyMenu(item.popup);
  }
  if (Window* w = FromHandle(m->attachedTo)) {
    if (w->menu == menu) {
      // Cleared before the rebuild, so that BuildMenuBar finds no menu, drops the bar and sets its
      // height to 0; LayoutFrame then gives the room back to the client area.
      w->menu = nullptr;
      BuildMenuBar(w);
      LayoutFrame(w);
      ReportGeometry(w, false);
    }
  }
  // Must stay last: this frees the Menu that `m` points to.
  Menus().erase(menu);
  return TRUE;
}

HMENU GetMenu(HWND window) {
  Window* w = FromHandle(window);
  if (!w || !w->IsTopLevel()) return nullptr;
  return w->menu;
}

// A null menu removes the bar. The old menu is only detached, not destroyed, and can be attached
// again.
BOOL SetMenu(HWND window, HMENU menu) {
  Window* w = FromHandle(window);
  if (!w || !w->IsTopLevel() || (menu && !MenuFromHandle(menu))) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Detach before attach: when the same menu is set again, the other order would leave it with no
  // window.
  if (Menu* old = MenuFromHandle(w->menu)) old->attachedTo = nullptr;
  w->menu = menu;
  if (Menu* m = MenuFromHandle(menu)) m->attachedTo = window;
  // The window keeps its rectangle; the client area takes or gives the menu bar's room.
  BuildMenuBar(w);
  LayoutFrame(w);
  ReportGeometry(w, false);
  return TRUE;
}

BOOL DrawMenuBar(HWND window) {
  Window* w = FromHandle(window);
  if (!w) return FALSE;
  BuildMenuBar(w);
  LayoutFrame(w);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = MenuFromHandle(menu);
  if (!m || position < 0 || size_t(position) >= m->items.size()) return nullptr;
  return m->items[size_t(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = MenuFromHandle(menu);
  if (!m) return -1;
  return int(m->items.size());
}

// A popup has no command id and gives -1, as a bad position does; a separator gives 0.
UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = MenuFromHandle(menu);
  if (!m || position < 0 || size_t(position) >= m->items.size()) return UINT(-1);
  const MenuItem& item = m->items[size_t(position)];
  if (item.popup) return UINT(-1);
  if (item.flags & MF_SEPARATOR) return 0;
  return item.id;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int maxCount, UINT flags) {
  MenuItem* entry = FindItem(MenuFromHandle(menu), item, flags, nullptr);
  if (!entry) return 0;
  // Without a buffer the full length is returned, so the caller can size one. With a buffer the
  // result is the copied length: "Open" with maxCount 3 gives "Op" and 2.
  if (!text || maxCount <= 0) return int(entry->text.size());
  lstrcpynA(text, entry->text.c_str(), maxCount);
  return lstrlenA(text);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem* entry = FindItem(MenuFromHandle(menu), item, flags, nullptr);
  if (!entry) return UINT(-1);
  UINT state = entry->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP);
  if (entry->popup) {
    // The number of items goes above the low byte of flags: a popup with three items and no other
    // flags gives 0x310.
    if (Menu* sub = MenuFromHandle(entry->popup)) state |= UINT(sub->items.size()) << 8;
  }
  return state;
}

// `check` carries both the way to find the item (MF_BYPOSITION) and the new mark. Returns the old
// mark, or -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  Menu* owner = nullptr;
  MenuItem* entry = FindItem(MenuFromHandle(menu), item, check, &owner);
  if (!entry) return DWORD(-1);
  DWORD previous = entry->flags & MF_CHECKED;
  entry->flags = (entry->flags & ~UINT(MF_CHECKED)) | (check & MF_CHECKED);
  // The item may lie in a submenu, which does not lead back to its window, so every attached bar
  // is rebuilt.
  for (auto& [handle, m] : Menus()) {
    if (Window* w = FromHandle(m->attachedTo)) BuildMenuBar(w);
  }
  return previous;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  MenuItem* entry = FindItem(MenuFromHandle(menu), item, enable, nullptr);
  if (!entry) return -1;
  BOOL previous = BOOL(entry->flags & (MF_GRAYED | MF_DISABLED));
  // MF_ENABLED is 0, so enabling an item simply clears both bits.
  entry->flags = (entry->flags & ~UINT(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  for (auto& [handle, m] : Menus()) {
    if (Window* w = FromHandle(m->attachedTo)) BuildMenuBar(w);
  }
  return previous;
}

BOOL IsMenu(HMENU menu) { return MenuFromHandle(menu) != nullptr; }

// ------------------------------------------------------------------------------------------
// Accelerators

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HACCEL handle = reinterpret_cast<HACCEL>(nextAccelId++ << 4);
  Tables()[handle] = AccelTable{std::vector<ACCEL>(entries, entries + count)};
  return handle;
}

HACCEL LoadAcceleratorsA(HINSTANCE, LPCSTR name) {
  const auto* entries = FindAcceleratorResource(name);
  if (!entries || entries->empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // CreateAcceleratorTableA takes a non-const pointer, so it is given a copy of the resource's
  // entries.
  std::vector<ACCEL> copy = *entries;
  return CreateAcceleratorTableA(copy.data(), int(copy.size()));
}

int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) {
  auto it = Tables().find(table);
  if (it == Tables().end()) return 0;
  const auto& all = it->second.entries;
  // Without a buffer the call only reports the size. With one it copies what fits: 5 entries and a
  // count of 3 give 3.
  if (!entries) return int(all.size());
  int n = std::min(count, int(all.size()));
  for (int i = 0; i < n; ++i) entries[i] = all[size_t(i)];
  return n;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  return Tables().erase(table) ? TRUE : FALSE;
}

int TranslateAcceleratorA(HWND window, HACCEL table, LPMSG msg) {
  if (!msg) return 0;
  auto it = Tables().find(table);
  Window* w = FromHandle(window);
  if (it == Tables().end() || !w) {
    SetLastError(it == Tables().end() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  const bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  const bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
  if (!keyDown && !character) return 0;
  // The upper word of lParam holds the KF_ flags, so KF_ALTDOWN (0x2000) is tested after the shift
  // by 16.
  const bool alt = (msg->lParam >> 16) & KF_ALTDOWN;
  const bool control = GetKeyState(VK_CONTROL) & 0x8000;
  const bool shift = GetKeyState(VK_SHIFT) & 0x8000;
  const std::vector<ACCEL> entries = it->second.entries;  // the command may destroy the table
  for (const ACCEL& entry : entries) {
    bool match;
    // A virtual key needs exactly the entry's modifiers: an entry for Ctrl+S does not fire on
    // Ctrl+Shift+S.
    if (entry.fVirt & FVIRTKEY) {
      match = keyDown && entry.key == WORD(msg->wParam) && bool(entry.fVirt & FALT) == alt &&
              bool(entry.fVirt & FCONTROL) == control && bool(entry.fVirt & FSHIFT) == shift;
    } else {
      // Shift is not compared for a character entry, since the character already reflects it: "a"
      // and "A" are different keys here.
      match = character && entry.key == WORD(msg->wParam) && bool(entry.fVirt & FALT) == alt;
    }
    if (!match) continue;
    // Sent, not posted, so the command has been handled when this returns. The first matching
    // entry wins, and the 1 tells the message loop not to translate or dispatch the key as well.
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
    return 1;
  }
  return 0;
}
