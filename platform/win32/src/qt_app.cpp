// The one QApplication of the process, made lazily on the first thread that needs it, and the
// safe points where widgets of destroyed windows are deleted.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFile>

#include <cstdlib>
#include <vector>

#include "window_internal.h"

namespace win32::detail {
namespace {

int appArgc = 1;
char appName[64] = "shadowmap";
char* appArgv[] = {appName, nullptr};
int handlerDepth = 0;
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

}  // namespace

void EnsureApp() {
  if (QCoreApplication::instance()) return;
  // Without any display Qt would abort; the offscreen platform keeps the program working.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // The program works in pixels, as Win32 programs do: no scaling of logical sizes.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  ReadProgramName();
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
  QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
  if (!InsideHandler()) DeleteRetiredWidgets();
}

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
