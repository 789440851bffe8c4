// The shared EGL context (internal).
#pragma once

#include <epoxy/egl.h>

#include "d3d9/gl/gl.h"

struct xcb_connection_t;

namespace d3d9::gl {

// True once the context exists and works (made on first call).
bool ContextReady();
// Makes the context current on this thread; false when there is none.
bool MakeCurrent();

// The context's X server when the windows are X11 windows (xcb null otherwise): window
// surfaces are made on `display`; `idle` is the surface the context is current on otherwise.
struct WindowDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface idle = EGL_NO_SURFACE;
  xcb_connection_t* xcb = nullptr;
  int screen = 0;
};
WindowDisplay WindowSystem();

}  // namespace d3d9::gl
