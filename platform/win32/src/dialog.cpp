// Dialogs from templates, with real Qt controls placed at the template's positions (dialog
// units converted by the dialog font's base units), run modally over our own nested loop.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QThread>
#include <QTimer>

#include <memory>

#include "win32/host.h"
#include "win32/testing_window.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
namespace {

// Shows a dialog as a window of a registered class whose children are Qt widgets, and turns the
// widgets' signals into WM_COMMAND messages for the dialog procedure. DialogBoxParamA drives it:
// it creates the window and its controls, sends WM_INITDIALOG, then turns the event loop until
// EndDialog has set dialogEnded or the window is gone. In the other direction, messages sent to a
// control arrive in ControlProc, which reads or changes the widget. Sending a message can run
// program code that destroys windows, so a handle is kept across such calls and its Window looked
// up again.
testing::DialogAnswerer dialogAnswerer;

// Separates the kinds of button that all share WindowKind::Button but differ in check state, radio
// grouping and focus.
enum class ControlType { PushButton, RadioButton, CheckBox, GroupBox, Static, ComboBox };

struct ControlInfo {
  ControlType type = ControlType::Static;
  bool autoButton = false;
  QButtonGroup* radioGroup = nullptr;
  int selection = -1;  // combo boxes: the selected item, -1 for none
  // Combo boxes of a dialog: the template's width, and how far right the box may grow.
  int templateWidth = 0;
  int maxRight = 0;
  int contentWidth = 0;  // what its longest item needs
};
// Entries are added by CreateBuiltInControl and removed by ForgetControl. A std::map leaves
// existing entries in place when others are added, so a pointer from InfoOf survives the creation
// of further controls.
std::map<HWND, ControlInfo>& Controls() {
  static std::map<HWND, ControlInfo> controls;
  return controls;
}

// The dialog font: "MS Shell Dlg" (and the other classic dialog faces) are an installed sans
// font with stable metrics here.
QFont DialogFont(const std::string& face, int points) {
  QString family = QString::fromLocal8Bit(face.c_str());
  if (family.isEmpty() || family == "MS Shell Dlg" || family == "MS Shell Dlg 2" || family == "MS Sans Serif" ||
      family == "Tahoma" || family == "Microsoft Sans Serif") {
    // Without Liberation Sans the family becomes empty, setFamily is skipped and Qt chooses a font
    // by the sans-serif hint.
    family = QFontDatabase::hasFamily("Liberation Sans") ? QString("Liberation Sans") : QString();
  }
  QFont font;
  if (!family.isEmpty()) font.setFamily(family);
  font.setStyleHint(QFont::SansSerif);
  // Points become pixels at 96 to the inch: 8 points give 8 * 96 / 72 = 10.67, rounded to 11. A
  // size of zero or less counts as 8 points.
  font.setPixelSize(std::max(1, MulDiv(points > 0 ? points : 8, 96, 72)));
  return font;
}

// Gives the pixel size that dialog units are fractions of: a horizontal unit is a quarter of x, a
// vertical one an eighth of y. x is the rounded average advance of the 52 letters, in whole
// numbers: an advance of 330 gives 330 / 26 = 12, then (12 + 1) / 2 = 6. Both results are whole,
// so the later casts to int lose nothing.
void BaseUnits(const QFont& font, double* x, double* y) {
  QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  *x = double((width / 26 + 1) / 2);
  *y = double(metrics.height());
}

// Runs from Qt signals, which know only the handle, so a control that is already gone is simply
// ignored. The message is sent and not posted: the dialog procedure has finished with it by the
// time the widget's click returns.
void NotifyParent(HWND control, WORD code) {
  Window* w = FromHandle(control);
  if (!w) return;
  HWND parent = w->parent;
  const int id = w->id;
  HandlerScope scope;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
}

// Null for a window that has no entry. The pointer leads into the table and is dead once
// ForgetControl has run for that control.
ControlInfo* InfoOf(HWND control) {
  auto it = Controls().find(control);
  return it == Controls().end() ? nullptr : &it->second;
}

// Changes the state without telling the parent: BN_CLICKED hangs on Qt's clicked signal, which
// setChecked and setCheckState do not emit. A control that is not a button is left alone.
void SetButtonCheck(Window* w, ControlInfo* info, UINT check) {
  auto* button = qobject_cast<QAbstractButton*>(w->control.data());
  if (!button) return;
  if (auto* box = qobject_cast<QCheckBox*>(button)) {
    box->setCheckState(check == BST_CHECKED ? Qt::Checked : check == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
    return;
  }
  // An exclusive group refuses to uncheck its checked button; the platform allows it.
  QButtonGroup* group = info ? info->radioGroup : nullptr;
  if (group) group->setExclusive(false);
  // Only check boxes have a third state, so BST_INDETERMINATE unchecks any other button.
  button->setChecked(check == BST_CHECKED);
  if (group) group->setExclusive(true);
}

// A closed box shows its longest item whole. The dialog font here runs wider than the
// platform's, for which the template was laid out, so a box whose items do not fit grows to the
// right, as far as the group box around it (or the dialog's edge) leaves room; never narrower
// than the template says. The boxes of one column (same left edge and template width) keep one
// width, so that their right edges stay lined up.
void FitComboToItems(Window* w, ControlInfo* info, QComboBox* combo) {
  if (info->templateWidth <= 0) return;
  const QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = false;
  info->contentWidth =
      widest ? combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(widest, metrics.height()), combo).width()
             : 0;
  Window* parent = FromHandle(w->parent);
  if (!parent) return;
  std::vector<Window*> column;
  int need = 0;
  int right = info->maxRight;
  for (HWND c : parent->children) {
    Window* cw = FromHandle(c);
    ControlInfo* ci = InfoOf(c);
    if (!cw || !cw->control || !ci || ci->type != ControlType::ComboBox || ci->templateWidth != info->templateWidth ||
        cw->frameRect.left() != w->frameRect.left())
      continue;
    column.push_back(cw);
    need = std::max(need, ci->contentWidth);
    right = std::min(right, ci->maxRight);
  }
  const int width = std::clamp(need, info->templateWidth, std::max(info->templateWidth, right - w->frameRect.left()));
  for (Window* cw : column) {
    if (cw->frameRect.width() == width) continue;
    cw->frameRect.setWidth(width);
    cw->control->setGeometry(cw->frameRect);
  }
}

// The selection the platform keeps: Qt's box selects the first item an empty list receives and
// moves the selection off a removed item, the platform does neither, so the box is told.
void ShowSelection(QComboBox* combo, ControlInfo* info) {
  if (combo->currentIndex() == info->selection) return;
  const QSignalBlocker quiet(combo);
  combo->setCurrentIndex(info->selection);
}

// Searches from the item after `start` (the whole list when start is -1 or past the end),
// wrapping round, without regard to case, as the platform's list searches do.
int FindItem(QComboBox* combo, int start, const QString& want, bool exact) {
  const int count = combo->count();
  if (start < 0 || start >= count) start = -1;
  for (int i = 0; i < count; ++i) {
    const int at = (start + 1 + i) % count;
    const QString item = combo->itemText(at);
    if (exact ? item.compare(want, Qt::CaseInsensitive) == 0 : item.startsWith(want, Qt::CaseInsensitive)) return at;
  }
  return CB_ERR;
}

// Programmatic messages change the list and the selection without notifying the parent; only
// the user's choice sends CBN_SELCHANGE.
LRESULT ComboMessage(Window* w, ControlInfo* info, QComboBox* combo, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = combo->count();
  const int index = int(INT_PTR(wParam));
  int& selection = info->selection;
  switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      if (!lParam) return CB_ERR;
      QString text = QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam));
      int at = count;
      if (message == CB_INSERTSTRING && index >= 0) {
        if (index > count) return CB_ERR;
        at = index;
      }
      {
        const QSignalBlocker quiet(combo);
        combo->insertItem(at, text);
      }
      w->itemData.insert(w->itemData.begin() + at, 0);
      if (selection >= at) ++selection;
      ShowSelection(combo, info);
      FitComboToItems(w, info, combo);
      return at;
    }
    case CB_DELETESTRING:
      if (index < 0 || index >= count) return CB_ERR;
      {
        const QSignalBlocker quiet(combo);
        combo->removeItem(index);
      }
      w->itemData.erase(w->itemData.begin() + index);
      if (selection == index) selection = -1;
      else if (selection > index) --selection;
      ShowSelection(combo, info);
      FitComboToItems(w, info, combo);
      return combo->count();
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return selection < 0 ? CB_ERR : selection;
    case CB_SETCURSEL:
      // -1 or an index past the end clears the selection and answers CB_ERR.
      selection = index >= 0 && index < count ? index : -1;
      ShowSelection(combo, info);
      return selection < 0 ? CB_ERR : selection;
    case CB_SELECTSTRING: {
      if (!lParam) return CB_ERR;
      const int at = FindItem(combo, index, QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam)), false);
      if (at == CB_ERR) return CB_ERR;  // the selection stays
      selection = at;
      ShowSelection(combo, info);
      return at;
    }
    case CB_RESETCONTENT:
      {
        const QSignalBlocker quiet(combo);
        combo->clear();
      }
      w->itemData.clear();
      selection = -1;
      ShowSelection(combo, info);
      FitComboToItems(w, info, combo);
      return CB_OKAY;
    case CB_GETITEMDATA:
      if (index < 0 || index >= count) return CB_ERR;
      return LRESULT(w->itemData[size_t(index)]);
    case CB_SETITEMDATA:
      if (index < 0 || index >= count) return CB_ERR;
      w->itemData[size_t(index)] = DWORD_PTR(lParam);
      return CB_OKAY;
    case CB_GETLBTEXTLEN:
      if (index < 0 || index >= count) return CB_ERR;
      return combo->itemText(index).toLocal8Bit().size();
    case CB_GETLBTEXT: {
      if (index < 0 || index >= count || !lParam) return CB_ERR;
      QByteArray text = combo->itemText(index).toLocal8Bit();
      // The caller's buffer must hold CB_GETLBTEXTLEN + 1 characters, as the platform says.
      std::memcpy(reinterpret_cast<char*>(lParam), text.constData(), size_t(text.size()) + 1);
      return text.size();
    }
    case CB_FINDSTRINGEXACT:
    case CB_FINDSTRING:
      if (!lParam) return CB_ERR;
      return FindItem(combo, index, QString::fromLocal8Bit(reinterpret_cast<const char*>(lParam)),
                      message == CB_FINDSTRINGEXACT);
    case CB_SHOWDROPDOWN:
      if (wParam) combo->showPopup();
      else combo->hidePopup();
      return TRUE;
    case CB_GETDROPPEDSTATE: return combo->view() && combo->view()->isVisible();
    default: return DefWindowProcA(w->handle, message, wParam, lParam);
  }
}

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(window);
  ControlInfo* info = InfoOf(window);
  if (!w || !info || !w->control) return DefWindowProcA(window, message, wParam, lParam);
  if (info->type == ControlType::ComboBox) {
    if (message >= CB_GETEDITSEL && message <= CB_FINDSTRINGEXACT) {
      return ComboMessage(w, info, static_cast<QComboBox*>(w->control.data()), message, wParam, lParam);
    }
    // A drop-down list's text is its selected item's.
    if (message == WM_GETTEXT || message == WM_GETTEXTLENGTH) {
      auto* combo = static_cast<QComboBox*>(w->control.data());
      const QByteArray text = info->selection >= 0 ? combo->itemText(info->selection).toLocal8Bit() : QByteArray();
      if (message == WM_GETTEXTLENGTH) return text.size();
      const int room = int(INT_PTR(wParam));
      if (!lParam || room <= 0) return 0;
      const int n = std::min(int(text.size()), room - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), text.constData(), size_t(n));
      reinterpret_cast<char*>(lParam)[n] = 0;
      return n;
    }
  }
  auto* button = qobject_cast<QAbstractButton*>(w->control.data());
  switch (message) {
    case BM_GETCHECK:
      if (auto* box = qobject_cast<QCheckBox*>(w->control.data())) {
        return box->checkState() == Qt::Checked ? BST_CHECKED
               : box->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
      }
      return button && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      SetButtonCheck(w, info, UINT(wParam));
      return 0;
    case BM_CLICK:
      if (button && w->enabled) button->click();
      return 0;
    case BM_GETSTATE: return button && button->isDown() ? 0x0004 : 0;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

// The "&" marks stay in the text, because Qt's buttons, group boxes and labels with a buddy read
// them as mnemonics too.
QString MnemonicText(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }

// The work area of the layer's screen `index`: the part the window manager leaves to windows.
QRect WorkArea(UINT index) {
  const QRect screen = ScreenRectForIndex(index);
  for (QScreen* s : QGuiApplication::screens()) {
    if (s->geometry() == screen) return s->availableGeometry();
  }
  return screen;
}

}  // namespace
bool DialogKey(HWND dialog, QKeyEvent* event);
namespace {

// Qt's push buttons press themselves on Enter whatever modifiers are held; in a dialog Enter
// belongs to the dialog manager (which knows the default button and Alt+Enter).
class PushButtonKeys : public QObject {
 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    auto* client = dynamic_cast<ClientWidget*>(static_cast<QWidget*>(object)->parentWidget());
    Window* d = client ? FromHandle(client->window) : nullptr;
    if (!d || d->kind != WindowKind::Dialog) return false;
    if (!DialogKey(client->window, key)) key->ignore();
    return true;
  }
};
PushButtonKeys* PushButtonKeyFilter() {
  static PushButtonKeys* filter = new PushButtonKeys;
  return filter;
}

// The window manager may minimise a dialog anyway (openbox offers it to every dialog and takes
// the owner along). A modal dialog or message box and its owner never stay minimised while it is
// up: the user would be left with no window to bring back.
class KeepShown : public QObject {
 public:
  KeepShown(QWidget* modal, HWND owner) : modal_(modal), owner_(owner) {
    modal->installEventFilter(this);
    if (Window* o = FromHandle(owner); o && o->frame) o->frame->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && (static_cast<QWidget*>(object)->windowState() & Qt::WindowMinimized))
      QTimer::singleShot(0, this, [this] { Restore(); });
    return false;
  }

 private:
  static void Unminimize(QWidget* frame) {
    if (!frame->isMinimized()) return;
    frame->setWindowState(frame->windowState() & ~Qt::WindowMinimized);
    frame->show();
  }
  void Restore() {
    Window* o = FromHandle(owner_);
    if (o && o->frame) Unminimize(o->frame);
    if (!modal_ || !modal_->isVisible()) return;
    Unminimize(modal_);
    modal_->raise();
    modal_->activateWindow();
  }
  QPointer<QWidget> modal_;
  HWND owner_;
};

}  // namespace

std::unique_ptr<QObject> KeepShownWhileModal(QWidget* modal, HWND owner) {
  return std::make_unique<KeepShown>(modal, owner);
}

// Erasing a handle that has no entry does nothing, so this may be called for windows that are not
// controls.
void ForgetControl(HWND control) { Controls().erase(control); }

// Copies the Window's text to the widget. The Window keeps the master copy, "&" marks included,
// which ControlText and PressDialogKey read. A combo box matches no branch and stays as it is.
void SyncControlText(Window* w) {
  if (!w->control) return;
  const QString text = MnemonicText(w->text);
  if (auto* button = qobject_cast<QAbstractButton*>(w->control.data())) button->setText(text);
  else if (auto* label = qobject_cast<QLabel*>(w->control.data())) label->setText(text);
  else if (auto* group = qobject_cast<QGroupBox*>(w->control.data())) group->setTitle(text);
}

bool CreateBuiltInControl(Window* w, LPCSTR className) {
  Window* parent = FromHandle(w->parent);
  if (!parent || !parent->client) return false;
  QWidget* host = parent->client;
  const std::string kind = className ? className : "";
  const DWORD style = w->style;
  ControlInfo info;
  QWidget* control = nullptr;
  HWND handle = w->handle;
  const QFont font = parent->kind == WindowKind::Dialog && parent->font == nullptr && parent->client
                         ? parent->client->font()
                         : QApplication::font();
  if (lstrcmpiA(kind.c_str(), "ComboBox") == 0) {
    auto* combo = new QComboBox(host);
    combo->setEditable(false);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(10);
    // Only the user changes Qt's selection with its signals unblocked (by the list, the arrow
    // keys or the wheel); each such choice notifies.
    QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), [handle](int index) {
      if (ControlInfo* info = InfoOf(handle)) info->selection = index;
    });
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), [handle](int index) {
      if (ControlInfo* info = InfoOf(handle)) info->selection = index;
      NotifyParent(handle, CBN_SELCHANGE);
    });
    info.type = ControlType::ComboBox;
    control = combo;
    w->kind = WindowKind::ComboBox;
  } else if (lstrcmpiA(kind.c_str(), "Static") == 0) {
    auto* label = new QLabel(MnemonicText(w->text), host);
    Qt::Alignment align = (style & SS_CENTER) ? Qt::AlignHCenter : (style & SS_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    align |= (style & SS_CENTERIMAGE) ? Qt::AlignVCenter : Qt::AlignTop;
    label->setAlignment(align);
    if (style & SS_NOPREFIX) label->setTextFormat(Qt::PlainText);
    info.type = ControlType::Static;
    control = label;
    w->kind = WindowKind::Static;
  } else {
    const DWORD type = style & BS_TYPEMASK;
    QAbstractButton* button = nullptr;
    if (type == BS_GROUPBOX) {
      auto* group = new QGroupBox(MnemonicText(w->text), host);
      group->setFocusPolicy(Qt::NoFocus);
      info.type = ControlType::GroupBox;
      control = group;
      w->kind = WindowKind::GroupBox;
    } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
      auto* radio = new QRadioButton(MnemonicText(w->text), host);
      radio->setAutoExclusive(false);
      info.type = ControlType::RadioButton;
      info.autoButton = type == BS_AUTORADIOBUTTON;
      button = radio;
    } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
      auto* box = new QCheckBox(MnemonicText(w->text), host);
      box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
      info.type = ControlType::CheckBox;
      info.autoButton = type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE;
      button = box;
    } else {
      auto* push = new QPushButton(MnemonicText(w->text), host);
      push->setAutoDefault(false);
      if (parent->kind == WindowKind::Dialog) push->installEventFilter(PushButtonKeyFilter());
      if (type == BS_DEFPUSHBUTTON) {
        push->setDefault(true);
        parent->defaultButton = w->id;
      }
      info.type = ControlType::PushButton;
      button = push;
    }
    if (button) {
      if (!info.autoButton && info.type != ControlType::PushButton) {
        // A plain (not automatic) radio button or check box changes only when the program says.
        button->setCheckable(true);
      }
      QObject::connect(button, &QAbstractButton::clicked, [handle](bool) { NotifyParent(handle, BN_CLICKED); });
      control = button;
      w->kind = WindowKind::Button;
    }
  }
  if (!control) return false;
  control->hide();  // shown by ShowWindow when the style says WS_VISIBLE
  control->setFont(font);
  if (!(style & WS_TABSTOP) && info.type != ControlType::RadioButton) control->setFocusPolicy(
      info.type == ControlType::Static || info.type == ControlType::GroupBox ? Qt::NoFocus : Qt::ClickFocus);
  if (!w->enabled) control->setEnabled(false);
  w->control = control;
  w->proc = ControlProc;
  Controls()[handle] = info;
  return true;
}

// Enter and Esc in a dialog, as the platform's dialog manager handles them. With Alt held they
// are system keys (Alt+Enter, Alt+Esc), which the dialog manager leaves alone.
bool DialogKey(HWND dialog, QKeyEvent* event) {
  Window* d = FromHandle(dialog);
  if (!d) return false;
  if (event->modifiers() & Qt::AltModifier) return false;
  HandlerScope scope;
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    int id = d->defaultButton;
    // A push button with the focus is the one Enter presses.
    for (HWND c : d->children) {
      Window* cw = FromHandle(c);
      if (cw && cw->control && cw->control->hasFocus() && qobject_cast<QPushButton*>(cw->control.data())) id = cw->id;
    }
    HWND control = GetDlgItem(dialog, id);
    if (control && !IsWindowEnabled(control)) return true;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return true;
  }
  if (key == Qt::Key_Escape) {
    HWND control = GetDlgItem(dialog, IDCANCEL);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    return true;
  }
  return false;
}

// The window procedure of every dialog made here. The program's dialog procedure sees each message
// first, and the default handling below runs only when it answers 0 or is not set.
LRESULT CALLBACK DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FromHandle(window);
  if (!w) return 0;
  if (w->dialogProc) {
    INT_PTR result = w->dialogProc(window, message, wParam, lParam);
    // The dialog procedure may have destroyed the window, which leaves the old pointer dangling.
    if (!(w = FromHandle(window))) return result;
    // A nonzero answer only says "handled"; the message's real result is in dialogMsgResult.
    // WM_INITDIALOG is the exception: its answer says whether the default focus should be set, and
    // DialogBoxParamA needs it unchanged.
    if (result) return message == WM_INITDIALOG ? result : w->dialogMsgResult;
  }
  switch (message) {
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(window, IDCANCEL);
      // Closing is turned into a press of Cancel and the window stays, so the dialog procedure
      // decides whether to call EndDialog. Being posted, the command runs after WM_CLOSE has
      // returned.
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_COMMAND:
    case WM_INITDIALOG:
      return 0;
    case DM_GETDEFID: return MAKELRESULT(w->defaultButton, DC_HASDEFID);
    case DM_SETDEFID: w->defaultButton = int(wParam); return TRUE;
    default: return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace win32::detail

using namespace win32::detail;

// ------------------------------------------------------------------------------------------
// Dialog boxes

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
  EnsureApp();
  const ResourceDialog* tmpl = FindDialogResource(templateName);
  if (!tmpl) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  Window* ownerWindow = nullptr;
  if (parent) {
    ownerWindow = TopLevelOf(FromHandle(parent));
    if (!ownerWindow) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DialogWindowProc;
    wc.lpszClassName = "#32770";
    RegisterClassA(&wc);
    registered = true;
  }
  const QFont font = DialogFont(tmpl->fontFace, tmpl->fontPoints);
  double baseX = 6, baseY = 13;
  BaseUnits(font, &baseX, &baseY);
  const DWORD style = tmpl->style & ~DWORD(WS_VISIBLE | WS_CHILD);
  const int clientW = MulDiv(tmpl->cx, int(baseX), 4);
  const int clientH = MulDiv(tmpl->cy, int(baseY), 8);
  RECT r{0, 0, clientW, clientH};
  AdjustWindowRectEx(&r, style, FALSE, tmpl->exStyle | ((style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0));
  const int outerW = r.right - r.left;
  const int outerH = r.bottom - r.top;
  // DS_CENTER centres on the work area of the owner's monitor (the primary one without an
  // owner); otherwise the template's position counts from the owner's client area. Either way
  // the dialog is kept inside that work area.
  const QRect work = WorkArea(ownerWindow ? win32::host::ScreenOfWindow(ownerWindow->handle) : 0);
  int x = 0, y = 0;
  if ((style & DS_CENTER) || !ownerWindow) {
    x = work.left() + (work.width() - outerW) / 2;
    y = work.top() + (work.height() - outerH) / 2;
  } else {
    x = ownerWindow->frameRect.left() + MulDiv(tmpl->x, int(baseX), 4);
    y = ownerWindow->frameRect.top() + MulDiv(tmpl->y, int(baseY), 8);
  }
  x = std::max(work.left(), std::min(x, work.right() + 1 - outerW));
  y = std::max(work.top(), std::min(y, work.bottom() + 1 - outerH));
  HWND dialog = CreateWindowExA(tmpl->exStyle | ((style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0), "#32770",
                                tmpl->caption.c_str(), style, x, y, outerW, outerH,
                                ownerWindow ? ownerWindow->handle : nullptr, nullptr, instance, nullptr);
  Window* d = FromHandle(dialog);
  if (!d) return -1;
  d->kind = WindowKind::Dialog;
  d->baseUnitX = baseX;
  d->baseUnitY = baseY;
  if (d->frame) {
    // A dialog for the window manager (transient for its owner), with exactly the title-bar
    // buttons its style asks for: the template's have no minimise or maximise box.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    if (ownerWindow && ownerWindow->frame) d->frame->setParent(ownerWindow->frame, flags);
    else d->frame->setWindowFlags(flags);
    d->frame->setGeometry(d->frameRect);
    d->frame->setFixedSize(d->frameRect.size());
    d->frame->setFocusProxy(nullptr);
  }
  if (d->client) {
    d->client->setFont(font);
    d->client->setFocusPolicy(Qt::NoFocus);
    d->client->setAttribute(Qt::WA_OpaquePaintEvent, false);
  }
  // Controls in template order, which is also the tab order.
  QButtonGroup* radioGroup = nullptr;
  std::vector<HWND> created;
  for (const ResourceControl& c : tmpl->controls) {
    const int px = MulDiv(c.x, int(baseX), 4);
    const int py = MulDiv(c.y, int(baseY), 8);
    const int pw = MulDiv(c.cx, int(baseX), 4);
    int ph = MulDiv(c.cy, int(baseY), 8);
    HWND control = CreateWindowExA(c.exStyle, c.className.c_str(), c.text.c_str(), c.style | WS_CHILD, px, py, pw, ph,
                                   dialog, reinterpret_cast<HMENU>(intptr_t(c.id)), instance, nullptr);
    Window* cw = FromHandle(control);
    if (!cw || !cw->control) continue;
    created.push_back(control);
    ControlInfo* info = InfoOf(control);
    if (info && info->type == ControlType::ComboBox) {
      // The template's height is the dropped-down list's; the closed box is one line high.
      ph = cw->control->sizeHint().height();
      cw->frameRect.setHeight(ph);
      cw->control->setGeometry(cw->frameRect);
    }
    if (info && info->type == ControlType::RadioButton) {
      if ((c.style & WS_GROUP) || !radioGroup) {
        radioGroup = new QButtonGroup(cw->control);
        radioGroup->setExclusive(true);
      }
      info->radioGroup = radioGroup;
      radioGroup->addButton(static_cast<QAbstractButton*>(cw->control.data()));
    } else if (c.style & WS_GROUP) {
      radioGroup = nullptr;
    }
    if (c.style & WS_VISIBLE) ShowWindow(control, SW_SHOWNA);
  }
  // How far each combo box may grow for its items: to the group box around it, else to the
  // dialog's edge, leaving the template's usual margin.
  const int margin = MulDiv(4, int(baseX), 4);
  for (HWND c : created) {
    Window* cw = FromHandle(c);
    ControlInfo* info = InfoOf(c);
    if (!cw || !info || info->type != ControlType::ComboBox) continue;
    info->templateWidth = cw->frameRect.width();
    info->maxRight = clientW - margin;
    for (HWND g : created) {
      Window* gw = FromHandle(g);
      ControlInfo* gi = InfoOf(g);
      if (!gw || !gi || gi->type != ControlType::GroupBox || !gw->frameRect.contains(cw->frameRect.topLeft())) continue;
      info->maxRight = std::min(info->maxRight, gw->frameRect.right() + 1 - margin / 2);
    }
  }
  // "&" mnemonics of static texts move the focus to the control after them.
  for (size_t i = 0; i + 1 < created.size(); ++i) {
    Window* cw = FromHandle(created[i]);
    if (!cw || cw->kind != WindowKind::Static) continue;
    if (auto* label = qobject_cast<QLabel*>(cw->control.data())) {
      if (Window* next = FromHandle(created[i + 1])) label->setBuddy(next->control);
    }
  }
  d = FromHandle(dialog);
  if (!d) return -1;
  d->dialogProc = proc;
  SendMessageA(dialog, WM_SETFONT, 0, FALSE);
  // The first control that takes the Tab key gets the focus unless WM_INITDIALOG sets one.
  HWND firstTab = nullptr;
  for (HWND c : created) {
    Window* cw = FromHandle(c);
    if (cw && (cw->style & WS_TABSTOP) && cw->enabled) {
      firstTab = c;
      break;
    }
  }
  const INT_PTR init = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), initParam);
  if (!(d = FromHandle(dialog))) return -1;
  HWND ownerHandle = ownerWindow ? ownerWindow->handle : nullptr;
  const bool reenable = ownerHandle && IsWindowEnabled(ownerHandle);
  if (reenable) EnableWindow(ownerHandle, FALSE);
  std::unique_ptr<QObject> keepShown;
  if (!d->dialogEnded) {
    if (d->frame) keepShown = KeepShownWhileModal(d->frame, ownerHandle);
    ShowWindow(dialog, SW_SHOW);
    if ((d = FromHandle(dialog)) && init) {
      // The focus goes to the first tab stop that can take it now (WM_INITDIALOG may have
      // disabled the one it was offered).
      for (HWND c : created) {
        Window* cw = FromHandle(c);
        if (cw && (cw->style & WS_TABSTOP) && cw->enabled && cw->control && cw->control->isEnabled()) {
          cw->control->setFocus(Qt::TabFocusReason);
          break;
        }
      }
    }
  }
  auto answerer = dialogAnswerer;
  bool answered = false;
  INT_PTR result = 0;
  for (;;) {
    d = FromHandle(dialog);
    if (!d) break;
    if (d->dialogEnded) {
      result = d->dialogResult;
      break;
    }
    const bool ok = RunModalTurn(!answerer || answered);
    if (!ok) break;
    d = FromHandle(dialog);
    if (d && !d->dialogEnded && answerer && !answered) {
      answered = true;
      answerer(dialog);
    } else if (answerer && answered) {
      QThread::msleep(1);
    }
  }
  keepShown.reset();
  if (Window* still = FromHandle(dialog)) result = still->dialogEnded ? still->dialogResult : result;
  // The owner is enabled again before the dialog goes, so that it takes the activation back.
  if (reenable && FromHandle(ownerHandle)) EnableWindow(ownerHandle, TRUE);
  if (FromHandle(dialog)) DestroyWindow(dialog);
  if (Window* owner = FromHandle(ownerHandle); owner && owner->frame && owner->visible) {
    owner->frame->activateWindow();
    if (owner->client) owner->client->setFocus();
  }
  return result;
}

// Only marks the dialog as ended and hides it; the loop in DialogBoxParamA then destroys the
// window and returns the result. The handler that called this can therefore go on using the dialog
// and its controls until it returns. A second call replaces the result of the first.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  Window* d = FromHandle(dialog);
  if (!d || d->kind != WindowKind::Dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  d->dialogEnded = true;
  d->dialogResult = result;
  if (d->frame) d->frame->hide();
  // The loop tests dialogEnded only between turns, so a turn that is waiting has to be woken.
  WakeEventLoop();
  return TRUE;
}

// Runs the default handling with the dialog procedure set aside. Left in place, it would get the
// same message again, and one that calls this function would recurse without end.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* d = FromHandle(dialog);
  if (!d) return 0;
  DLGPROC saved = d->dialogProc;
  d->dialogProc = nullptr;  // the default handling alone
  LRESULT result = DialogWindowProc(dialog, message, wParam, lParam);
  // The default handling may have destroyed the window, so the procedure is put back only if the
  // window still exists.
  if ((d = FromHandle(dialog))) d->dialogProc = saved;
  return result;
}

// Searches the direct children only, in list order, so the first match wins when ids repeat. It
// works for any window with children, not just dialogs.
HWND GetDlgItem(HWND dialog, int id) {
  Window* d = FromHandle(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (HWND c : d->children) {
    Window* cw = FromHandle(c);
    if (cw && cw->id == id) return c;
  }
  SetLastError(ERROR_INVALID_PARAMETER);  // ERROR_CONTROL_ID_NOT_FOUND on the platform
  return nullptr;
}

int GetDlgCtrlID(HWND control) {
  Window* w = FromHandle(control);
  return w && !w->IsTopLevel() ? w->id : 0;
}

// A missing control also gives 0; when the message itself can answer 0, only the last error set by
// GetDlgItem hints at the difference.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return 0;
  return SendMessageA(control, message, wParam, lParam);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    // The caller gets an empty string even when the control is missing, as long as the buffer has
    // room for the zero.
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextA(control, text, maxCount));
}

// TRUE says that the control exists, not that it can be checked. The parent gets no BN_CLICKED.
BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) return FALSE;
  SendMessageA(control, BM_SETCHECK, check, 0);
  return TRUE;
}

// A missing control gives 0, which reads the same as BST_UNCHECKED.
UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  return control ? UINT(SendMessageA(control, BM_GETCHECK, 0, 0)) : 0;
}

// Goes by id alone, both ends included, and ignores radio groups and control types. With first 10,
// last 12 and check 11, it checks 11 and unchecks 10 and 12; a check outside the range unchecks
// them all. The result tells whether the range held a control.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  Window* d = FromHandle(dialog);
  if (!d || first > last) return FALSE;
  bool any = false;
  for (HWND c : d->children) {
    Window* cw = FromHandle(c);
    if (!cw || cw->id < first || cw->id > last) continue;
    SendMessageA(c, BM_SETCHECK, cw->id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    any = true;
  }
  return any;
}

// Converts in place with the same rounding that DialogBoxParamA uses for control positions. With
// base units 6 and 13, left 4, top 8, right 40, bottom 16 become 6, 13, 60, 26.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  Window* d = FromHandle(dialog);
  if (!d || d->kind != WindowKind::Dialog || !rect) return FALSE;
  rect->left = MulDiv(rect->left, int(d->baseUnitX), 4);
  rect->right = MulDiv(rect->right, int(d->baseUnitX), 4);
  rect->top = MulDiv(rect->top, int(d->baseUnitY), 8);
  rect->bottom = MulDiv(rect->bottom, int(d->baseUnitY), 8);
  return TRUE;
}

// Measures the application's font and not a dialog's, so the values can differ from those
// MapDialogRect uses. x is in the low word, y in the high word.
LONG GetDialogBaseUnits() {
  EnsureApp();
  double x = 0, y = 0;
  BaseUnits(QApplication::font(), &x, &y);
  return MAKELONG(WORD(x), WORD(y));
}

// ------------------------------------------------------------------------------------------
// Test controls

namespace win32::testing {
namespace {
QWidget* ControlWidget(HWND dialog, int id) {
  Window* cw = FromHandle(GetDlgItem(dialog, id));
  return cw ? cw->control.data() : nullptr;
}
}  // namespace

// Applies to dialogs opened from now on; one that is already in its loop works with its own copy.
void SetDialogAnswerer(DialogAnswerer answerer) { dialogAnswerer = std::move(answerer); }
void ClearDialogAnswerer() { dialogAnswerer = nullptr; }

// Refuses what a user could not do: a disabled combo box or an index outside the list.
// setCurrentIndex alone would not send CBN_SELCHANGE, hence the signal below.
bool PickComboItem(HWND dialog, int id, int index) {
  auto* combo = qobject_cast<QComboBox*>(ControlWidget(dialog, id));
  if (!combo || !combo->isEnabled() || index < 0 || index >= combo->count()) return false;
  combo->setCurrentIndex(index);
  emit combo->activated(index);  // what the list's popup does when the user picks
  return true;
}

// The strings are UTF-8, while CB_GETLBTEXT gives the local 8-bit encoding.
std::vector<std::string> ComboItems(HWND dialog, int id) {
  std::vector<std::string> out;
  auto* combo = qobject_cast<QComboBox*>(ControlWidget(dialog, id));
  if (!combo) return out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
  return out;
}

int ComboSelection(HWND dialog, int id) {
  auto* combo = qobject_cast<QComboBox*>(ControlWidget(dialog, id));
  return combo ? combo->currentIndex() : -1;
}

// The parent handles BN_CLICKED inside click(), so the dialog may already have ended when this
// returns.
bool ClickDialogButton(HWND dialog, int id) {
  auto* button = qobject_cast<QAbstractButton*>(ControlWidget(dialog, id));
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

void PressDialogKey(HWND dialog, UINT virtualKey, UINT modifiers) {
  Window* d = FromHandle(dialog);
  if (!d || !d->client) return;
  if ((modifiers & FALT) && virtualKey >= 'A' && virtualKey <= 'Z') {
    // The mnemonic: a button is clicked, a static text hands the focus to the next control.
    const QChar letter = QChar(char(virtualKey)).toLower();
    for (size_t i = 0; i < d->children.size(); ++i) {
      Window* cw = FromHandle(d->children[i]);
      if (!cw || !cw->control || !cw->control->isEnabled()) continue;
      const QString text = MnemonicText(cw->text).toLower();
      const int amp = text.indexOf('&');
      if (amp < 0 || amp + 1 >= text.size() || text[amp + 1] != letter) continue;
      if (auto* label = qobject_cast<QLabel*>(cw->control.data())) {
        if (label->buddy()) label->buddy()->setFocus(Qt::ShortcutFocusReason);
      } else if (auto* button = qobject_cast<QAbstractButton*>(cw->control.data())) {
        button->setFocus(Qt::ShortcutFocusReason);
        button->click();
      }
      return;
    }
    return;
  }
  QWidget* target = d->frame ? d->frame->focusWidget() : nullptr;
  if (!target || !d->client->isAncestorOf(target)) target = d->client;
  int key = virtualKey == VK_RETURN ? Qt::Key_Return
            : virtualKey == VK_ESCAPE ? Qt::Key_Escape
            : virtualKey == VK_TAB ? ((modifiers & FSHIFT) ? Qt::Key_Backtab : Qt::Key_Tab)
            : virtualKey == VK_SPACE ? Qt::Key_Space
                                     : 0;
  if (!key) return;
  Qt::KeyboardModifiers mods;
  if (modifiers & FSHIFT) mods |= Qt::ShiftModifier;
  if (modifiers & FCONTROL) mods |= Qt::ControlModifier;
  if (modifiers & FALT) mods |= Qt::AltModifier;
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(target, &press);
  if (!FromHandle(dialog)) return;
  QWidget* releaseTarget = d->frame && d->frame->focusWidget() ? d->frame->focusWidget() : target;
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(releaseTarget, &release);
}

bool ControlEnabled(HWND dialog, int id) {
  QWidget* w = ControlWidget(dialog, id);
  return w && w->isEnabled();
}

// Asks the window for its remembered focus widget instead of using hasFocus(), which would be
// false while the window is not active.
bool ControlHasFocus(HWND dialog, int id) {
  QWidget* w = ControlWidget(dialog, id);
  return w && w->window()->focusWidget() == w;
}

std::string ControlText(HWND dialog, int id) {
  Window* cw = FromHandle(GetDlgItem(dialog, id));
  return cw ? cw->text : std::string();
}

// QRect::right() is one less than left plus width, while the right and bottom edges of a RECT lie
// just outside. A control at 10 that is 50 wide therefore ends at 60.
RECT ControlPixelRect(HWND dialog, int id) {
  Window* cw = FromHandle(GetDlgItem(dialog, id));
  if (!cw) return RECT{};
  const QRect r = cw->frameRect;
  return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace win32::testing
