// Back buffers shown on X11 windows of our own, one over the client area of each window
// presented into, from shared memory the X server reads (internal to the backend).
#pragma once

#include <epoxy/gl.h>

#include <map>
#include <memory>

#include "d3d9.h"

namespace d3d9::gl {

class WindowPresenters {
 public:
  WindowPresenters();
  WindowPresenters(const WindowPresenters&) = delete;
  WindowPresenters& operator=(const WindowPresenters&) = delete;
  ~WindowPresenters();  // takes every window away

  // Reads the bound read framebuffer's colour buffer (`width` x `height`, rows top first) into
  // the client area of `window`, one pixel for one. False when the window cannot be drawn into
  // this way: no X server (or one that cannot share memory with us), an unknown, hidden or
  // minimised window, a client area of another size than the picture, a visual other than
  // 24-bit true colour.
  bool Present(HWND window, UINT width, UINT height);

  struct Target;

 private:
  void End(HWND window);
  std::map<HWND, std::unique_ptr<Target>> targets_;
};

}  // namespace d3d9::gl
