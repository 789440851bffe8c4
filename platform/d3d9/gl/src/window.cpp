// The back buffer straight into the window: an X11 child window of our own covers the client
// area (it selects no input, so clicks and keys reach the program's window as before), and the
// back buffer is read into shared memory that the X server copies into it (MIT-SHM), two
// buffers used in turn. The runtime never sees the pixels, Qt never paints them. The host's own
// picture of the client area stays underneath, shown again when the presenter ends.
#include "window.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "win32/host.h"

namespace d3d9::gl {

namespace {

// One shared-memory image the X server reads from.
struct Shared {
  int id = -1;
  void* bits = nullptr;
  xcb_shm_seg_t segment = 0;
  size_t size = 0;
  bool pending = false;  // a put from it may still be running on the server
  xcb_get_input_focus_cookie_t done{};  // answered once the server is past that put
};

}  // namespace

struct WindowPresenters::Target {
  unsigned long parent = 0;
  xcb_window_t child = 0;
  xcb_gcontext_t gc = 0;
  uint8_t depth = 0;
  int x = 0, y = 0;
  UINT width = 0, height = 0;
  Shared images[2];
  int next = 0;
};

namespace {

// The process's own connection to the X server the windows are on, made at the first present
// (Qt's connection is Qt's: its event thread reads it).
struct Display {
  xcb_connection_t* c = nullptr;
  bool usable = false;  // connected, and the server shares memory with clients
};
std::mutex g_mutex;

Display& Connection() {
  static Display d;
  static bool tried = false;
  if (!tried) {
    tried = true;
    d.c = xcb_connect(nullptr, nullptr);
    if (d.c && !xcb_connection_has_error(d.c)) {
      const xcb_query_extension_reply_t* shm = xcb_get_extension_data(d.c, &xcb_shm_id);
      if (shm && shm->present) {
        xcb_shm_query_version_reply_t* v = xcb_shm_query_version_reply(d.c, xcb_shm_query_version(d.c), nullptr);
        d.usable = v != nullptr;
        std::free(v);
      }
    }
  }
  if (d.usable && xcb_connection_has_error(d.c)) d.usable = false;  // the server went away
  return d;
}

// Errors of requests on a window that went away meanwhile arrive as events; nobody reads the
// connection otherwise, so they are dropped here.
void DrainEvents(xcb_connection_t* c) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
}

void Wait(xcb_connection_t* c, Shared& s) {
  if (!s.pending) return;
  std::free(xcb_get_input_focus_reply(c, s.done, nullptr));
  s.pending = false;
}

void Free(xcb_connection_t* c, Shared& s) {
  Wait(c, s);
  if (s.segment) xcb_shm_detach(c, s.segment);
  if (s.bits) shmdt(s.bits);
  s = Shared{};
}

// A segment of `size` bytes the server has attached (read only); false when it cannot.
bool Allocate(xcb_connection_t* c, size_t size, Shared* s) {
  s->id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (s->id < 0) return false;
  s->bits = shmat(s->id, nullptr, 0);
  if (s->bits == reinterpret_cast<void*>(-1)) {
    s->bits = nullptr;
    shmctl(s->id, IPC_RMID, nullptr);
    return false;
  }
  s->size = size;
  s->segment = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, s->segment, uint32_t(s->id), 1));
  shmctl(s->id, IPC_RMID, nullptr);  // freed once both sides let go
  if (error) {
    std::free(error);
    s->segment = 0;
    Free(c, *s);
    return false;
  }
  return true;
}

void Destroy(xcb_connection_t* c, WindowPresenters::Target& t) {
  for (Shared& s : t.images) Free(c, s);
  if (t.gc) xcb_free_gc(c, t.gc);
  if (t.child) xcb_destroy_window(c, t.child);
  xcb_flush(c);
  DrainEvents(c);
  t = WindowPresenters::Target{};
}

// True when pixels of `depth` on this server are 32-bit words 0x00RRGGBB in memory order
// (a 24-bit true-colour visual, least significant byte first): what GL_BGRA reads.
bool TakesBgrx(xcb_connection_t* c, xcb_visualid_t visual, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool words = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) words = f.data->bits_per_pixel == 32;
  if (!words) return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual)
          return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
                 v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
  return false;
}

// A child window of `parent`'s visual over the area; false (and nothing made) when the parent
// is gone or its pixels are not what the back buffer is read as.
bool Make(xcb_connection_t* c, const win32::host::NativeArea& a, WindowPresenters::Target* t) {
  const xcb_window_t parent = xcb_window_t(a.parent);
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), nullptr);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), nullptr);
  const bool known = attrs && geometry;
  const xcb_visualid_t visual = attrs ? attrs->visual : 0;
  const uint8_t depth = geometry ? geometry->depth : 0;
  std::free(attrs);
  std::free(geometry);
  DrainEvents(c);
  if (!known || !TakesBgrx(c, visual, depth)) return false;
  t->parent = a.parent;
  t->depth = depth;
  t->child = xcb_generate_id(c);
  // No background: the server never clears it, so resizing does not flash. Its contents are
  // kept while other windows cover it, where the server can.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST, XCB_BACKING_STORE_WHEN_MAPPED};
  xcb_create_window(c, depth, t->child, parent, int16_t(a.x), int16_t(a.y), uint16_t(a.width), uint16_t(a.height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_BACKING_STORE,
                    values);
  t->gc = xcb_generate_id(c);
  const uint32_t noExposures = 0;
  xcb_create_gc(c, t->gc, t->child, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  xcb_map_window(c, t->child);
  xcb_flush(c);
  t->x = a.x, t->y = a.y, t->width = a.width, t->height = a.height;
  return true;
}

// The child window's pixels as 0xAARRGGBB (what the screen shows there).
bool ReadWindow(xcb_window_t window, std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Display& d = Connection();
  if (!d.usable) return false;
  xcb_connection_t* c = d.c;
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!g) {
    DrainEvents(c);
    return false;
  }
  const UINT w = g->width, h = g->height;
  std::free(g);
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
  DrainEvents(c);
  if (!image) return false;
  const bool ok = size_t(xcb_get_image_data_length(image)) >= size_t(w) * h * 4;
  if (ok) {
    if (pixels) {
      pixels->resize(size_t(w) * h);
      std::memcpy(pixels->data(), xcb_get_image_data(image), size_t(w) * h * 4);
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
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Display& d = Connection();
    if (d.c) Destroy(d.c, *it->second);
  }
  targets_.erase(it);
}

bool WindowPresenters::Present(HWND window, UINT width, UINT height) {
  if (!win32::host::UsesX11Windows()) return false;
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
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      Display& d = Connection();
      if (!d.usable || !Make(d.c, area, made.get())) return false;
    }
    t = made.get();
    targets_[window] = std::move(made);
    const xcb_window_t child = t->child;
    win32::host::SetNativeClient(
        window,
        [child](std::vector<uint32_t>* pixels, UINT* w, UINT* h) { return ReadWindow(child, pixels, w, h); },
        [this, window] { End(window); });
  }

  std::lock_guard<std::mutex> lock(g_mutex);
  Display& d = Connection();
  if (!d.usable) return false;
  xcb_connection_t* c = d.c;
  if (t->x != area.x || t->y != area.y || t->width != area.width || t->height != area.height) {
    const uint32_t values[] = {uint32_t(area.x), uint32_t(area.y), area.width, area.height};
    xcb_configure_window(c, t->child,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    t->x = area.x, t->y = area.y, t->width = area.width, t->height = area.height;
  }

  const size_t bytes = size_t(width) * height * 4;
  Shared& s = t->images[t->next];
  if (s.size != bytes) {
    Free(c, s);
    if (!Allocate(c, bytes, &s)) return false;
  }
  Wait(c, s);  // the server is done with the picture before last
  // Memory rows top first are GL rows bottom first, and X rows top first: read as they are.
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_BYTE, s.bits);
  if (glGetError() != GL_NO_ERROR) return false;
  xcb_shm_put_image(c, t->child, t->gc, uint16_t(width), uint16_t(height), 0, 0, uint16_t(width), uint16_t(height), 0,
                    0, t->depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, s.segment, 0);
  s.done = xcb_get_input_focus(c);
  s.pending = true;
  xcb_flush(c);
  DrainEvents(c);
  t->next ^= 1;
  return true;
}

}  // namespace d3d9::gl
