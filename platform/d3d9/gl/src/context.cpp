// The process's one EGL context: OpenGL 3.3 core, surfaceless where the driver allows it (no
// X server needed), otherwise on a 1x1 pbuffer. Every HAL device draws through it.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "context.h"

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif

namespace d3d9::gl {
namespace {

struct Egl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  Limits limits;
  bool tried = false;
  std::thread warmer;
};

Egl& State() {
  static Egl egl;
  return egl;
}

bool g_failForTesting = false;

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)); p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

EGLDisplay OpenDisplay() {
  const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(clientExt, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) {
      EGLint major, minor;
      if (eglInitialize(d, &major, &minor)) return d;
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d == EGL_NO_DISPLAY) return d;
  EGLint major, minor;
  if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
  return d;
}

std::mutex g_mutex;

const EGLint kContextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};

// The first compile on a context costs Mesa about ten milliseconds of set-up beyond the
// shader itself. The context is idle from the moment it exists until the first device is made
// (the program builds its window and loads its media in between), so a worker borrows it for
// two small compiles; MakeCurrent, the way every use of the context begins, waits for it.
void WarmCompiler(EGLDisplay display, EGLSurface surface, EGLContext context) {
  if (!eglBindAPI(EGL_OPENGL_API)) return;  // the API is chosen per thread
  if (!eglMakeCurrent(display, surface, surface, context)) return;
  const char* sources[2] = {
      "#version 330 core\nin vec4 p;\nout vec2 t;\nvoid main() { t = p.zw; gl_Position = p; }\n",
      "#version 330 core\nuniform sampler2D s;\nin vec2 t;\nout vec4 c;\n"
      "void main() { c = texture(s, t) * pow(t.x, 2.0); }\n"};
  const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  GLuint program = glCreateProgram();
  for (int i = 0; i < 2; ++i) {
    GLuint shader = glCreateShader(kinds[i]);
    glShaderSource(shader, 1, &sources[i], nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  glDeleteProgram(program);
  glFinish();
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Takes the context back from the worker (called with g_mutex held).
void JoinWarmerLocked(Egl& e) {
  if (e.warmer.joinable()) e.warmer.join();
}

// At exit the worker must not outlive the driver's own exit handlers, which were registered
// earlier (while the display was opened) and so run after this one.
void JoinWarmer() {
  std::lock_guard<std::mutex> lock(g_mutex);
  JoinWarmerLocked(State());
}

void Create(Egl& e) {
  e.display = OpenDisplay();
  if (e.display == EGL_NO_DISPLAY) return;
  if (!eglBindAPI(EGL_OPENGL_API)) return;
  const char* ext = eglQueryString(e.display, EGL_EXTENSIONS);
  const bool surfaceless = HasExtension(ext, "EGL_KHR_surfaceless_context");
  const EGLint configAttribs[] = {EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
                                  EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config;
  EGLint count = 0;
  if (!eglChooseConfig(e.display, configAttribs, &config, 1, &count) || count < 1) return;
  e.context = eglCreateContext(e.display, config, EGL_NO_CONTEXT, kContextAttribs);
  if (e.context == EGL_NO_CONTEXT) return;
  if (!surfaceless) {
    const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    e.surface = eglCreatePbufferSurface(e.display, config, pbuffer);
    if (e.surface == EGL_NO_SURFACE) return;
  }
  if (!eglMakeCurrent(e.display, e.surface, e.surface, e.context)) return;
  if (epoxy_gl_version() < 33) return;

  Limits& l = e.limits;
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  l.renderer = renderer ? renderer : "OpenGL";
  GLint v = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
  l.maxTextureSize = UINT(v);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &v);
  l.maxRenderbufferSize = UINT(v);
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &v);
  l.maxDrawBuffers = UINT(v);
  glGetIntegerv(GL_MAX_SAMPLES, &v);
  l.maxSamples = UINT(v);
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &v);
  l.max3DTextureSize = UINT(v);
  l.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  l.mirrorOnce = epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge");
  if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
      epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic")) {
    GLfloat a = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &a);
    l.maxAnisotropy = a;
  }
  l.available = glGetError() == GL_NO_ERROR && l.maxTextureSize >= 2048;
  if (l.available) {
    std::atexit(JoinWarmer);
    if (eglMakeCurrent(e.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) {
      try {
        e.warmer = std::thread(WarmCompiler, e.display, e.surface, e.context);
      } catch (...) {
        // No thread: the first compile pays for the set-up, as it would anyway.
      }
    }
  }
}

}  // namespace

bool ContextReady() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_failForTesting) return false;
  Egl& e = State();
  if (!e.tried) {
    e.tried = true;
    Create(e);
  }
  return e.limits.available;
}

bool MakeCurrent() {
  if (!ContextReady()) return false;
  Egl& e = State();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    JoinWarmerLocked(e);
  }
  if (eglGetCurrentContext() == e.context) return true;
  return eglMakeCurrent(e.display, e.surface, e.surface, e.context) == EGL_TRUE;
}

const Limits& QueryLimits() {
  static const Limits none;
  if (!ContextReady()) return none;
  return State().limits;
}

void FailContextForTesting(bool fail) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failForTesting = fail;
}

}  // namespace d3d9::gl
