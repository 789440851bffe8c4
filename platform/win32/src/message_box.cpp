// MessageBoxA: a real Qt message box, shown without exec() and driven by our own nested loop,
// so that the thread's messages keep flowing while it is up.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <memory>
#include <mutex>

#include "win32/testing_window.h"
#include "window_internal.h"
#include "window_widgets.h"

namespace win32::detail {
// dialog.cpp: while it lives, the modal window and its owner are brought back when the window
// manager minimises them.
std::unique_ptr<QObject> KeepShownWhileModal(QWidget* modal, HWND owner);

namespace {
// Turns the type flags into Qt buttons with platform ids, shows the box and runs message turns
// until a click, a close, an answerer or a quit settles the result. The signal handlers write into
// a local variable that the loop tests after each turn. The owner's top-level window is disabled
// meanwhile and enabled again before the box is retired. Calls that pass validation are recorded,
// and an installed answerer can reply in place of the user.
testing::MessageBoxAnswerer answerer;
std::vector<testing::MessageBoxRecord> records;

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int id;
};

// The order of the list matters, because the default-button flag is an index into it. When valid
// comes back false the list is empty and must not be used.
std::vector<ButtonSpec> ButtonsFor(UINT type, bool* valid) {
  *valid = true;
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {{QMessageBox::Ok, IDOK}};
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_CANCELTRYCONTINUE:
      // Qt has no standard "try again" or "continue" button, so Retry and Ignore stand in, while
      // the ids remain the platform's.
      return {{QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Retry, IDTRYAGAIN}, {QMessageBox::Ignore, IDCONTINUE}};
    default: *valid = false; return {};
  }
}

}  // namespace
}  // namespace win32::detail

namespace win32::testing {
void SetMessageBoxAnswerer(MessageBoxAnswerer a) { detail::answerer = std::move(a); }
// A button of 0 counts as "no answer yet", so the box would stay up.
void AnswerMessageBoxesWith(int button) {
  detail::answerer = [button](const MessageBoxRecord&, int) { return button; };
}
void ClearMessageBoxAnswerer() { detail::answerer = nullptr; }
std::vector<MessageBoxRecord> MessageBoxRecords() { return detail::records; }
void ClearMessageBoxRecords() { detail::records.clear(); }
}  // namespace win32::testing

using namespace win32::detail;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  bool valid = false;
  auto buttons = ButtonsFor(type, &valid);
  // Checked before anything is recorded or shown, so a rejected call leaves no trace but the error
  // code.
  if (!valid || (owner && !FromHandle(owner))) {
    SetLastError(valid ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  EnsureApp();
  win32::testing::MessageBoxRecord record{owner, text ? text : "", caption ? caption : "Error", type};
  records.push_back(record);

  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case MB_ICONASTERISK: icon = QMessageBox::Information; break;
    default: break;
  }
  Window* ownerWindow = owner ? TopLevelOf(FromHandle(owner)) : nullptr;
  auto* box = new QMessageBox(icon, QString::fromLocal8Bit(record.caption.c_str()),
                              QString::fromLocal8Bit(record.text.c_str()), QMessageBox::NoButton,
                              ownerWindow ? ownerWindow->frame.data() : nullptr);
  // Otherwise Qt would guess the format and could render text that looks like markup.
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::ApplicationModal);
  int result = 0;
  // MB_DEFBUTTON3 is 0x200, giving index 2; a box with two buttons clamps it to 1, the second
  // button.
  const size_t defaultIndex = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  for (size_t i = 0; i < buttons.size(); ++i) {
    QPushButton* button = box->addButton(buttons[i].button);
    const int id = buttons[i].id;
    QObject::connect(button, &QAbstractButton::clicked, [&result, id] { result = id; });
    if (i == defaultIndex) box->setDefaultButton(button);
  }
  // Esc and the close box: Cancel where there is one, else the single OK.
  int escapeId = 0;
  for (const auto& b : buttons) {
    if (b.id == IDCANCEL) escapeId = IDCANCEL;
  }
  // Yes/No and Abort/Retry/Ignore keep 0 here, so closing them without a click gives no result.
  if (!escapeId && buttons.size() == 1) escapeId = buttons[0].id;
  // This fires after a click too. It never replaces a result, while the click handler always
  // assigns, so the button's id stands whichever runs first.
  QObject::connect(box, &QMessageBox::finished, [&result, escapeId](int) {
    if (!result && escapeId) result = escapeId;
  });
  HWND ownerHandle = ownerWindow ? ownerWindow->handle : nullptr;
  // An owner that was already disabled, perhaps by an outer modal loop, must stay so afterwards.
  const bool reenable = ownerHandle && IsWindowEnabled(ownerHandle);
  if (reenable) EnableWindow(ownerHandle, FALSE);
  auto keepShown = KeepShownWhileModal(box, ownerHandle);
  box->show();

  // A copy, so that changing the answerer from a handler does not affect a box already up.
  auto localAnswerer = answerer;
  int turn = 0;
  bool quit = false;
  while (!result) {
    // With an answerer the turn must not block, as the answerer has to be asked again; the short
    // sleep below keeps that polling from spinning.
    if (!RunModalTurn(!localAnswerer)) {
      quit = true;
      break;
    }
    if (localAnswerer && !result) {
      int answer = localAnswerer(record, turn++);
      if (answer) result = answer;
      else QThread::msleep(1);
    }
  }
  keepShown.reset();
  // The owner may have been destroyed during the loop. It is enabled while the box is still
  // visible, so that it can take activation when the box hides.
  if (reenable && FromHandle(ownerHandle)) EnableWindow(ownerHandle, TRUE);
  // The handlers refer to this function's local result, and the box outlives the call, so they
  // must be cut off before returning.
  for (QAbstractButton* button : box->buttons()) button->disconnect();
  box->disconnect();
  // Only hidden now; deletion waits until ProcessQtEvents runs outside any handler.
  RetireWidget(box);
  if (quit && !result) result = escapeId ? escapeId : IDOK;
  return result;
}
