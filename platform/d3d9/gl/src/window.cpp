// The back buffer straight into the window: an X11 child window of our own covers the client
// area (it selects no input, so clicks and keys reach the program's window as before), and a
// window surface on it receives the back buffer by a framebuffer blit. The host's own picture of
// the client area stays underneath, shown again when the presenter ends.
#include "window.h"

#include <epoxy/egl.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "context.h"
#include "win32/host.h"

namespace d3d9::gl {

struct WindowPresenters::Target {
  unsigned long parent = 0;
  xcb_window_t child = 0;
  EGLSurface surface = EGL_NO_SURFACE;
  int x = 0, y = 0;
  UINT width = 0, height = 0;
  bool mapped = false;
};

namespace {

// Errors of requests on a window that went away meanwhile arrive as events; nobody reads the
// connection otherwise, so they are dropped here.
void DrainEvents(xcb_connection_t* c) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
}

EGLConfig ConfigForVisual(EGLDisplay display, xcb_visualid_t visual) {
  const EGLint attribs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                            EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(display, attribs, nullptr, 0, &count) || count < 1) return nullptr;
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  if (!eglChooseConfig(display, attribs, configs.data(), count, &count)) return nullptr;
  for (EGLint i = 0; i < count; ++i) {
    EGLint id = 0;
    if (eglGetConfigAttrib(display, configs[size_t(i)], EGL_NATIVE_VISUAL_ID, &id) && xcb_visualid_t(id) == visual)
      return configs[size_t(i)];
  }
  return nullptr;
}

void Destroy(const WindowDisplay& ws, WindowPresenters::Target& t) {
  if (t.surface != EGL_NO_SURFACE) {
    if (eglGetCurrentSurface(EGL_DRAW) == t.surface) eglMakeCurrent(ws.display, ws.idle, ws.idle, ws.context);
    eglDestroySurface(ws.display, t.surface);
  }
  if (t.child) xcb_destroy_window(ws.xcb, t.child);
  xcb_flush(ws.xcb);
  DrainEvents(ws.xcb);
  t = WindowPresenters::Target{};
}

// A child window of `parent`'s visual over the area, with a window surface; false (and nothing
// made) when the parent is gone or no configuration draws into its visual.
bool Make(const WindowDisplay& ws, const win32::host::NativeArea& a, WindowPresenters::Target* t) {
  xcb_connection_t* c = ws.xcb;
  const xcb_window_t parent = xcb_window_t(a.parent);
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), nullptr);
  if (!attrs) return false;
  const xcb_visualid_t visual = attrs->visual;
  std::free(attrs);
  EGLConfig config = ConfigForVisual(ws.display, visual);
  if (!config) return false;
  t->parent = a.parent;
  t->child = xcb_generate_id(c);
  // No background: the server never clears it, so resizing does not flash. Its contents are
  // kept while other windows cover it, where the server can.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST, XCB_BACKING_STORE_WHEN_MAPPED};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, t->child, parent, int16_t(a.x), int16_t(a.y), uint16_t(a.width),
                    uint16_t(a.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_BACKING_STORE, values);
  xcb_map_window(c, t->child);
  xcb_flush(c);
  t->x = a.x, t->y = a.y, t->width = a.width, t->height = a.height, t->mapped = true;
  xcb_window_t id = t->child;
  t->surface = eglCreatePlatformWindowSurfaceEXT(ws.display, config, &id, nullptr);
  if (t->surface == EGL_NO_SURFACE) {
    Destroy(ws, *t);
    return false;
  }
  return true;
}

// The child window's pixels as 0xAARRGGBB (what the screen shows there).
bool ReadWindow(xcb_window_t window, std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
  const WindowDisplay ws = WindowSystem();
  if (!ws.xcb) return false;
  xcb_connection_t* c = ws.xcb;
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!g) return false;
  const UINT w = g->width, h = g->height;
  const uint8_t depth = g->depth;
  std::free(g);
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
  DrainEvents(c);
  if (!image) return false;
  const int length = xcb_get_image_data_length(image);
  const bool ok = (depth == 24 || depth == 32) && size_t(length) >= size_t(w) * h * 4;
  if (ok) {
    if (pixels) {
      pixels->resize(size_t(w) * h);
      const uint8_t* data = xcb_get_image_data(image);
      std::memcpy(pixels->data(), data, size_t(w) * h * 4);
      for (uint32_t& p : *pixels) p |= 0xff000000u;
    }
    if (width) *width = w;
    if (height) *height = h;
  }
  std::free(image);
  return ok;
}

}  // namespace

WindowPresenters::WindowPresenters() = default;

WindowPresenters::~WindowPresenters() {
  std::vector<HWND> windows;
  for (const auto& [window, target] : targets_) windows.push_back(window);
  for (HWND window : windows) win32::host::EndNativeClient(window);  // calls End
  targets_.clear();
}

void WindowPresenters::End(HWND window) {
  auto it = targets_.find(window);
  if (it == targets_.end()) return;
  const WindowDisplay ws = WindowSystem();
  if (ws.xcb) Destroy(ws, *it->second);
  targets_.erase(it);
}

bool WindowPresenters::Present(HWND window, UINT width, UINT height) {
  const WindowDisplay ws = WindowSystem();
  if (!ws.xcb) return false;
  win32::host::NativeArea area;
  if (!win32::host::NativeClientArea(window, &area) || !area.shown) return false;
  // A picture that would be scaled, or leave part of the area as it was, is the host's to show.
  if (area.width != width || area.height != height) return false;

  auto it = targets_.find(window);
  Target* t = it == targets_.end() ? nullptr : it->second.get();
  if (t && t->parent != area.parent) {  // the frame got a new X window: the old child went with it
    win32::host::EndNativeClient(window);  // calls End
    t = nullptr;
  }
  if (!t) {
    auto made = std::make_unique<Target>();
    if (!Make(ws, area, made.get())) return false;
    t = made.get();
    targets_[window] = std::move(made);
    const xcb_window_t child = t->child;
    win32::host::SetNativeClient(
        window,
        [child](std::vector<uint32_t>* pixels, UINT* w, UINT* h) { return ReadWindow(child, pixels, w, h); },
        [this, window] { End(window); });
    if (eglMakeCurrent(ws.display, t->surface, t->surface, ws.context)) eglSwapInterval(ws.display, 0);
  } else if (t->x != area.x || t->y != area.y || t->width != area.width || t->height != area.height) {
    const uint32_t values[] = {uint32_t(area.x), uint32_t(area.y), area.width, area.height};
    xcb_configure_window(ws.xcb, t->child,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(ws.xcb);
    t->x = area.x, t->y = area.y, t->width = area.width, t->height = area.height;
  }

  if (eglGetCurrentSurface(EGL_DRAW) != t->surface &&
      !eglMakeCurrent(ws.display, t->surface, t->surface, ws.context))
    return false;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The context began without a surface, which left the default framebuffer drawing nowhere.
  glDrawBuffer(GL_BACK);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Memory rows top first are GL rows bottom first; the window's top row is GL's last.
  const GLint w = GLint(width), h = GLint(height);
  glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  const bool shown = eglSwapBuffers(ws.display, t->surface) == EGL_TRUE;
  eglMakeCurrent(ws.display, ws.idle, ws.idle, ws.context);
  DrainEvents(ws.xcb);
  return shown;
}

}  // namespace d3d9::gl
