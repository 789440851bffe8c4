// Back buffers shown through EGL window surfaces on X11 windows of our own, one over the client
// area of each window presented into (internal to the backend).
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

  // Blits the bound read framebuffer's first colour attachment (`width` x `height`, rows top
  // first) into the client area of `window`, one pixel for one, and shows it. False when the
  // window cannot be drawn into this way: no X server display, an unknown, hidden or minimised
  // window, a client area of another size than the picture, no matching configuration. Leaves
  // the context current on its idle surface.
  bool Present(HWND window, UINT width, UINT height);

  struct Target;

 private:
  void End(HWND window);
  std::map<HWND, std::unique_ptr<Target>> targets_;
};

}  // namespace d3d9::gl
