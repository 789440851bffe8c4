// The one QApplication of the process, made lazily on the first thread that needs it, and the
// safe points where widgets of destroyed windows are deleted.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "window_internal.h"

namespace win32::detail {
bool X11CanOpenDisplay(const char* name);  // keyboard_x11.cpp
void X11CloseProbe();                      // keyboard_x11.cpp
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

bool HaveWaylandPlugin() {
  QStringList dirs = QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts);
  dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath);
  for (const QString& dir : dirs) {
    if (!QDir(dir + "/platforms").entryList({"libqwayland*.so"}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

bool WaylandSocketExists(const QByteArray& name) {
  if (name.startsWith('/')) return QFileInfo::exists(QString::fromLocal8Bit(name));
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime + "/" + name));
}

// Chooses the window system before Qt starts. X (on a Wayland desktop, XWayland) wherever there
// is one, since window positions, the window manager's fullscreen and the server's key map work
// there; Wayland itself where there is no X, or where it is asked for, with X to fall back on.
// A program started where there is no display must say so and stop, not run unseen on some
// fallback platform (Qt itself would abort with a page of advice). Whoever wants the
// offscreen platform asks for it with QT_QPA_PLATFORM.
void ChoosePlatform() {
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray display = qgetenv("DISPLAY");
  QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  if (platform.isEmpty()) {
    if (!display.isEmpty()) platform = "xcb";
    else if (!wayland.isEmpty()) platform = "wayland";
    else NoDisplay("(neither DISPLAY nor WAYLAND_DISPLAY is set)");
    qputenv("QT_QPA_PLATFORM", platform);
  } else if (platform.startsWith("wayland") && !platform.contains(';') && !display.isEmpty()) {
    platform += ";xcb";
    qputenv("QT_QPA_PLATFORM", platform);
  }
  if (platform == "xcb" || platform.startsWith("xcb:")) {
    if (display.isEmpty()) NoDisplay("(DISPLAY is not set)");
    if (!X11CanOpenDisplay(display.constData())) NoDisplay(display.constData());
  } else if (platform.startsWith("wayland") && !platform.contains("xcb")) {
    if (wayland.isEmpty()) wayland = "wayland-0";
    if (!WaylandSocketExists(wayland)) NoDisplay(wayland.constData());
    if (!HaveWaylandPlugin()) NoDisplay((wayland + " (Qt's Wayland platform, qt6-wayland, is not installed)").constData());
  }
}

// SIGTERM, SIGINT and SIGHUP close the program's windows through the message queue, as the
// end of a session does on the platform: the handler only writes to a pipe, and the loop turns
// that into WM_CLOSE. A second signal while the first is being handled takes its default action.
int signalPipe[2] = {-1, -1};
volatile sig_atomic_t closeSignalSeen = 0;
constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnCloseSignal(int sig) {
  if (closeSignalSeen) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  closeSignalSeen = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
  errno = saved;
}

void CloseWindowsOnSignal() {
  unsigned char bytes[16];
  while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
  }
  bool any = false;
  for (Window* w : AllWindows()) {
    if (!w->IsTopLevel() || w->owner || w->destroying) continue;
    PostInternal(w->handle, WM_CLOSE, 0, 0);
    any = true;
  }
  if (!any) PostQuitMessage(0);
}

}  // namespace

void InstallCloseSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] { CloseWindowsOnSignal(); });
  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kCloseSignals) {
    struct sigaction old {};
    // A signal the starter chose to ignore (nohup, a background job's SIGINT) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void EnsureApp() {
  if (QCoreApplication::instance()) return;
  ReadProgramName();
  ChoosePlatform();
  // The program works in device pixels, as a Win32 program that declares itself DPI-aware:
  // no scaling of logical sizes, which would blow its picture up. A scale factor asked for
  // (a HiDPI set-up) makes the fonts Qt sizes in points larger instead, as the system's are.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
    bool ok = false;
    const double factor = qgetenv("QT_SCALE_FACTOR").toDouble(&ok);
    qunsetenv("QT_SCALE_FACTOR");
    if (ok && factor > 0 && qEnvironmentVariableIsEmpty("QT_FONT_DPI")) {
      qputenv("QT_FONT_DPI", QByteArray::number(qRound(96 * factor)));
    }
  }
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  auto* app = new QApplication(appArgc, appArgv);
  X11CloseProbe();  // Qt is connected now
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
