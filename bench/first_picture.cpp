// first_picture: how long the real program takes from exec to the first picture of the scene in
// its window, seen from outside through the X server, and how much memory it holds at its peak.
//
//   first_picture [--program PATH]... [--media DIR] [--runs N] [--device hal|ref|both]
//                 [--settle MS] [--timeout S] [--quiet]
//
// Needs DISPLAY (bench/first_picture.py starts an Xvfb, with or without a window manager, and
// runs this in it). Each run starts the program as a fresh process in the media folder and then
// watches the X server: the time counts from just before the fork to the first time the window
// titled "main" of that process shows the scene, that is its client area read back from the
// screen (shared memory, every millisecond or so) holds both the board's warm colours and the
// overlay's yellow text. The loading text on white and the empty window do not count. After the
// picture the program runs --settle milliseconds more (2000 by default), its peak resident size
// (VmHWM) is read, and it is closed with SIGTERM.
//
// "ref" runs the program where no OpenGL driver can be found (libglvnd is pointed at no EGL
// vendor), which is when it starts on the reference device; "hal" runs it as it is. "both"
// alternates the two from run to run. Two or more --program (say a build of the tree before a
// change and one after) run in turn in every round, in an order that changes from round to
// round. The medians per program and device close the output.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "process_probe.h"

extern char** environ;

namespace {

double Ms(int64_t from, int64_t to) { return double(to - from) / 1e6; }

void SleepUs(long us) {
  timespec ts{us / 1'000'000, (us % 1'000'000) * 1000};
  nanosleep(&ts, nullptr);
}

class Display {
 public:
  bool Open() {
    int screenNumber = 0;
    c_ = xcb_connect(nullptr, &screenNumber);
    if (!c_ || xcb_connection_has_error(c_)) return false;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    screen_ = it.data;
    wmName_ = Atom("WM_NAME");
    netWmName_ = Atom("_NET_WM_NAME");
    netWmPid_ = Atom("_NET_WM_PID");
    utf8_ = Atom("UTF8_STRING");
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c_, &xcb_shm_id);
    if (!shm || !shm->present) return false;
    const size_t bytes = size_t(screen_->width_in_pixels) * screen_->height_in_pixels * 4;
    shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId_ < 0) return false;
    pixels_ = static_cast<const uint8_t*>(shmat(shmId_, nullptr, 0));
    shmctl(shmId_, IPC_RMID, nullptr);
    if (pixels_ == reinterpret_cast<const uint8_t*>(-1)) return false;
    seg_ = xcb_generate_id(c_);
    xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg_, uint32_t(shmId_), 0));
    if (error) {
      free(error);
      return false;
    }
    return screen_->root_depth == 24 || screen_->root_depth == 32;
  }

  ~Display() {
    if (c_) {
      if (seg_) xcb_shm_detach(c_, seg_);
      xcb_disconnect(c_);
    }
    if (pixels_ && pixels_ != reinterpret_cast<const uint8_t*>(-1)) shmdt(pixels_);
  }

  // The viewable window titled "main" that belongs to pid, among the root's children and
  // theirs (a window manager's frames), or 0.
  xcb_window_t FindWindow(pid_t pid) { return Search(screen_->root, pid, 2); }

  // The window's client area on the screen, without the menu bar's rows; false when it is gone.
  bool Geometry(xcb_window_t w, int* x, int* y, int* width, int* height) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (!g) return false;
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr);
    if (!t) {
      free(g);
      return false;
    }
    *x = t->dst_x;
    *y = t->dst_y;
    *width = g->width;
    *height = g->height;
    free(t);
    free(g);
    return true;
  }

  // Whether the part of the screen holds the scene: the board's warm colours and the overlay's
  // yellow, sampled on a grid of every other pixel.
  bool ShowsScene(int x, int y, int width, int height) {
    const int sw = screen_->width_in_pixels, sh = screen_->height_in_pixels;
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(sw, x + width), y1 = std::min(sh, y + height);
    if (x1 - x0 < 16 || y1 - y0 < 16) return false;
    xcb_shm_get_image_reply_t* r =
        xcb_shm_get_image_reply(c_,
                                xcb_shm_get_image(c_, screen_->root, int16_t(x0), int16_t(y0), uint16_t(x1 - x0),
                                                  uint16_t(y1 - y0), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0),
                                nullptr);
    if (!r) return false;
    free(r);
    const int w = x1 - x0;
    long board = 0, yellow = 0;
    for (int j = 0; j < y1 - y0; j += 2) {
      const uint8_t* row = pixels_ + size_t(j) * size_t(w) * 4;
      for (int i = 0; i < w; i += 2) {
        const int b = row[i * 4], g = row[i * 4 + 1], red = row[i * 4 + 2];
        if (red > b + 25 && red > 60) ++board;
        if (red > 200 && g > 200 && b < 90) ++yellow;
      }
    }
    return board > 2000 && yellow > 40;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  std::string Text(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 64), nullptr);
    std::string s;
    if (r) s.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
    free(r);
    return s;
  }

  bool Ours(xcb_window_t w, pid_t pid) {
    if (Text(w, netWmName_, utf8_) != "main" && Text(w, wmName_, XCB_ATOM_STRING) != "main") return false;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, netWmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    bool match = true;
    if (r && xcb_get_property_value_length(r) == 4)
      match = *static_cast<const uint32_t*>(xcb_get_property_value(r)) == uint32_t(pid);
    free(r);
    if (!match) return false;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable;
  }

  xcb_window_t Search(xcb_window_t parent, pid_t pid, int depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr);
    if (!tree) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    xcb_window_t found = 0;
    for (int i = n - 1; i >= 0 && !found; --i)
      if (Ours(children[i], pid)) found = children[i];
    for (int i = n - 1; i >= 0 && !found && depth > 1; --i) found = Search(children[i], pid, depth - 1);
    free(tree);
    return found;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t wmName_ = 0, netWmName_ = 0, netWmPid_ = 0, utf8_ = 0;
  int shmId_ = -1;
  const uint8_t* pixels_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
};

struct Run {
  bool ok = false;
  double windowMs = 0, pictureMs = 0, peakMb = 0;
};

Run OneRun(Display& display, const std::string& program, const std::string& media, bool ref, int settleMs, int timeoutS,
           const std::string& logPath) {
  Run run;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("__EGL_VENDOR_LIBRARY_FILENAMES=", 0) == 0) continue;
    env.push_back(v);
  }
  if (ref) env.push_back("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/no-egl-vendor.json");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};

  const int64_t start = MonotonicNs();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
      close(log);
    }
    if (chdir(media.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp.data());
    std::fprintf(stderr, "first_picture: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }

  const int64_t deadline = start + int64_t(timeoutS) * 1'000'000'000;
  xcb_window_t window = 0;
  int64_t windowAt = 0, pictureAt = 0;
  int status = 0;
  bool exited = false;
  while (MonotonicNs() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (!window) {
      window = display.FindWindow(pid);
      if (window) windowAt = MonotonicNs();
    }
    int x, y, w, h;
    if (window && display.Geometry(window, &x, &y, &w, &h) && display.ShowsScene(x, y, w, h)) {
      pictureAt = MonotonicNs();
      break;
    }
    SleepUs(window ? 500 : 1000);
  }
  if (pictureAt) {
    SleepUs(long(settleMs) * 1000);
    const long hwm = StatusKb(pid, "VmHWM");
    run.ok = hwm > 0;
    run.windowMs = Ms(start, windowAt);
    run.pictureMs = Ms(start, pictureAt);
    run.peakMb = double(hwm) / 1024.0;
  }
  if (!exited) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && !exited; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid)
        exited = true;
      else
        SleepUs(10'000);
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double LoadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> programs;
  std::string media = SHADOWMAP_SOURCE_DIR "/media";
  std::string device = "both";
  int runs = 5, settleMs = 2000, timeoutS = 30;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc)
      programs.push_back(argv[++i]);
    else if (arg == "--media" && i + 1 < argc)
      media = argv[++i];
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--device" && i + 1 < argc)
      device = argv[++i];
    else if (arg == "--settle" && i + 1 < argc)
      settleMs = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--timeout" && i + 1 < argc)
      timeoutS = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--quiet")
      quiet = true;
    else {
      std::fprintf(stderr,
                   "usage: first_picture [--program PATH] [--media DIR] [--runs N] [--device hal|ref|both] "
                   "[--settle MS] [--timeout S] [--quiet]\n");
      return 2;
    }
  }
  if (programs.empty()) programs.push_back(SHADOWMAP_BINARY_DIR "/app/shadowmap");
  for (std::string& program : programs) {
    char cwd[4096];
    if (program[0] != '/' && getcwd(cwd, sizeof cwd)) program = std::string(cwd) + "/" + program;
  }
  if (device != "hal" && device != "ref" && device != "both") {
    std::fprintf(stderr, "first_picture: --device takes hal, ref or both\n");
    return 2;
  }
  Display display;
  if (!display.Open()) {
    std::fprintf(stderr, "first_picture: cannot open the X display with shared memory (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  char logTemplate[] = "/tmp/first_picture.XXXXXX";
  const int logFd = mkstemp(logTemplate);
  if (logFd < 0) return 1;
  close(logFd);
  const std::string logPath = logTemplate;

  // One kind of run: a program on a device.
  struct Kind {
    size_t program;
    bool ref;
  };
  std::vector<Kind> kinds;
  for (size_t p = 0; p < programs.size(); ++p) {
    if (device != "ref") kinds.push_back({p, false});
    if (device != "hal") kinds.push_back({p, true});
  }
  std::vector<std::vector<double>> window(kinds.size()), picture(kinds.size()), peak(kinds.size());
  double loadMin = 1e9, loadMax = -1;
  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    for (size_t k = 0; k < kinds.size(); ++k) {
      // Alternate the order from round to round, so neither device always follows the other.
      const size_t kind =
          (r % 2 ? kinds.size() - 1 - (k + size_t(r / 2)) % kinds.size() : (k + size_t(r / 2)) % kinds.size());
      const bool ref = kinds[kind].ref;
      const double load = LoadAverage();
      loadMin = std::min(loadMin, load);
      loadMax = std::max(loadMax, load);
      const std::string& program = programs[kinds[kind].program];
      const Run run = OneRun(display, program, media, ref, settleMs, timeoutS, logPath);
      const std::string label =
          programs.size() > 1 ? program + " " + (ref ? "REF" : "HAL") : std::string(ref ? "REF" : "HAL");
      const char* name = label.c_str();
      if (!run.ok) {
        ++failures;
        std::fprintf(stderr, "first_picture: run %d on %s showed no scene within %d s; its output:\n", r + 1, name,
                     timeoutS);
        if (FILE* f = std::fopen(logPath.c_str(), "r")) {
          char buf[512];
          for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) std::fwrite(buf, 1, n, stderr);
          std::fclose(f);
        }
        continue;
      }
      window[kind].push_back(run.windowMs);
      picture[kind].push_back(run.pictureMs);
      peak[kind].push_back(run.peakMb);
      if (!quiet)
        std::printf(
            "run %d %s: window shown %.1f ms, first scene picture %.1f ms after exec; peak memory %.1f MB "
            "(load %.2f)\n",
            r + 1, name, run.windowMs, run.pictureMs, run.peakMb, load);
    }
  }
  unlink(logPath.c_str());
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (picture[k].empty()) continue;
    const std::string label = programs.size() > 1 ? programs[kinds[k].program] + " " : std::string();
    std::printf(
        "%s%s: first scene picture median %.1f ms of %zu runs (min %.1f, max %.1f); window shown median "
        "%.1f ms; peak memory median %.1f MB (max %.1f)\n",
        label.c_str(), kinds[k].ref ? "REF" : "HAL", Median(picture[k]), picture[k].size(),
        *std::min_element(picture[k].begin(), picture[k].end()),
        *std::max_element(picture[k].begin(), picture[k].end()), Median(window[k]), Median(peak[k]),
        *std::max_element(peak[k].begin(), peak[k].end()));
  }
  std::printf("one-minute load average during the runs: %.2f to %.2f\n", loadMin, loadMax);
  return failures ? 1 : 0;
}
