// The one QApplication of the process, made lazily on the first thread that needs it, and the
// safe points where widgets of destroyed windows are deleted.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "window_internal.h"

namespace win32::detail {
bool X11CanOpenDisplay(const char* name);  // keyboard_x11.cpp
namespace {

int appArgc = 1;
char appName[64] = "shadowmap";
char* appArgv[] = {appName, nullptr};
int handlerDepth = 0;
int qtEventsDepth = 0;
std::vector<QPointer<QWidget>>& Retired() {
  static std::vector<QPointer<QWidget>> retired;
  return retired;
}

void ReadProgramName() {
  QFile file("/proc/self/comm");
  if (!file.open(QIODevice::ReadOnly)) return;
  QByteArray name = file.readAll().trimmed();
  if (name.isEmpty()) return;
  name.truncate(int(sizeof(appName)) - 1);
  std::copy(name.begin(), name.end(), appName);
  appName[name.size()] = 0;
}

[[noreturn]] void NoDisplay(const char* what) {
  std::fprintf(stderr, "%s: cannot open display %s\n", appName, what);
  std::fflush(stderr);
  std::_Exit(1);
}

// A program started where there is no display must say so and stop, not run unseen on some
// fallback platform (Qt itself would abort with a page of advice). Whoever wants the
// offscreen platform asks for it with QT_QPA_PLATFORM.
void CheckDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) return;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) {
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
    NoDisplay("(DISPLAY is not set)");
  }
  if (!X11CanOpenDisplay(display.constData())) NoDisplay(display.constData());
}

}  // namespace

void EnsureApp() {
  if (QCoreApplication::instance()) return;
  ReadProgramName();
  CheckDisplay();
  // The program works in pixels, as Win32 programs do: no scaling of logical sizes.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  auto* app = new QApplication(appArgc, appArgv);
  // Closing the last window is the program's business (WM_CLOSE), not Qt's.
  app->setQuitOnLastWindowClosed(false);
}

bool IsOffscreenPlatform() {
  EnsureApp();
  const QString name = QGuiApplication::platformName();
  return name == "offscreen" || name == "minimal";
}

bool IsX11Platform() {
  EnsureApp();
  return QGuiApplication::platformName() == "xcb";
}

void ProcessQtEvents(bool wait) {
  EnsureApp();
  if (!InsideHandler()) DeleteRetiredWidgets();
  ++qtEventsDepth;
  QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
  --qtEventsDepth;
  if (!InsideHandler()) DeleteRetiredWidgets();
}

bool InsideQtEvents() { return qtEventsDepth > 0; }

void WakeEventLoop() {
  if (auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()
                                                                ? QCoreApplication::instance()->thread()
                                                                : nullptr)) {
    dispatcher->wakeUp();
  }
}

void RetireWidget(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  Retired().push_back(widget);
}

void DeleteRetiredWidgets() {
  auto& retired = Retired();
  while (!retired.empty()) {
    std::vector<QPointer<QWidget>> batch;
    batch.swap(retired);
    for (auto& widget : batch) delete widget.data();
  }
}

HandlerScope::HandlerScope() { ++handlerDepth; }
HandlerScope::~HandlerScope() { --handlerDepth; }
bool InsideHandler() { return handlerDepth > 0; }

}  // namespace win32::detail
