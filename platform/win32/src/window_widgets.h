// The Qt widgets behind a window: the top-level frame (menu bar + client area) and the client
// area, which shows the window's picture and turns input into messages.
#pragma once

#include <QWidget>

#include "window_internal.h"

namespace win32::detail {

class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(HWND window);
  HWND window;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

class ClientWidget : public QWidget {
 public:
  ClientWidget(HWND window, QWidget* parent);
  HWND window;
  bool selfUpdatePending = false;
  void ShowSurface();  // repaint from the surface without asking the program to paint

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool focusNextPrevChild(bool next) override;
};

// Turns a Qt key event on `window` into WM_(SYS)KEYDOWN/UP posted to it.
void PostKeyMessage(HWND window, const QKeyEvent* event, bool down);

}  // namespace win32::detail
