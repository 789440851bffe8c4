// The HAL backend: the runtime's draw and clear snapshots replayed with OpenGL.
//
// Memory stays the runtime's. Each surface or texture the device touches has a GL texture
// mirroring it, found by the address of its pixels (stable until Released); per level we
// remember which side is newer:
// the runtime's copy after Written (uploaded before the next use), or the GL copy after a draw
// or clear (downloaded on Read). Rows are stored in memory order, so GL row y is Direct3D row
// y; the vertex stages flip clip-space y (and the face winding with it) and move geometry by
// half a pixel, because Direct3D 9 puts pixel centres at integer coordinates.
#include <epoxy/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "context.h"
#include "d3d9/gl/gl.h"
#include "d3d9/src/plane.h"
#include "formats.h"
#include "glsl.h"
#include "window.h"

#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
// Fallback tokens for GL headers that lack them. Having the name does not mean the driver accepts
// it: Sampler sets anisotropy only when limits_.maxAnisotropy is above 1, and Address uses the
// mirror-clamp mode only when limits_.mirrorOnce says so.
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif
#ifndef GL_MIRROR_CLAMP_TO_EDGE
#define GL_MIRROR_CLAMP_TO_EDGE 0x8743
#endif

namespace d3d9::gl {
namespace {

// The value is 0x8876086C, which Direct3D 9 calls D3DERR_INVALIDCALL.
constexpr HRESULT kInvalidCall = MAKE_HRESULT(1, 0x876, 2156);
// Pixel samplers take texture units from 0 and vertex samplers from this unit up, so vertex
// sampler 2 reads unit 18. FindProgram writes these numbers into each new program and BindTextures
// binds by them; the two must stay in step.
constexpr UINT kVertexSamplerUnit = 16;

// Float render states arrive as raw bits in a DWORD, so 0x3F800000 comes back as 1.0. The copy
// avoids reading the DWORD through a float pointer, which the language does not allow.
float AsFloat(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// Works in a local and stores it last, so `out` may be the same matrix as `a` or `b`. Direct3D
// multiplies row vectors from the left, so world, then view, then projection is written as world *
// view * projection.
void MatMul(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  *out = r;
}

// --- textures mirrored from the runtime's memory -----------------------------------------

struct Tex {
  GLuint name = 0;
  GLuint samplesName = 0;  // the multisampled surface drawn into; `name` holds its resolve
  UINT samples = 0;
  GLenum target = GL_TEXTURE_2D;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  GlFormat gl;
  UINT width = 0, height = 0, depth = 1, levels = 1, faces = 1;
  bool volume = false;
  std::vector<ref::SurfaceView> views;  // [face * levels + level]
  // One flag per slot for which side is ahead. Create starts with cpuNewer set everywhere, Written
  // sets it again and clears gpuNewer, and Upload clears it; MarkDrawn sets gpuNewer and Download
  // clears it.
  std::vector<char> cpuNewer, gpuNewer;
  std::vector<char> alphaStale;  // opaque formats: alpha came from memory, not yet set to one
  uint64_t lastUse = 0;
};

// Each mip level halves the size and rounds down, but never below one texel: a width of 5 gives 5,
// 2, 1, 1.
UINT LevelSize(UINT size, UINT level) { return std::max(1u, size >> level); }

// The object behind the opaque handle the runtime holds: made by CreateShaderImpl, read by the
// draws, freed by DestroyShader. An entry in `objects` may hold 0, which records that this variant
// failed to compile and must not be tried again on each draw.
struct Shader {
  Translated t;
  // Compiled forms: the first the generic one made at creation; then one per (flat colours,
  // the pixel stages the draw's state turns off), see PixelVariant.
  std::vector<std::pair<unsigned, GLuint>> objects;
};

// A linked pair of shader objects. An id of 0 is kept in programs_ to remember a pair that did not
// link.
struct Program {
  GLuint id = 0;
  GLuint vs = 0, ps = 0;
  std::map<std::string, GLint> loc;
  // Missing uniforms are cached too, as -1. A caller can therefore set every uniform it knows
  // without asking whether this program uses it, because GL ignores writes to location -1.
  GLint Loc(const char* name) {
    auto it = loc.find(name);
    if (it != loc.end()) return it->second;
    GLint l = glGetUniformLocation(id, name);
    loc.emplace(name, l);
    return l;
  }
};

GLenum CompareFunc(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}

// The names cross over. Direct3D's INCRSAT and DECRSAT stop at the ends of the range, which GL
// calls plain INCR and DECR; Direct3D's INCR and DECR wrap around, which GL calls INCR_WRAP and
// DECR_WRAP.
GLenum StencilOp(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

// A value that is not listed, zero included, acts as a factor of one. The two BOTH modes are
// handled by BlendPair and must not reach this table, which would turn them into one as well.
GLenum BlendFactor(DWORD f) {
  switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

// BOTHSRCALPHA / BOTHINVSRCALPHA set both factors from the source one.
void BlendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d) {
  if (src == D3DBLEND_BOTHSRCALPHA) {
    *s = GL_SRC_ALPHA, *d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    *s = GL_ONE_MINUS_SRC_ALPHA, *d = GL_SRC_ALPHA;
  } else {
    *s = BlendFactor(src), *d = BlendFactor(dst);
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// Without the mirror-clamp mode, mirror-once falls back to a repeated mirror. Both give the same
// texel for coordinates from -1 to 1; further out the fallback goes on repeating where the other
// holds the edge.
GLenum Address(DWORD a, bool mirrorOnce) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return mirrorOnce ? GL_MIRROR_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

// `size` is what glVertexAttribPointer takes, so it is either a component count or the token
// GL_BGRA. That token is far larger than 4, so a test for "four or more components" also covers
// packed colours. `bytes` is the element's size in memory, used for bounds checks and upload
// ranges.
struct Attrib {
  GLint size;
  GLenum type;
  GLboolean normalized;
  UINT bytes;
};

// Returns false for a type it does not know, on which the draw is refused. D3DCOLOR lies in memory
// as blue, green, red, alpha; GL_BGRA puts the channels back in order, and GL accepts that token
// only for normalized data.
bool AttribFormat(BYTE t, Attrib* a) {
  switch (t) {
    case D3DDECLTYPE_FLOAT1: *a = {1, GL_FLOAT, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_FLOAT2: *a = {2, GL_FLOAT, GL_FALSE, 8}; return true;
    case D3DDECLTYPE_FLOAT3: *a = {3, GL_FLOAT, GL_FALSE, 12}; return true;
    case D3DDECLTYPE_FLOAT4: *a = {4, GL_FLOAT, GL_FALSE, 16}; return true;
    case D3DDECLTYPE_D3DCOLOR: *a = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_UBYTE4: *a = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_SHORT2: *a = {2, GL_SHORT, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_SHORT4: *a = {4, GL_SHORT, GL_FALSE, 8}; return true;
    case D3DDECLTYPE_UBYTE4N: *a = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_SHORT2N: *a = {2, GL_SHORT, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_SHORT4N: *a = {4, GL_SHORT, GL_TRUE, 8}; return true;
    case D3DDECLTYPE_USHORT2N: *a = {2, GL_UNSIGNED_SHORT, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_USHORT4N: *a = {4, GL_UNSIGNED_SHORT, GL_TRUE, 8}; return true;
    case D3DDECLTYPE_UDEC3: *a = {3, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_DEC3N: *a = {3, GL_INT_2_10_10_10_REV, GL_TRUE, 4}; return true;
    case D3DDECLTYPE_FLOAT16_2: *a = {2, GL_HALF_FLOAT, GL_FALSE, 4}; return true;
    case D3DDECLTYPE_FLOAT16_4: *a = {4, GL_HALF_FLOAT, GL_FALSE, 8}; return true;
    default: return false;
  }
}

// DrawImpl has already refused types outside the Direct3D range, so the default case here is the
// triangle fan.
GLenum PrimitiveMode(D3DPRIMITIVETYPE t) {
  switch (t) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    default: return GL_TRIANGLE_FAN;
  }
}

// Vertices (or indices) a draw of `prims` primitives consumes: ten triangles take 30 as a list but
// 12 as a strip or fan, where each one after the first adds a single vertex.
UINT VertexCountFor(D3DPRIMITIVETYPE type, UINT prims) {
  switch (type) {
    case D3DPT_POINTLIST: return prims;
    case D3DPT_LINELIST: return prims * 2;
    case D3DPT_LINESTRIP: return prims + 1;
    case D3DPT_TRIANGLELIST: return prims * 3;
    default: return prims + 2;
  }
}

// `*out` is written only on success. A shader that fails is deleted here, so the caller has
// nothing to clean up.
bool CompileShader(GLenum kind, const std::string& text, GLuint* out) {
  GLuint s = glCreateShader(kind);
  const char* src = text.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
#ifdef D3D9_GL_DEBUG
    char log[4096];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "%s\n%s\n", log, text.c_str());
#endif
    glDeleteShader(s);
    return false;
  }
  *out = s;
  return true;
}

// A program that runs `fragment` over the whole target: one triangle covering it, made from the
// vertex number alone (no vertex attributes). 0 when it does not compile.
GLuint FullTargetProgram(const char* fragment) {
  // Vertex numbers 0, 1 and 2 give p = (0,0), (2,0) and (0,2), hence the clip positions (-1,-1),
  // (3,-1) and (-1,3). That triangle contains the whole clip square, with no diagonal seam as two
  // triangles would have.
  static const char* const kVertex =
      "#version 330 core\nvoid main() {\n"
      "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
      "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n}\n";
  GLuint vs = 0, fs = 0;
  if (!CompileShader(GL_VERTEX_SHADER, kVertex, &vs) || !CompileShader(GL_FRAGMENT_SHADER, fragment, &fs)) {
    // When only the fragment shader failed, the vertex shader already exists and has to be
    // deleted; when the vertex shader failed, the fragment shader was never compiled.
    if (vs) glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // Attached shaders are only marked for deletion here. GL keeps them until the program itself is
  // deleted, so the caller owns just the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  return program;
}

// Pixel stages that the draw's state turns off, compiled out of its pixel shader: llvmpipe runs
// a uniform branch per pixel at the cost of both sides, so a shader with fog, alpha test, sRGB
// and sprite coordinates behind uniforms costs about twice one without.
enum PixelVariantBits : unsigned {
  // A set bit means the stage is left out, so variant 0 is the shader with everything in it.
  // Prologue turns each bit into a define; StageObject shifts them up by one to make room for the
  // flat-shading bit.
  kNoFog = 1, kNoAlphaTest = 2, kNoSrgbRead = 4, kNoSrgbWrite = 8, kNoSprite = 16,
};

// Goes in front of the shader text, because #version has to come first in a GLSL source. COLQ
// expands to the `flat` qualifier or to nothing. FindProgram hands the same `flat` to the vertex
// and the pixel stage so that both declare colours alike.
std::string Prologue(bool flat, unsigned variant = 0) {
  std::string s = std::string("#version 330 core\n#define COLQ ") + (flat ? "flat" : "") + "\n";
  if (variant & kNoFog) s += "#define D3D_NO_FOG\n";
  if (variant & kNoAlphaTest) s += "#define D3D_NO_ATEST\n";
  if (variant & kNoSrgbRead) s += "#define D3D_NO_SRGB\n";
  if (variant & kNoSrgbWrite) s += "#define D3D_NO_SRGBW\n";
  if (variant & kNoSprite) s += "#define D3D_NO_SPRITE\n";
  return s;
}

// The same conditions SetUniforms gives the shader.
unsigned PixelVariant(const ref::DrawCall& call, const Translated* ps) {
  // If a condition here says a stage is off while the uniforms say it is on, the stage is silently
  // missing from the picture, so a change to fog, alpha test, sRGB or sprites has to be made in
  // both places.
  const DWORD* rs = call.renderStates;
  unsigned v = 0;
  if (!(rs[D3DRS_FOGENABLE] && !(ps && ps->major >= 3))) v |= kNoFog;
  if (!rs[D3DRS_ALPHATESTENABLE]) v |= kNoAlphaTest;
  bool srgb = false;
  // One sampler with sRGB reading is enough to keep the stage in, and samplers the shader does not
  // use count too. Keeping a stage without need costs speed only, since its uniform still turns it
  // off.
  for (UINT i = 0; i < ref::kMaxSamplers; ++i) srgb = srgb || call.samplerStates[i][D3DSAMP_SRGBTEXTURE];
  if (!srgb) v |= kNoSrgbRead;
  if (!rs[D3DRS_SRGBWRITEENABLE]) v |= kNoSrgbWrite;
  if (!(rs[D3DRS_POINTSPRITEENABLE] && call.primitiveType == D3DPT_POINTLIST)) v |= kNoSprite;
  return v;
}

// Runs one GL context for the runtime; the methods that issue GL work make it current first. A
// draw goes through BindTargets, FindProgram, ApplyRasterStates, SetUniforms and BindTextures,
// then sets up vertices, draws, and ends with MarkDrawn. The order matters: BindTargets brings
// mirrors up to date and sets the target facts (depthBits_, hasStencil_, opaqueTargets_) that the
// raster states depend on, and uniforms need their program in use. Helpers leave fbo_ bound again,
// but may change masks, scissor and tests.
class GlBackend final : public Backend {
 public:
  // Expects a current context, which MakeGlBackend sees to. A core profile draws nothing without a
  // vertex array object, so one is made and shared by all draws.
  GlBackend() {
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenFramebuffers(1, &fbo_);
    glGenBuffers(ref::kMaxStreams, vbo_);
    glGenBuffers(1, &ibo_);
    glGenSamplers(ref::kMaxSamplers + ref::kMaxVertexSamplers, samplers_);
    // Direct3D takes a flat-shaded primitive's colour from its first vertex, while GL's default is
    // the last one.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Sprite coordinates start at the top row, which is GL's first (lowest) row here.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    // Transfers pass exact row lengths, so rows must not be padded further. With GL's default
    // alignment of 4, a 16-bit surface three texels wide with a pitch of 6 would be stepped
    // through 8 bytes at a time.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    limits_ = QueryLimits();
  }

  ~GlBackend() override {
    // GL names can be deleted only with their context current; without it the members are released
    // and no GL call is made. Shaders from CreateShader are not touched here, since the runtime
    // holds them and returns them through DestroyShader.
    if (!MakeCurrent()) return;
    for (auto& [key, p] : programs_) glDeleteProgram(p.id);
    for (auto& [key, s] : fixedShaders_) glDeleteShader(s);
    for (auto& [key, t] : textures_) {
      glDeleteTextures(1, &t->name);
      if (t->samplesName) glDeleteTextures(1, &t->samplesName);
    }
    glDeleteVertexArrays(1, &vao_);
    glDeleteFramebuffers(1, &fbo_);
    // The two framebuffers are made together, so a nonzero first name stands for both. The same
    // test guards their creation wherever they are first needed.
    if (resolveFbo_[0]) glDeleteFramebuffers(2, resolveFbo_);
    if (copyProgram_) glDeleteProgram(copyProgram_);
    if (stencilProgram_) glDeleteProgram(stencilProgram_);
    if (stencilSource_) glDeleteTextures(1, &stencilSource_);
    glDeleteBuffers(ref::kMaxStreams, vbo_);
    glDeleteBuffers(1, &ibo_);
    for (auto& [data, r] : resident_) glDeleteBuffers(1, &r.name);
    glDeleteSamplers(ref::kMaxSamplers + ref::kMaxVertexSamplers, samplers_);
  }

  // --- shaders ---------------------------------------------------------------------------

  HRESULT CreateShader(ref::ShaderKind kind, const DWORD* bytecode, std::vector<DWORD>* code,
                       void** program) override {
    try {
      return CreateShaderImpl(kind, bytecode, code, program);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT CreateShaderImpl(ref::ShaderKind kind, const DWORD* bytecode, std::vector<DWORD>* code,
                           void** program) {
    if (!bytecode || !code || !program) return kInvalidCall;
    shader::Program parsed;
    if (!shader::Parse(bytecode, SIZE_MAX, &parsed)) return kInvalidCall;
    // The stage written in the bytecode must be the one the caller asked for, or a vertex shader
    // could end up in the pixel slot.
    if (parsed.pixel != (kind == ref::ShaderKind::Pixel)) return kInvalidCall;
    // Owned by this function until everything has succeeded, so every early return frees it. Only
    // then are the outputs written and the pointer released to the caller, who gives it back
    // through DestroyShader.
    auto s = std::make_unique<Shader>();
    std::string error;
    if (!Translate(parsed, &s->t, &error)) return kInvalidCall;
    if (!MakeCurrent()) return kInvalidCall;
    // Compile now so that a shader the driver rejects fails at creation, not at draw.
    const GLenum stage = parsed.pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER;
    GLuint generic = 0;
    if (!CompileShader(stage, Prologue(false) + s->t.source, &generic)) return kInvalidCall;
    // Key 0 means smooth colours and no stage removed. StageObject computes the same key for a
    // smooth-shaded vertex shader, so such a draw finds this object and compiles nothing.
    s->objects.push_back({0u, generic});
    *code = parsed.tokens;
    *program = s.release();
    return D3D_OK;
  }

  void DestroyShader(void* program) override {
    auto* s = static_cast<Shader*>(program);
    if (!s) return;
    if (MakeCurrent()) {
      for (const auto& [variant, o] : s->objects) {
        if (!o) continue;
        // Linked programs that use the object go first. programs_ is keyed by shader names, and GL
        // may hand a deleted name to a new shader, which would then find a program linked from the
        // old one.
        for (auto it = programs_.begin(); it != programs_.end();) {
          if (it->second.vs == o || it->second.ps == o) {
            glDeleteProgram(it->second.id);
            it = programs_.erase(it);
          } else {
            ++it;
          }
        }
        glDeleteShader(o);
      }
    }
    delete s;
  }

  // --- resources -------------------------------------------------------------------------

  void Written(Plane& plane) override {
    auto it = planes_.find(plane.bits);
    // A plane without a mirror needs no note: when one is made for it, every level starts out as
    // newer in memory and gets uploaded.
    if (it == planes_.end()) return;
    Tex* t = it->second.first;
    const UINT slot = it->second.second;
    const ref::SurfaceView& v = t->views[slot];
    // The same address with another format, size or pitch means the mirror describes memory that
    // no longer looks like that. It is thrown away and the next use builds a fresh one.
    if (v.format != plane.format || v.width != plane.width || v.height != plane.height || v.pitch != plane.pitch) {
      Drop(t);
      return;
    }
    // The memory copy now wins for the whole level, and whatever GL drew there since the last
    // download is given up. A caller that changes only part of a plane has to Read it beforehand.
    t->cpuNewer[slot] = 1;
    t->gpuNewer[slot] = 0;
  }

  void Multisampled(Plane& plane, UINT samples) override {
    // The count is limited to what the driver offers, with 1 as the least. Surface treats anything
    // below 2 as single-sampled, so on a driver without multisampling the plane simply gets an
    // ordinary texture.
    samples_[plane.bits] = std::min(samples, std::max(limits_.maxSamples, 1u));
    auto it = planes_.find(plane.bits);
    // An existing mirror is not converted: it is dropped, and Surface builds the next one with the
    // new sample count.
    if (it != planes_.end() && MakeCurrent()) Drop(it->second.first);
  }

  void Released(Plane& plane) override {
    // Both maps go by address, and freed memory can come back as a different surface. Entries left
    // behind would give the newcomer an old sample count or an old texture.
    samples_.erase(plane.bits);
    auto it = planes_.find(plane.bits);
    if (it == planes_.end() || !MakeCurrent()) return;
    Drop(it->second.first);
  }

  void Read(Plane& plane) override {
    auto it = planes_.find(plane.bits);
    if (it == planes_.end()) return;
    Tex* t = it->second.first;
    const UINT slot = it->second.second;
    const ref::SurfaceView& v = t->views[slot];
    if (v.format != plane.format || v.width != plane.width || v.height != plane.height || v.pitch != plane.pitch) {
      Drop(t);
      return;
    }
    // The context is made current only when there is something to fetch, so reading a plane that
    // is already up to date costs one map lookup.
    if (!t->gpuNewer[slot] || !MakeCurrent()) return;
    Download(*t, slot);
  }

  // --- present ---------------------------------------------------------------------------

  bool PresentToWindow(Plane& plane, HWND window) override {
    GlFormat f;
    if (!LookupFormat(plane.format, &f) || f.depth || f.compressed || !MakeCurrent()) return false;
    UINT slot = 0;
    Tex* t = Surface(plane.View(), false, &slot);
    // Only level 0 of a plain 2D texture can be attached below, so a plane that belongs to a cube
    // map or a mip chain is turned down.
    if (!t || t->faces != 1 || t->levels != 1) return false;
    // The samples are averaged into `name`, the texture attached next. gpuNewer stays set, because
    // memory still lacks the picture and a later Read has to fetch it.
    if (t->samplesName && t->gpuNewer[slot]) Resolve(*t);
    if (!resolveFbo_[0]) glGenFramebuffers(2, resolveFbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const bool shown = presenters_.Present(window, plane.width, plane.height);
    // Bound again rather than assumed, so that the detach does not depend on which framebuffer the
    // presenter left bound. Detaching matters because GL keeps a deleted texture's storage alive
    // while a framebuffer still refers to it.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    return shown;
  }

  // --- clear -----------------------------------------------------------------------------

  void Clear(const ref::ClearCall& call) override {
    try {
      ClearImpl(call);
    } catch (...) {
    }
  }

  void ClearImpl(const ref::ClearCall& call) {
    if (!MakeCurrent()) return;
    ++clock_;
    const D3DVIEWPORT9& vp = call.viewport;
    // The area starts as the viewport and is cut down by the scissor rectangle: a viewport
    // spanning x 100 to 300 with a scissor of 150 to 400 leaves 150 to 300. The right and bottom
    // edges are exclusive.
    LONG x0 = LONG(vp.X), y0 = LONG(vp.Y), x1 = LONG(vp.X + vp.Width), y1 = LONG(vp.Y + vp.Height);
    if (call.scissorEnable) {
      x0 = std::max(x0, call.scissorRect.left), y0 = std::max(y0, call.scissorRect.top);
      x1 = std::min(x1, call.scissorRect.right), y1 = std::min(y1, call.scissorRect.bottom);
    }
    const bool color = (call.flags & D3DCLEAR_TARGET) && call.renderTargets[0].bits;
    const bool depth = (call.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && call.depthStencil.bits;
    if (!color && !depth) return;
    GlFormat dsf;
    const bool hasDs = call.depthStencil.bits && LookupFormat(call.depthStencil.format, &dsf) && dsf.depth;
    // A clear of whole surfaces replaces them: nothing to upload first.
    auto covers = [&](const ref::SurfaceView& s) {
      // A list of rectangles is never taken for a full cover, even if its rectangles together
      // would fill the surface.
      if (call.rects && call.rectCount) return false;
      return x0 <= 0 && y0 <= 0 && x1 >= LONG(s.width) && y1 >= LONG(s.height);
    };
    // Skipping the upload is right only when every bit of the surface gets replaced. Clearing just
    // the depth of a format that also holds stencil has to upload first, or the stencil values in
    // memory would be lost.
    const bool wholeDepth = depth && covers(call.depthStencil) && (call.flags & D3DCLEAR_ZBUFFER) &&
                            ((call.flags & D3DCLEAR_STENCIL) || !dsf.stencil);
    ref::SurfaceView rts[ref::kMaxRenderTargets];
    if (color)
      for (UINT i = 0; i < ref::kMaxRenderTargets; ++i) rts[i] = call.renderTargets[i];
    // The discard flag speaks for the first target only; BindTargets ignores it for the others,
    // which may be larger and are therefore uploaded as usual.
    if (!BindTargets(color ? rts : nullptr, color && covers(call.renderTargets[0]),
                     depth && hasDs ? &call.depthStencil : nullptr, wholeDepth, color ? 4u : 0u))
      return;
    // GL clears obey the colour, depth and stencil write masks and the scissor box, all of which a
    // previous draw may have narrowed. They are opened here, and the next draw sets its own.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    GLbitfield mask = 0;
    float c[4] = {};
    bool eachTarget = false;  // targets of opaque and other formats, cleared one by one
    if (color) {
      c[0] = float((call.color >> 16) & 0xFF) / 255.0f;
      c[1] = float((call.color >> 8) & 0xFF) / 255.0f;
      c[2] = float(call.color & 0xFF) / 255.0f;
      c[3] = float(call.color >> 24) / 255.0f;
      // Targets of an opaque format keep alpha at one.
      if (opaqueTargets_ && c[3] != 1.0f) {
        // When all bound targets are opaque, one clear with alpha one serves them all. With a
        // mixture each target gets its own: for colour 0x80FF0000 an X8R8G8B8 target is cleared to
        // alpha 1 and an A8R8G8B8 target beside it to 128/255. Depth and stencil still go through
        // glClear in the loop below.
        if (opaqueTargets_ == colorTargets_) c[3] = 1.0f;
        else eachTarget = true;
      }
      glClearColor(c[0], c[1], c[2], c[3]);
      if (!eachTarget) mask |= GL_COLOR_BUFFER_BIT;
    }
    if (hasDs && (call.flags & D3DCLEAR_ZBUFFER)) {
      glClearDepth(std::clamp(call.z, 0.0f, 1.0f));
      mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (hasDs && dsf.stencil && (call.flags & D3DCLEAR_STENCIL)) {
      glClearStencil(GLint(call.stencil & 0xFF));
      mask |= GL_STENCIL_BUFFER_BIT;
    }
    // Without rectangles the loop runs once, over the viewport area itself.
    const UINT areas = (call.rects && call.rectCount) ? call.rectCount : 1;
    for (UINT i = 0; i < areas; ++i) {
      LONG a0 = x0, b0 = y0, a1 = x1, b1 = y1;
      if (call.rects && call.rectCount) {
        const D3DRECT& r = call.rects[i];
        a0 = std::max(a0, r.x1), b0 = std::max(b0, r.y1), a1 = std::min(a1, r.x2), b1 = std::min(b1, r.y2);
      }
      // Rectangles that miss the area are skipped rather than passed on. A negative size makes
      // glScissor fail and keep the previous box, and the clear would then land on the wrong
      // pixels.
      if (a0 >= a1 || b0 >= b1) continue;
      glScissor(a0, b0, a1 - a0, b1 - b0);
      for (UINT b = 0; eachTarget && b < ref::kMaxRenderTargets; ++b) {
        if (!(colorTargets_ & (1u << b))) continue;
        const GLfloat v[4] = {c[0], c[1], c[2], (opaqueTargets_ & (1u << b)) ? 1.0f : c[3]};
        glClearBufferfv(GL_COLOR, GLint(b), v);
      }
      if (mask) glClear(mask);
    }
    // The depth surface is marked only if a depth or stencil bit really went into the mask. A
    // stencil clear on a format without stencil changes nothing and leaves memory's copy the valid
    // one.
    MarkDrawn(color ? rts : nullptr, hasDs && mask & (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT)
                                          ? &call.depthStencil : nullptr);
  }

  // --- draw ------------------------------------------------------------------------------

  HRESULT Draw(const ref::DrawCall& call) override {
    // Nothing may escape through the runtime: a failed allocation is out of memory.
    try {
      return DrawImpl(call);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT DrawImpl(const ref::DrawCall& call) {
    if (!call.renderTargets[0].bits) return kInvalidCall;
    if (call.indexed && call.indexSize != 2 && call.indexSize != 4) return kInvalidCall;
    if (call.primitiveType < D3DPT_POINTLIST || call.primitiveType > D3DPT_TRIANGLEFAN) return kInvalidCall;
    // An empty draw succeeds before any GL work, so it neither uploads nor marks the targets as
    // changed.
    if (call.primitiveCount == 0) return D3D_OK;
    if (!MakeCurrent()) return kInvalidCall;
    ++clock_;
    const DWORD* rs = call.renderStates;
    const Shader* vs = reinterpret_cast<const Shader*>(call.vertexShader);
    const Shader* ps = reinterpret_cast<const Shader*>(call.pixelShader);
    // The handles are Shader objects from CreateShader, and each one knows its stage; a pixel
    // shader in the vertex slot, or the reverse, is refused.
    if ((vs && vs->t.pixel) || (ps && !ps->t.pixel)) return kInvalidCall;

    // Vertex layout.
    D3DVERTEXELEMENT9 fvfDecl[MAXD3DDECLLENGTH + 1];
    const D3DVERTEXELEMENT9* decl = call.declaration;
    UINT declCount = call.declarationCount;
    // A vertex format code is first expanded into an element list, so the loop below has only one
    // kind of layout to understand.
    if (!decl) {
      declCount = ref::DeclarationFromFvf(call.fvf, fvfDecl);
      decl = fvfDecl;
    }
    struct Element {
      UINT stream, offset, location;
      Attrib a;
    };
    Element elements[MAXD3DDECLLENGTH];
    UINT elementCount = 0;
    // Filled in two steps: this loop notes what the vertices contain, and FindProgram adds the
    // lighting, fog and texture settings. Both parts end up in the key of the generated vertex
    // shader.
    FixedVertexState fv;
    for (UINT i = 0; i < declCount && i < MAXD3DDECLLENGTH; ++i) {
      const D3DVERTEXELEMENT9& e = decl[i];
      // Stream 0xFF is Direct3D's end marker for a declaration.
      if (e.Stream == 0xFF || e.Type == D3DDECLTYPE_UNUSED) break;
      Attrib a;
      if (e.Stream >= ref::kMaxStreams || !AttribFormat(e.Type, &a)) return kInvalidCall;
      if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) fv.pretransformed = true;
      // -1 means that nothing reads the element. Such an element is left out of the list, so its
      // stream is neither bounds-checked nor uploaded on its account.
      int loc = -1;
      if (vs) {
        // A vertex shader names its inputs by usage and index, not by position in the vertex. The
        // register that matches, such as v3 for texture coordinate 0, becomes the GL attribute
        // location.
        for (int r = 0; r < 16; ++r)
          if ((vs->t.inputMask & (1u << r)) && vs->t.inputUsage[r] == e.Usage && vs->t.inputIndex[r] == e.UsageIndex)
            loc = r;
      } else {
        // The generated shader has fixed locations: 0 position, 1 normal, 2 and 3 the colours, 4
        // point size, 5 to 12 the texture coordinates. The defaults for missing inputs further
        // down count on 2 and 3 being the colours.
        switch (e.Usage) {
          case D3DDECLUSAGE_POSITION:
          case D3DDECLUSAGE_POSITIONT: loc = e.UsageIndex == 0 ? 0 : -1; break;
          case D3DDECLUSAGE_NORMAL: loc = e.UsageIndex == 0 ? 1 : -1; fv.hasNormal |= loc >= 0; break;
          case D3DDECLUSAGE_COLOR:
            loc = e.UsageIndex < 2 ? 2 + e.UsageIndex : -1;
            if (loc == 2) fv.hasC0 = true;
            if (loc == 3) fv.hasC1 = true;
            break;
          case D3DDECLUSAGE_PSIZE: loc = 4; fv.hasPSize = true; break;
          case D3DDECLUSAGE_TEXCOORD:
            loc = e.UsageIndex < 8 ? 5 + e.UsageIndex : -1;
            if (loc >= 0) {
              // The component count goes into the shader key, because the generated text depends
              // on how many coordinates the vertex supplies. Types not listed count as four.
              int dims = 4;
              switch (e.Type) {
                case D3DDECLTYPE_FLOAT1: dims = 1; break;
                case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N:
                case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_FLOAT16_2: dims = 2; break;
                case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N: dims = 3; break;
                default: break;
              }
              fv.texDims[e.UsageIndex] = dims;
            }
            break;
          default: break;
        }
      }
      if (loc < 0) continue;
      elements[elementCount++] = {e.Stream, e.Offset, UINT(loc), a};
    }
    // With a vertex shader bound, positions go through the shader whatever the declaration calls
    // them, so the pretransformed path stays off.
    if (vs) fv.pretransformed = false;
    if (!vs) {
      bool hasPos = false;
      for (UINT i = 0; i < elementCount; ++i) hasPos |= elements[i].location == 0;
      if (!hasPos) return kInvalidCall;
    }

    // Which vertices the draw reads.
    UINT count = VertexCountFor(call.primitiveType, call.primitiveCount);
    // The first and last vertex number used, both inclusive. They are 64-bit and signed because
    // the base vertex may be negative and is added to a 32-bit index.
    long long vmin = 0, vmax = -1;
    const BYTE* ib = nullptr;
    bool scanned = false;  // refs_ holds the draw's vertex numbers
    // Bound before Keep is called below: the element buffer binding is part of the vertex array
    // object, so it would otherwise be stored in whichever one was bound.
    glBindVertexArray(vao_);
    Resident* indexCopy = nullptr;
    if (call.indexed) {
      if (!call.indices) return kInvalidCall;
      // A draw that runs off the end of the index buffer is shortened to the indices that exist. A
      // 100-byte buffer of 16-bit indices holds 50; starting at 40, a draw of 12 is cut to 10, and
      // GL then ignores a last incomplete primitive.
      const size_t available = call.indexBufferSize / call.indexSize;
      const size_t have = call.startIndex < available ? available - call.startIndex : 0;
      if (count > have) count = UINT(have);
      if (count == 0) return D3D_OK;
      ib = static_cast<const BYTE*>(call.indices) + size_t(call.startIndex) * call.indexSize;
      // A kept index buffer knows the range of the indices it has seen drawn.
      indexCopy = call.indexVersion ? Keep(GL_ELEMENT_ARRAY_BUFFER, call.indices, call.indexBufferSize, call.indexVersion)
                                    : nullptr;
      const IndexRange* known = nullptr;
      if (indexCopy)
        for (const IndexRange& r : indexCopy->ranges)
          if (r.start == call.startIndex && r.count == count) known = &r;
      // The bounds were found by an earlier draw of the same range, so the indices need not be
      // read again. Keep empties the list when the buffer's version changes, so a stored range
      // describes the present contents.
      if (known) {
        vmin = (long long)call.baseVertexIndex + known->low;
        vmax = (long long)call.baseVertexIndex + known->high;
      } else {
        refs_.resize(count);
        DWORD low = ~DWORD(0), high = 0;
        for (UINT i = 0; i < count; ++i) {
          const DWORD index = ref::ReadIndex(ib, call.indexSize, i);
          refs_[i] = (long long)call.baseVertexIndex + index;
          low = std::min(low, index), high = std::max(high, index);
        }
        scanned = true;
        vmin = (long long)call.baseVertexIndex + low;
        vmax = (long long)call.baseVertexIndex + high;
        // The list is searched from end to end on every indexed draw, so its length is capped.
        // Once it is full, further ranges still draw correctly but are scanned each time.
        if (indexCopy && indexCopy->ranges.size() < kKeptRanges)
          indexCopy->ranges.push_back({call.startIndex, count, low, high});
      }
    } else {
      // The subtraction cannot wrap, because the sum is 64-bit and count is at least 1 here.
      vmin = call.startVertex;
      vmax = (long long)call.startVertex + count - 1;
    }
    // Vertices each stream holds: a primitive that reads past one is not drawn.
    long long limit = LLONG_MAX;
    for (UINT i = 0; i < elementCount; ++i) {
      const ref::StreamView& s = call.streams[elements[i].stream];
      if (!s.data) continue;  // unset: a constant zero attribute
      // Counts the vertices whose element lies wholly inside the stream. With 100 bytes, offset 0,
      // a 4-byte element at 12 and a stride of 24, need is 16 and n is (100 - 16) / 24 + 1 = 4.
      // The last vertex counts even if the rest of its stride is missing.
      const unsigned long long need = (unsigned long long)s.offset + elements[i].offset + elements[i].a.bytes;
      long long n = 0;
      // A stream too short for even one element allows no vertex at all. Stride 0 serves every
      // vertex from the same bytes, so it sets no limit.
      if (s.size >= need) n = s.stride ? (long long)((s.size - need) / s.stride) + 1 : LLONG_MAX;
      limit = std::min(limit, n);
    }
    bool allValid = vmin >= 0 && vmax < limit;
    if (!call.indexed && !allValid) {
      // Consecutive vertices: the primitives that fit are a prefix of the draw.
      if (vmin >= limit) return D3D_OK;
      // With a start at vertex 10, a count of 12 and 20 vertices present, 10 are available; a
      // triangle list keeps 9 of them, three whole triangles, and a strip keeps all 10.
      const UINT avail = UINT(std::min<long long>(limit - vmin, count));
      switch (call.primitiveType) {
        case D3DPT_POINTLIST: count = avail; break;
        case D3DPT_LINELIST: count = avail & ~1u; break;
        case D3DPT_LINESTRIP: count = avail >= 2 ? avail : 0; break;
        case D3DPT_TRIANGLELIST: count = avail - avail % 3; break;
        default: count = avail >= 3 ? avail : 0; break;
      }
      if (count == 0) return D3D_OK;
      vmax = vmin + count - 1;
      allValid = true;
    }
    std::vector<GLuint>& list = list_;
    list.clear();
    // What still fails the check at this point is an indexed draw, where bad vertices can turn up
    // anywhere and no prefix is enough.
    if (!allValid) {
      // Rare: expand to a list of whole primitives whose vertices all exist.
      if (call.indexed && !scanned) {
        refs_.resize(count);
        for (UINT i = 0; i < count; ++i)
          refs_[i] = (long long)call.baseVertexIndex + ref::ReadIndex(ib, call.indexSize, i);
      }
      auto vertexAt = [&](UINT i) { return call.indexed ? refs_[i] : (long long)call.startVertex + i; };
      auto ok = [&](long long v) { return v >= 0 && v < limit; };
      std::vector<long long> prims;
      const D3DPRIMITIVETYPE t = call.primitiveType;
      // All or nothing: one vertex outside the streams drops the whole primitive, while its
      // neighbours are still drawn.
      auto add = [&](std::initializer_list<long long> vs) {
        for (long long v : vs)
          if (!ok(v)) return;
        for (long long v : vs) prims.push_back(v);
      };
      for (UINT p = 0; p < call.primitiveCount; ++p) {
        switch (t) {
          case D3DPT_POINTLIST: if (p < count) add({vertexAt(p)}); break;
          case D3DPT_LINELIST: if (2 * p + 1 < count) add({vertexAt(2 * p), vertexAt(2 * p + 1)}); break;
          case D3DPT_LINESTRIP: if (p + 1 < count) add({vertexAt(p), vertexAt(p + 1)}); break;
          case D3DPT_TRIANGLELIST: if (3 * p + 2 < count) add({vertexAt(3 * p), vertexAt(3 * p + 1), vertexAt(3 * p + 2)}); break;
          case D3DPT_TRIANGLESTRIP:
            if (p + 2 < count) {
              // Every second triangle of a strip runs the other way round. Swapping its first two
              // vertices, so that triangle 1 becomes 2, 1, 3, keeps the facing and therefore the
              // culling of the strip.
              if (p & 1) add({vertexAt(p + 1), vertexAt(p), vertexAt(p + 2)});
              else add({vertexAt(p), vertexAt(p + 1), vertexAt(p + 2)});
            }
            break;
          // Fan triangles are rotated, not mirrored: 1, 2, 0 faces the same way as 0, 1, 2.
          // Starting with the outer vertex also keeps the flat colour where GL takes it for a fan
          // under the first-vertex convention.
          default: if (p + 2 < count) add({vertexAt(p + 1), vertexAt(p + 2), vertexAt(0)}); break;
        }
      }
      if (prims.empty()) return D3D_OK;
      // The range is narrowed to the surviving primitives and the list numbered from its lowest
      // vertex: 100, 101, 103 becomes 0, 1, 3. The upload below starts at vmin, so the two belong
      // together.
      vmin = *std::min_element(prims.begin(), prims.end());
      vmax = *std::max_element(prims.begin(), prims.end());
      for (long long v : prims) list.push_back(GLuint(v - vmin));
    }

    // Targets.
    if (!BindTargets(call.renderTargets, false, call.depthStencil.bits ? &call.depthStencil : nullptr, false,
                     ps ? 4u : 1u))
      return D3D_OK;

    // Program.
    const bool flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    Program* prog = FindProgram(call, vs, ps, fv, flat);
    if (!prog) return kInvalidCall;
    // glUniform calls act on the program in use, and FindProgram binds one only when it links it,
    // so this has to come before the states and uniforms are set.
    glUseProgram(prog->id);

    ApplyRasterStates(call, fv.pretransformed, prog);
    SetUniforms(call, vs, ps, fv.pretransformed, prog);
    BindTextures(call, vs, ps);

    // Vertex data: the buffers' own copies when every stream and the indices are kept, numbered
    // as the draw numbers them; otherwise the draw's vertices from the first one used, numbered
    // from it.
    glBindVertexArray(vao_);
    bool streamUsed[ref::kMaxStreams] = {};
    for (UINT i = 0; i < elementCount; ++i) streamUsed[elements[i].stream] = true;
    // It is all or none, since one draw has one numbering. Kept buffers begin at vertex 0 and
    // copied ranges at vmin, so mixing them would shift some streams against others. An expanded
    // list is numbered from vmin and needs the copies too. A version of 0 marks a stream that is
    // not kept.
    bool kept = list.empty() && (!call.indexed || indexCopy);
    for (UINT s = 0; s < ref::kMaxStreams; ++s)
      if (streamUsed[s] && call.streams[s].data && !call.streams[s].version) kept = false;
    GLuint streamName[ref::kMaxStreams] = {};
    size_t streamStart[ref::kMaxStreams] = {};
    for (UINT s = 0; s < ref::kMaxStreams; ++s) {
      if (!streamUsed[s] || !call.streams[s].data) continue;
      if (kept) {
        const ref::StreamView& st = call.streams[s];
        // This may add an entry to resident_ while indexCopy points at another one. That is
        // allowed, because an unordered_map does not move its elements when it grows.
        streamName[s] = Keep(GL_ARRAY_BUFFER, st.data, st.size, st.version)->name;
        streamStart[s] = st.offset;
        continue;
      }
      streamName[s] = vbo_[s];
      const ref::StreamView& st = call.streams[s];
      // Only the vertices used are copied: with offset 0, a stride of 24 and vertices 10 to 13,
      // bytes 240 up to 336.
      const size_t begin = st.offset + size_t(vmin) * st.stride;
      size_t end = st.offset + size_t(vmax + 1) * st.stride;
      UINT extent = 0;
      for (UINT i = 0; i < elementCount; ++i)
        if (elements[i].stream == s) extent = std::max(extent, elements[i].offset + elements[i].a.bytes);
      // With stride 0 the range computed above is empty, so it is stretched to cover one set of
      // elements. The line after cuts the end back where the buffer stops before the last stride
      // is complete.
      end = std::max(end, begin + extent);
      end = std::min(end, st.size);
      glBindBuffer(GL_ARRAY_BUFFER, vbo_[s]);
      // New storage for each draw, so the driver need not wait for an earlier draw that still
      // reads the old contents.
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(end - begin), st.data + begin, GL_STREAM_DRAW);
    }
    unsigned enabled = 0;
    for (UINT i = 0; i < elementCount; ++i) {
      const Element& e = elements[i];
      if (!call.streams[e.stream].data) {
        // A stream left unset reads as zeros (what zero bytes decode to: w of a shorter type 1).
        glDisableVertexAttribArray(e.location);
        // Four-component types, D3DCOLOR with its GL_BGRA token among them, read as all zeros;
        // shorter ones get 1 in w.
        glVertexAttrib4f(e.location, 0, 0, 0, e.a.size >= 4 ? 0.0f : 1.0f);
        // Marked as handled although its array is off, so that the loop over missing inputs below
        // does not replace the value just set.
        enabled |= 1u << e.location;
        continue;
      }
      // glVertexAttribPointer remembers the buffer bound at the moment of the call, so each
      // element binds its own stream first. The pointer argument is a byte offset: kept buffers
      // add the stream's offset, copied ones already start there and add nothing.
      glBindBuffer(GL_ARRAY_BUFFER, streamName[e.stream]);
      const UINT stride = call.streams[e.stream].stride;
      const GLenum t = e.a.type;
      glVertexAttribPointer(e.location, e.a.size, t, e.a.normalized, GLsizei(stride),
                            reinterpret_cast<const void*>(uintptr_t(streamStart[e.stream] + e.offset)));
      // Stride 0 repeats one element for every vertex; GL reads 0 as "packed", so the element
      // advances per instance instead, and a draw is one instance.
      glVertexAttribDivisor(e.location, stride == 0 ? 1 : 0);
      glEnableVertexAttribArray(e.location);
      enabled |= 1u << e.location;
    }
    for (UINT l = 0; l < 16; ++l) {
      if (enabled & (1u << l)) continue;
      // The vertex array object is shared, so an array enabled by an earlier draw would go on
      // reading that draw's buffer.
      glDisableVertexAttribArray(l);
      // Inputs the layout lacks: white diffuse and black specular for fixed function.
      if (!vs && l == 2) glVertexAttrib4f(l, 1, 1, 1, 1);
      else if (!vs && l == 3) glVertexAttrib4f(l, 0, 0, 0, 0);
      else glVertexAttrib4f(l, 0, 0, 0, 1);
    }

    const GLenum mode = PrimitiveMode(call.primitiveType);
    if (!list.empty()) {
      // The expansion turned strips and fans into lists, so only three modes remain. The
      // comparison relies on the Direct3D values for line types coming before those for triangles.
      const GLenum listMode = call.primitiveType == D3DPT_POINTLIST ? GL_POINTS
                              : call.primitiveType <= D3DPT_LINESTRIP ? GL_LINES : GL_TRIANGLES;
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.size() * 4), list.data(), GL_STREAM_DRAW);
      glDrawElements(listMode, GLsizei(list.size()), GL_UNSIGNED_INT, nullptr);
    } else if (kept && call.indexed) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexCopy->name);
      // The kept copy holds the whole index buffer, so the start index becomes a byte offset and
      // GL adds the base vertex itself.
      glDrawElementsBaseVertex(mode, GLsizei(count), call.indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(uintptr_t(size_t(call.startIndex) * call.indexSize)),
                               GLint(call.baseVertexIndex));
    } else if (kept) {
      glDrawArrays(mode, GLint(call.startVertex), GLsizei(count));
    } else if (call.indexed) {
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(count) * call.indexSize), ib, GL_STREAM_DRAW);
      // The vertex copy starts at vmin, so the base is moved down by it. With base 100 and a
      // lowest index of 5, vmin is 105 and the base passed is -5, which sends index 5 to vertex 0
      // of the copy.
      glDrawElementsBaseVertex(mode, GLsizei(count), call.indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                               nullptr, GLint(call.baseVertexIndex - vmin));
    } else {
      // The copy begins at the draw's first vertex, hence a start of 0, not startVertex.
      glDrawArrays(mode, 0, GLsizei(count));
    }
    // Without a pixel shader only the first target was bound, so only that one is marked as
    // changed.
    MarkDrawn(call.renderTargets, call.depthStencil.bits ? &call.depthStencil : nullptr, !ps);
    return D3D_OK;
  }

 private:
  // --- kept vertex and index buffers -----------------------------------------------------

  // The GL copy of a buffer's memory, made again when the version the draw names is another.
  struct IndexRange {
    // A range is recognised by both numbers, and `count` is the value after trimming to the
    // buffer. The bounds leave out the base vertex, so draws of one range with different bases
    // share an entry.
    UINT start, count;
    DWORD low, high;  // the smallest and largest index there
  };
  static constexpr size_t kKeptRanges = 64;
  struct Resident {
    GLuint name = 0;
    uint64_t version = 0;
    size_t size = 0;
    std::vector<IndexRange> ranges;  // index buffers: ranges drawn from, with their bounds
  };

  // Binds the copy of `data` to `target` (uploaded when it is not of `version`).
  Resident* Keep(GLenum target, const void* data, size_t size, uint64_t version) {
    // A first use creates the entry with version 0. Callers come here only with a nonzero version,
    // so a new entry always differs and is filled.
    Resident& r = resident_[data];
    if (!r.name) glGenBuffers(1, &r.name);
    glBindBuffer(target, r.name);
    if (r.version != version || r.size != size) {
      glBufferData(target, GLsizeiptr(size), data, GL_STATIC_DRAW);
      r.version = version;
      r.size = size;
      // The recorded bounds belong to the old contents; keeping them would let a draw skip the
      // scan and trust a wrong vertex range.
      r.ranges.clear();
    }
    return &r;
  }

 public:
  void BufferReleased(const void* data) override {
    // The entry goes with the memory. Another buffer allocated at the same address could otherwise
    // match its version and size and draw with the old data.
    auto it = resident_.find(data);
    if (it == resident_.end()) return;
    if (MakeCurrent()) glDeleteBuffers(1, &it->second.name);
    resident_.erase(it);
  }

 private:
  // --- mirrors ---------------------------------------------------------------------------

  void Drop(Tex* t) {
    // Removes the mirror without saving it: what only GL has is lost, so a caller that wants to
    // keep it calls Download first, as Texture does. Only plane entries that still point to this
    // mirror are erased.
    for (const ref::SurfaceView& v : t->views) {
      auto it = planes_.find(v.bits);
      if (it != planes_.end() && it->second.first == t) planes_.erase(it);
    }
    // attached_ remembers GL texture names, and a deleted name can be given to the next texture.
    // Forgetting them all forces the next BindTargets to attach afresh.
    for (auto& a : attached_) a = UINT_MAX;
    glDeleteTextures(1, &t->name);
    if (t->samplesName) glDeleteTextures(1, &t->samplesName);
    // This destroys `t`, since textures_ owns it, so nothing may use the pointer afterwards.
    textures_.erase(t->views[0].bits);
  }

  // Makes storage for every face and level but uploads nothing: all levels start as newer in
  // memory, and the caller uploads those it needs. Returns null for a format the device cannot
  // hold, for a compressed one without S3TC support, and for a volume that is compressed, has a
  // depth format or has slices that are not a whole number of rows.
  Tex* Create(const ref::SurfaceView* views, UINT faces, UINT levels, bool volume = false) {
    GlFormat f;
    const ref::SurfaceView& base = views[0];
    if (!LookupFormat(base.format, &f)) return nullptr;
    if (f.compressed && (!limits_.s3tc || volume)) return nullptr;
    if (volume && (f.depth || base.pitch == 0 || base.slicePitch % base.pitch)) return nullptr;
    auto t = std::make_unique<Tex>();
    t->format = base.format, t->gl = f, t->width = base.width, t->height = base.height;
    t->levels = levels, t->faces = faces, t->volume = volume, t->depth = volume ? std::max(1u, base.depth) : 1;
    t->target = volume ? GL_TEXTURE_3D : faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    t->views.assign(views, views + size_t(faces) * levels);
    t->cpuNewer.assign(t->views.size(), 1);
    t->gpuNewer.assign(t->views.size(), 0);
    t->alphaStale.assign(t->views.size(), 0);
    glGenTextures(1, &t->name);
    glBindTexture(t->target, t->name);
    glTexParameteri(t->target, GL_TEXTURE_BASE_LEVEL, 0);
    // A texture is complete only if all levels up to the maximum exist. GL's default maximum is
    // far beyond what is defined here, and a texture with one level would then sample as black
    // under a mipmap filter.
    glTexParameteri(t->target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    if (!f.depth) glTexParameteriv(t->target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    for (UINT face = 0; face < faces; ++face) {
      const GLenum target = faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      for (UINT l = 0; l < levels; ++l) {
        const UINT w = LevelSize(base.width, l), h = LevelSize(base.height, l);
        if (volume) {
          glTexImage3D(GL_TEXTURE_3D, GLint(l), GLint(f.internal), GLsizei(w), GLsizei(h),
                       GLsizei(LevelSize(t->depth, l)), 0, f.format, f.type, nullptr);
        } else if (f.compressed) {
          // Compressed sizes count blocks of 4 by 4 texels, rounded up, with `bytes` the size of
          // one block: a 5 by 3 level at 8 bytes per block takes 2 * 1 * 8 = 16 bytes.
          const GLsizei size = GLsizei(((w + 3) / 4) * ((h + 3) / 4) * f.bytes);
          staging_.assign(size_t(size), 0);
          glCompressedTexImage2D(target, GLint(l), f.internal, GLsizei(w), GLsizei(h), 0, size, staging_.data());
        } else {
          glTexImage2D(target, GLint(l), GLint(f.internal), GLsizei(w), GLsizei(h), 0, f.format, f.type, nullptr);
        }
      }
    }
    Tex* raw = t.get();
    void* key = base.bits;
    // Another mirror over the same memory (a surface seen before its texture) gives way.
    auto old = textures_.find(key);
    // Dropped properly before the map entry is replaced. Overwriting it would free the record but
    // leave its GL textures alive and its plane entries pointing at freed memory.
    if (old != textures_.end()) Drop(old->second.get());
    // Any level may already belong to a different mirror, for instance a mip level that was
    // rendered to on its own. A plane belongs to one mirror at a time, or writes and draws would
    // be noted on the wrong one.
    for (size_t i = 0; i < raw->views.size(); ++i) {
      auto p = planes_.find(raw->views[i].bits);
      if (p != planes_.end() && p->second.first != raw) Drop(p->second.first);
    }
    // The slot number is face * levels + level: in a cube map with three levels, face 2 level 1 is
    // slot 7. The raw pointers remain good because the Tex lives on the heap and only its owner
    // moves.
    for (size_t i = 0; i < raw->views.size(); ++i) planes_[raw->views[i].bits] = {raw, UINT(i)};
    textures_[key] = std::move(t);
    return raw;
  }

  void Upload(Tex& t, UINT slot) {
    const ref::SurfaceView& v = t.views[slot];
    // Undoes the slot numbering: with three levels, slot 7 is face 2, level 1.
    const UINT face = slot / t.levels, level = slot % t.levels;
    const GLenum target = t.faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    glBindTexture(t.target, t.name);
    const UINT w = LevelSize(t.width, level), h = LevelSize(t.height, level);
    if (t.volume) {
      // GL takes strides in texels and rows, not in bytes, so both pitches must divide evenly. A
      // pitch of 256 at 4 bytes per texel is a row length of 64, and a slice pitch of 8192 is then
      // 32 rows.
      if (v.pitch % t.gl.bytes == 0 && v.pitch && v.slicePitch % v.pitch == 0) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(v.pitch / t.gl.bytes));
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(v.slicePitch / v.pitch));
        glTexSubImage3D(GL_TEXTURE_3D, GLint(level), 0, 0, 0, GLsizei(w), GLsizei(h),
                        GLsizei(LevelSize(t.depth, level)), t.gl.format, t.gl.type, v.bits);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
      }
    } else if (t.gl.compressed) {
      // GL 3.3 expects compressed blocks without gaps and ignores the row length setting for them,
      // so the rows are packed into staging_ first. Each row here is a row of blocks, four texels
      // high.
      const UINT rowBytes = ((w + 3) / 4) * t.gl.bytes, rows = (h + 3) / 4;
      staging_.resize(size_t(rowBytes) * rows);
      for (UINT r = 0; r < rows; ++r)
        std::memcpy(staging_.data() + size_t(r) * rowBytes, static_cast<const BYTE*>(v.bits) + size_t(r) * v.pitch, rowBytes);
      glCompressedTexSubImage2D(target, GLint(level), 0, 0, GLsizei(w), GLsizei(h), t.gl.internal,
                                GLsizei(staging_.size()), staging_.data());
    } else if (v.pitch % t.gl.bytes == 0) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(v.pitch / t.gl.bytes));
      glTexSubImage2D(target, GLint(level), 0, 0, GLsizei(w), GLsizei(h), t.gl.format, t.gl.type, v.bits);
      // Back to 0, meaning "as wide as the image". Uploads with their own sizes would otherwise be
      // read with this surface's pitch.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      if (t.gl.opaque) t.alphaStale[slot] = 1;  // set to one when it becomes a target
    }
    t.cpuNewer[slot] = 0;
    // Draws go to the multisampled texture when there is one, so data that reached only `name`
    // would not show up in them.
    if (t.samplesName) CopyIntoSamples(t);
  }

  // What the runtime wrote reaches every sample: the single-sampled texture drawn over the
  // multisampled one (depth through gl_FragDepth; stencil cannot be written this way).
  void CopyIntoSamples(Tex& t) {
    // Built on first use, since many programs never write to a multisampled surface from memory.
    if (!copyProgram_) {
      copyProgram_ = FullTargetProgram(
          "#version 330 core\nuniform sampler2D src;\nuniform bool depth;\nout vec4 color;\n"
          "void main() {\n  vec4 v = texelFetch(src, ivec2(gl_FragCoord.xy), 0);\n"
          "  color = v;\n  gl_FragDepth = depth ? v.r : gl_FragCoord.z;\n}\n");
      if (!copyProgram_) return;
    }
    if (!resolveFbo_[0]) glGenFramebuffers(2, resolveFbo_);
    const GLenum point = t.gl.depth ? (t.gl.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT)
                                    : GL_COLOR_ATTACHMENT0;
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_[1]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D_MULTISAMPLE, t.samplesName, 0);
    const GLenum buffer = t.gl.depth ? GL_NONE : GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &buffer);
    // Every state that could clip, blend or reject the copy is set here, because an earlier draw
    // may have left it on. Nothing is put back: a draw or clear sets what it needs after its
    // targets are bound.
    glViewport(0, 0, GLsizei(t.width), GLsizei(t.height));
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (UINT i = 0; i < ref::kMaxClipPlanes; ++i) glDisable(GL_CLIP_DISTANCE0 + i);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (t.gl.depth) {
      // GL writes depth only while the depth test is enabled, so the test is on with a function
      // that always passes, not off.
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_TRUE);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    glDepthRange(0.0, 1.0);
    glUseProgram(copyProgram_);
    glUniform1i(glGetUniformLocation(copyProgram_, "src"), 0);
    glUniform1i(glGetUniformLocation(copyProgram_, "depth"), t.gl.depth ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    // A sampler object left on the unit by a draw overrides the texture's own filters. With a
    // linear filter the integer texture of the stencil pass would count as incomplete.
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glBindVertexArray(vao_);
    // The shader takes no attributes, and arrays left from an earlier draw could refer to buffers
    // shorter than this draw.
    for (UINT l = 0; l < 16; ++l) glDisableVertexAttribArray(l);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Done while the multisampled buffer is still attached and the vertex array is bound, both of
    // which the stencil passes use.
    if (t.gl.stencil) CopyStencilIntoSamples(t);
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  }

  // Stencil from memory into every sample of the bound multisampled depth-stencil buffer: a
  // shader cannot write stencil, so each of the eight bits is set by a pass that keeps only the
  // pixels whose memory has it (the texels read as integers, stencil in the low byte).
  void CopyStencilIntoSamples(const Tex& t) {
    // Only surfaces mirrored on their own get samples, so there is one view, and its slot is 0.
    const ref::SurfaceView& v = t.views[0];
    // The row length is given in 4-byte texels and cannot express any other pitch.
    if (v.pitch % 4) return;
    if (!stencilProgram_) {
      stencilProgram_ = FullTargetProgram(
          "#version 330 core\nuniform usampler2D src;\nuniform uint bit;\n"
          "void main() {\n  if ((texelFetch(src, ivec2(gl_FragCoord.xy), 0).r & bit) == 0u) discard;\n}\n");
      if (!stencilProgram_) return;
    }
    if (!stencilSource_) glGenTextures(1, &stencilSource_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, stencilSource_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(v.pitch / 4));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, GLsizei(v.width), GLsizei(v.height), 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
                 v.bits);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The depth was written just before; with the test off these passes leave it alone.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(0xFF);
    const GLint zero = 0;
    // The passes can only set bits, so everything starts from zero. The clear obeys the stencil
    // write mask, which is why the mask is opened first.
    glClearBufferiv(GL_STENCIL, 0, &zero);
    // Each pass replaces stencil with 0xFF, but the write mask lets a single bit through. For a
    // stored value of 0x05, passes 0 and 2 keep the pixel and the other six discard it, leaving
    // 0x05.
    glStencilFunc(GL_ALWAYS, 0xFF, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glUseProgram(stencilProgram_);
    glUniform1i(glGetUniformLocation(stencilProgram_, "src"), 0);
    const GLint bitAt = glGetUniformLocation(stencilProgram_, "bit");
    for (GLuint bit = 0; bit < 8; ++bit) {
      glStencilMask(1u << bit);
      glUniform1ui(bitAt, 1u << bit);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glStencilMask(0xFF);
    glDisable(GL_STENCIL_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  void Download(Tex& t, UINT slot) {
    const ref::SurfaceView& v = t.views[slot];
    const UINT face = slot / t.levels, level = slot % t.levels;
    const GLenum target = t.faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    t.gpuNewer[slot] = 0;
    if (t.gl.compressed || t.volume || v.pitch % t.gl.bytes) return;
    // Draws went into the samples, so `name` is out of date until they are resolved into it.
    if (t.samplesName) Resolve(t);
    // Rows are written at the surface's own pitch, so the padding between them keeps its contents.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(v.pitch / t.gl.bytes));
    if (t.gl.internal == GL_RGBA) {
      // Texels stored as memory has them: glReadPixels copies the rows straight into memory,
      // where llvmpipe's glGetTexImage takes about twice as long.
      if (!resolveFbo_[0]) glGenFramebuffers(2, resolveFbo_);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_[0]);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, t.name, GLint(level));
      glReadBuffer(GL_COLOR_ATTACHMENT0);
      glReadPixels(0, 0, GLsizei(LevelSize(t.width, level)), GLsizei(LevelSize(t.height, level)), t.gl.format,
                   t.gl.type, v.bits);
      glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    } else {
      glBindTexture(t.target, t.name);
      glGetTexImage(target, GLint(level), t.gl.format, t.gl.type, v.bits);
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  }

  // An opaque format's alpha set to one over what was uploaded (memory's fourth byte), so that
  // blending with the target's alpha reads one and read-backs give 0xFF there.
  void FillAlpha(Tex& t, UINT slot) {
    // Called from BindTargets when an opaque surface becomes a target after an upload. Like a
    // normal clear it would obey scissor and masks, so the scissor is switched off, and the colour
    // mask confines the clear to alpha and preserves the uploaded colours.
    t.alphaStale[slot] = 0;
    if (t.volume) return;
    if (!resolveFbo_[0]) glGenFramebuffers(2, resolveFbo_);
    const UINT face = slot / t.levels, level = slot % t.levels;
    const GLenum target = t.faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_[1]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, t.name, GLint(level));
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &buffer);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    const GLfloat one[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glClearBufferfv(GL_COLOR, 0, one);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  }

  // The samples averaged into the single-sampled texture (depth: one sample of each pixel).
  void Resolve(Tex& t) {
    if (!resolveFbo_[0]) glGenFramebuffers(2, resolveFbo_);
    // The attachment point follows the format. It has to be the same one when detaching below, or
    // the framebuffer would keep a reference to the texture.
    const GLenum point = t.gl.depth ? (t.gl.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT)
                                    : GL_COLOR_ATTACHMENT0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D_MULTISAMPLE, t.samplesName, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, t.name, 0);
    const GLbitfield mask = t.gl.depth ? (GL_DEPTH_BUFFER_BIT | (t.gl.stencil ? GL_STENCIL_BUFFER_BIT : 0))
                                       : GL_COLOR_BUFFER_BIT;
    // The draw buffer is state of the framebuffer object, which CopyIntoSamples also uses (with
    // none for depth): a colour resolve names its own, or the blit writes nothing.
    const GLenum buffer = t.gl.depth ? GL_NONE : GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &buffer);
    glReadBuffer(buffer);
    // The scissor box limits blits too, and one left by a draw would resolve only part of the
    // surface.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Source and destination rectangles are equal because GL allows no scaling from a multisampled
    // buffer. GL_NEAREST is the only filter allowed for depth and stencil, and for colour the
    // samples are averaged regardless.
    glBlitFramebuffer(0, 0, GLint(t.width), GLint(t.height), 0, 0, GLint(t.width), GLint(t.height), mask, GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, point, GL_TEXTURE_2D_MULTISAMPLE, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  }

  // The address finds a mirror, but memory can be described in a new way at the same address, so
  // the whole layout must agree. Depth and slice pitch count only for volumes.
  bool Matches(const Tex& t, UINT slot, const ref::SurfaceView& v) const {
    const ref::SurfaceView& m = t.views[slot];
    return m.bits == v.bits && m.format == v.format && m.width == v.width && m.height == v.height &&
           m.pitch == v.pitch && (!t.volume || (m.depth == v.depth && m.slicePitch == v.slicePitch));
  }

  // The mirror of a texture, current for sampling.
  Tex* Texture(const ref::TextureView& view) {
    if (!view.levelCount || !view.levels[0][0].bits) return nullptr;
    // A volume has no faces, so the cube reading applies only when the view is not a volume.
    const UINT faces = view.faces == 6 && !view.volume ? 6 : 1;
    const UINT levels = std::min(view.levelCount, ref::kMaxMipLevels);
    auto it = textures_.find(view.levels[0][0].bits);
    Tex* t = it == textures_.end() ? nullptr : it->second.get();
    if (t) {
      // One level that differs is enough to rebuild the whole texture, since the mirror's storage
      // was laid out for the old set.
      bool same = t->faces == faces && t->levels == levels && t->volume == view.volume;
      for (UINT f = 0; same && f < faces; ++f)
        for (UINT l = 0; same && l < levels; ++l) same = Matches(*t, f * levels + l, view.levels[f][l]);
      if (!same) {
        // Keep what only the GL copy has (a rendered level) while the memory is known alive.
        for (UINT f = 0; f < faces; ++f)
          for (UINT l = 0; l < levels; ++l) {
            // The level may live in another mirror, for example level 0 that was drawn to before
            // the texture was first sampled. It is downloaded here because Create below drops that
            // mirror and then fills the new one from memory.
            auto p = planes_.find(view.levels[f][l].bits);
            if (p != planes_.end() && p->second.first->gpuNewer[p->second.second] &&
                Matches(*p->second.first, p->second.second, view.levels[f][l]))
              Download(*p->second.first, p->second.second);
          }
        t = nullptr;
      }
    }
    if (!t) {
      ref::SurfaceView views[6 * ref::kMaxMipLevels];
      for (UINT f = 0; f < faces; ++f)
        for (UINT l = 0; l < levels; ++l) views[f * levels + l] = view.levels[f][l];
      t = Create(views, faces, levels, view.volume);
      if (!t) return nullptr;
    }
    // Only levels that changed in memory are sent; those that GL drew into stay as they are.
    for (size_t i = 0; i < t->views.size(); ++i)
      if (t->cpuNewer[i]) Upload(*t, UINT(i));
    t->lastUse = clock_;
    return t;
  }

  // The mirror of a render target or depth surface (a level of a texture, or on its own).
  Tex* Surface(const ref::SurfaceView& v, bool discard, UINT* slot) {
    auto it = planes_.find(v.bits);
    Tex* t = nullptr;
    // A level of a texture already mirrored is drawn to in place, so sampling that texture
    // afterwards needs no copy.
    if (it != planes_.end() && Matches(*it->second.first, it->second.second, v)) {
      t = it->second.first;
      *slot = it->second.second;
    } else {
      t = Create(&v, 1, 1);
      *slot = 0;
      if (!t) return nullptr;
      auto ms = samples_.find(v.bits);
      // Sample storage is made before the upload further down, because Upload is what copies
      // memory into the samples. Levels of an existing texture never reach this branch and stay
      // single-sampled.
      if (ms != samples_.end() && ms->second >= 2) {
        t->samples = ms->second;
        glGenTextures(1, &t->samplesName);
        glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, t->samplesName);
        // Multisampled storage takes a sized format; the resolve converts.
        const GLenum internal = t->gl.internal == GL_RGBA ? GL_RGBA8 : t->gl.internal;
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, GLsizei(t->samples), internal, GLsizei(v.width),
                                GLsizei(v.height), GL_TRUE);
        // If the driver refuses the storage, the surface carries on as an ordinary single-sampled
        // one, and its edges are not smoothed.
        if (glGetError() != GL_NO_ERROR) {
          glDeleteTextures(1, &t->samplesName);
          t->samplesName = 0;
          t->samples = 0;
        }
      }
    }
    if (t->cpuNewer[*slot]) {
      // With discard the caller is about to overwrite the whole surface, so the upload is saved.
      // The alpha note goes too, because the clear that follows writes one into an opaque target's
      // alpha.
      if (discard) t->cpuNewer[*slot] = 0, t->alphaStale[*slot] = 0;
      else Upload(*t, *slot);
    }
    t->lastUse = clock_;
    return t;
  }

  void Attach(GLenum point, Tex* t, UINT slot, UINT index) {
    // The multisampled texture is preferred when it exists; MarkDrawn then records the change, and
    // `name` catches up only at the next Resolve.
    GLuint name = t ? (t->samplesName ? t->samplesName : t->name) : 0;
    GLint level = t ? GLint(slot % t->levels) : 0;
    GLenum target = t && t->faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + slot / t->levels : GL_TEXTURE_2D;
    if (t && t->samplesName) target = GL_TEXTURE_2D_MULTISAMPLE, level = 0;
    const UINT key = name * 64 + UINT(level) * 8 + (target - GL_TEXTURE_2D) % 8;
    if (attached_[index] == key) return;
    attached_[index] = key;
    glFramebufferTexture2D(GL_FRAMEBUFFER, point, target, name, level);
  }

  // Attaches the targets to fbo_ and records what the rest of the draw or clear needs to know
  // about them. Targets from `maxTargets` on are treated as absent. False means that GL cannot
  // render to this combination; the draw then returns success without drawing, and the clear does
  // nothing.
  bool BindTargets(const ref::SurfaceView* rts, bool discardColor, const ref::SurfaceView* ds, bool discardDepth,
                   UINT maxTargets) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    GLenum buffers[ref::kMaxRenderTargets] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    colorTargets_ = opaqueTargets_ = 0;
    for (UINT i = 0; i < ref::kMaxRenderTargets; ++i) {
      Tex* t = nullptr;
      UINT slot = 0;
      if (rts && i < maxTargets && rts[i].bits) {
        t = Surface(rts[i], discardColor && i == 0, &slot);
        // A format that cannot be rendered to leaves its slot empty and does not fail the whole
        // draw.
        if (!t || t->gl.depth || !t->gl.renderable) t = nullptr;
      }
      if (t && t->gl.opaque) {
        // Filled before the attach below; FillAlpha works on a framebuffer of its own and binds
        // fbo_ again when it is done.
        if (t->alphaStale[slot]) FillAlpha(*t, slot);
        opaqueTargets_ |= 1u << i;
      }
      // Empty slots are attached as nothing on purpose. A target left from an earlier call, with
      // another sample count for instance, could make the framebuffer incomplete.
      Attach(GL_COLOR_ATTACHMENT0 + i, t, slot, i);
      if (t) buffers[i] = GL_COLOR_ATTACHMENT0 + i, colorTargets_ |= 1u << i;
    }
    Tex* d = nullptr;
    UINT dslot = 0;
    if (ds) {
      d = Surface(*ds, discardDepth, &dslot);
      if (d && !d->gl.depth) d = nullptr;
    }
    // One attachment point per kind of buffer: a depth-only format leaves stencil empty.
    if (d && d->gl.stencil) {
      // The unused point is emptied first, here and in the other branch. The combined point covers
      // both depth and stencil, so emptying it after the depth was attached would take that depth
      // away again.
      Attach(GL_DEPTH_ATTACHMENT, nullptr, 0, 4);
      Attach(GL_DEPTH_STENCIL_ATTACHMENT, d, dslot, 5);
    } else {
      Attach(GL_DEPTH_STENCIL_ATTACHMENT, nullptr, 0, 5);
      Attach(GL_DEPTH_ATTACHMENT, d, dslot, 4);
    }
    // Later steps look at these two, not at the surface: ApplyRasterStates turns depth and stencil
    // tests off without a buffer and scales the depth bias by the bits.
    hasStencil_ = d && d->gl.stencil;
    depthBits_ = d ? d->gl.depthBits : 0;
    glDrawBuffers(ref::kMaxRenderTargets, buffers);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }

  // Called after GL has changed the targets, with the same surfaces as BindTargets. From then on
  // the GL copy is the valid one, and a Read of the plane triggers the download.
  void MarkDrawn(const ref::SurfaceView* rts, const ref::SurfaceView* ds, bool firstOnly = false) {
    for (UINT i = 0; rts && i < ref::kMaxRenderTargets; ++i) {
      if (!rts[i].bits || (firstOnly && i > 0)) continue;
      auto it = planes_.find(rts[i].bits);
      if (it != planes_.end()) it->second.first->gpuNewer[it->second.second] = 1;
    }
    if (ds) {
      auto it = planes_.find(ds->bits);
      if (it != planes_.end()) it->second.first->gpuNewer[it->second.second] = 1;
    }
  }

  // --- programs --------------------------------------------------------------------------

  GLuint FixedShader(const std::string& key, GLenum stage, const std::string& text) {
    // The key must contain everything that shapes the text, because on a match the text is not
    // looked at. Its first letter keeps vertex and pixel shaders apart in the one map. A failed
    // compile is stored as 0, so the same state does not compile again on every draw.
    auto it = fixedShaders_.find(key);
    if (it != fixedShaders_.end()) return it->second;
    GLuint s = 0;
    if (!CompileShader(stage, text, &s)) s = 0;
    fixedShaders_.emplace(key, s);
    return s;
  }

  GLuint StageObject(const Shader* s, bool flat, unsigned variant = 0) {
    Shader* m = const_cast<Shader*>(s);
    // Bit 0 is flat shading and the variant sits above it: flat with kNoFog and kNoAlphaTest (3)
    // gives 1 | 3 << 1 = 7.
    const unsigned key = (flat ? 1u : 0u) | variant << 1;
    for (const auto& [k, o] : m->objects)
      if (k == key) return o;
    GLuint o = 0;
    const GLenum stage = s->t.pixel ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER;
    if (!CompileShader(stage, Prologue(flat, variant) + s->t.source, &o)) o = 0;
    // A failed variant is remembered as 0, and FindProgram then refuses the draw without compiling
    // again.
    m->objects.push_back({key, o});
    return o;
  }

  Program* FindProgram(const ref::DrawCall& call, const Shader* vs, const Shader* ps, FixedVertexState& fv,
                       bool flat) {
    const DWORD* rs = call.renderStates;
    GLuint vso = 0, pso = 0;
    if (vs) {
      vso = StageObject(vs, flat);
    } else {
      fv.lighting = rs[D3DRS_LIGHTING] != 0;
      fv.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
      fv.diffuseSource = rs[D3DRS_DIFFUSEMATERIALSOURCE];
      fv.specularSource = rs[D3DRS_SPECULARMATERIALSOURCE];
      fv.ambientSource = rs[D3DRS_AMBIENTMATERIALSOURCE];
      fv.emissiveSource = rs[D3DRS_EMISSIVEMATERIALSOURCE];
      fv.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
      fv.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
      fv.specular = rs[D3DRS_SPECULARENABLE] != 0;
      // With lighting off the lights are not counted, so unlit draws share one shader however many
      // lights are set.
      fv.lightCount = fv.lighting ? std::min(call.lightCount, ref::kMaxLights) : 0;
      for (UINT i = 0; i < fv.lightCount; ++i) fv.lightTypes[i] = call.lights[i].Type;
      const bool fog = rs[D3DRS_FOGENABLE] && !(ps && ps->t.major >= 3);
      // Vertex fog applies only when no table fog is chosen; table fog is worked out per pixel. If
      // the vertex mode is none as well, the factor comes from the specular colour, as Direct3D 9
      // defines it.
      fv.fogOn = fog && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE;
      fv.fogVertexMode = rs[D3DRS_FOGVERTEXMODE];
      fv.fogFromSpecular = fv.fogVertexMode == D3DFOG_NONE;
      fv.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
      for (UINT s = 0; s < ref::kMaxTextureStages; ++s) {
        const DWORD* ts = call.textureStageStates[s];
        // One state carries two values: the low half is the number of the coordinate set, the high
        // half says how coordinates are generated.
        fv.texIndex[s] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF;
        fv.texGen[s] = ts[D3DTSS_TEXCOORDINDEX] & 0xFFFF0000;
        fv.texTransform[s] = (ts[D3DTSS_TEXTURETRANSFORMFLAGS] & ~DWORD(D3DTTFF_PROJECTED)) != D3DTTFF_DISABLE;
      }
      std::string key = "v";
      key += flat ? 'f' : 's';
      auto put = [&](DWORD v) { key.append(reinterpret_cast<const char*>(&v), 4); };
      // Every flag that changes the generated text needs its own bit here. If one were missing,
      // two different states would share the shader that was built first.
      put(fv.pretransformed | fv.lighting << 1 | fv.hasNormal << 2 | fv.hasC0 << 3 | fv.hasC1 << 4 |
          fv.hasPSize << 5 | fv.colorVertex << 6 | fv.normalize << 7 | fv.localViewer << 8 | fv.specular << 9 |
          fv.fogOn << 10 | fv.fogFromSpecular << 11 | fv.rangeFog << 12);
      // The mode is left out when vertex fog is off, so that a setting without effect does not
      // multiply shaders.
      put(fv.fogOn ? fv.fogVertexMode : 0);
      // Both fit in one word: the component count is at most 4 and the generation mode uses only
      // the upper half.
      for (UINT s = 0; s < 8; ++s) put(DWORD(fv.texDims[s]) | fv.texGen[s]);
      put(fv.diffuseSource), put(fv.specularSource), put(fv.ambientSource), put(fv.emissiveSource);
      put(fv.lightCount);
      for (UINT i = 0; i < fv.lightCount; ++i) put(fv.lightTypes[i]);
      for (UINT s = 0; s < ref::kMaxTextureStages; ++s) put(fv.texIndex[s] | fv.texTransform[s] << 16);
      vso = FixedShader(key, GL_VERTEX_SHADER, Prologue(flat) + FixedVertexSource(fv));
    }
    if (ps) {
      pso = StageObject(ps, flat, PixelVariant(call, &ps->t));
    } else {
      FixedPixelState fp;
      fp.specular = rs[D3DRS_SPECULARENABLE] != 0;
      // The cascade ends at the first disabled stage, whatever the later ones say.
      while (fp.stageCount < ref::kMaxTextureStages &&
             call.textureStageStates[fp.stageCount][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++fp.stageCount;
      std::string key = "p";
      key += flat ? 'f' : 's';
      auto put = [&](DWORD v) { key.append(reinterpret_cast<const char*>(&v), 4); };
      put(fp.specular);
      const unsigned variant = PixelVariant(call, nullptr);
      put(variant);
      for (UINT s = 0; s < fp.stageCount; ++s) {
        const DWORD* ts = call.textureStageStates[s];
        FixedStage& st = fp.stages[s];
        st.colorOp = ts[D3DTSS_COLOROP];
        st.colorArg[0] = ts[D3DTSS_COLORARG1], st.colorArg[1] = ts[D3DTSS_COLORARG2], st.colorArg[2] = ts[D3DTSS_COLORARG0];
        st.alphaOp = ts[D3DTSS_ALPHAOP];
        st.alphaArg[0] = ts[D3DTSS_ALPHAARG1], st.alphaArg[1] = ts[D3DTSS_ALPHAARG2], st.alphaArg[2] = ts[D3DTSS_ALPHAARG0];
        st.resultArg = ts[D3DTSS_RESULTARG];
        const ref::TextureView* tv = call.textures[s];
        // A texture the device cannot read counts as none, as on the rasteriser.
        GlFormat tf;
        const bool readable = tv && tv->levelCount && tv->levels[0][0].bits &&
                              LookupFormat(tv->levels[0][0].format, &tf) && (!tf.compressed || limits_.s3tc);
        // The number tells the generated shader which kind of sampler to declare: 2 for a flat
        // texture, 3 for a cube, 4 for a volume and 0 for none.
        st.textureDims = readable ? (tv->volume ? 4 : tv->faces == 6 ? 3 : 2) : 0;
        const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The low byte holds the coordinate count: COUNT3 with PROJECTED is 3 + 256, which leaves
        // 3, so the third coordinate is the divisor.
        if ((flags & D3DTTFF_PROJECTED) && !fv.pretransformed) st.projectCount = int(flags & 0xFF);
        put(st.colorOp), put(st.colorArg[0]), put(st.colorArg[1]), put(st.colorArg[2]);
        put(st.alphaOp), put(st.alphaArg[0]), put(st.alphaArg[1]), put(st.alphaArg[2]);
        put(st.resultArg), put(DWORD(st.textureDims)), put(DWORD(st.projectCount));
      }
      pso = FixedShader(key, GL_FRAGMENT_SHADER, Prologue(flat, variant) + FixedPixelSource(fp));
    }
    if (!vso || !pso) return nullptr;
    // The two shader names side by side: vertex shader 5 with pixel shader 9 is 5 << 32 | 9.
    // DestroyShader has to erase such entries before the names can be used again.
    const uint64_t key = uint64_t(vso) << 32 | pso;
    auto it = programs_.find(key);
    if (it != programs_.end()) return it->second.id ? &it->second : nullptr;
    Program p;
    p.vs = vso, p.ps = pso;
    p.id = glCreateProgram();
    glAttachShader(p.id, vso);
    glAttachShader(p.id, pso);
    glLinkProgram(p.id);
    GLint ok = 0;
    glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(p.id);
      p.id = 0;
      // Stored with id 0, so the next draw with this pair fails at once and does not link again.
      programs_.emplace(key, p);
      return nullptr;
    }
    // Sampler units never change for a program, so they are set once here. glUniform needs the
    // program in use for that.
    glUseProgram(p.id);
    char name[16];
    for (UINT i = 0; i < ref::kMaxSamplers; ++i) {
      std::snprintf(name, sizeof name, "ps%u", i);
      GLint l = glGetUniformLocation(p.id, name);
      if (l >= 0) glUniform1i(l, GLint(i));
    }
    for (UINT i = 0; i < ref::kMaxVertexSamplers; ++i) {
      std::snprintf(name, sizeof name, "vs%u", i);
      GLint l = glGetUniformLocation(p.id, name);
      if (l >= 0) glUniform1i(l, GLint(kVertexSamplerUnit + i));
    }
    // The pointer outlives later insertions, since the map does not move its elements. It ends
    // when DestroyShader erases the entry.
    return &programs_.emplace(key, p).first->second;
  }

  // --- states ----------------------------------------------------------------------------

  void ApplyRasterStates(const ref::DrawCall& call, bool pretransformed, Program* prog) {
    const DWORD* rs = call.renderStates;
    const ref::SurfaceView& rt = call.renderTargets[0];
    const D3DVIEWPORT9& vp = call.viewport;
    if (pretransformed) {
      // Pretransformed vertices are given in pixels of the target, not of the viewport, so the GL
      // viewport spans the whole surface. The scissor below still holds the drawing inside the
      // Direct3D viewport.
      glViewport(0, 0, GLsizei(rt.width), GLsizei(rt.height));
      glDepthRange(0.0, 1.0);
    } else {
      glViewport(GLint(vp.X), GLint(vp.Y), GLsizei(vp.Width), GLsizei(vp.Height));
      glDepthRange(vp.MinZ, vp.MaxZ);
    }
    // Writes stay inside the viewport (and the scissor rectangle when enabled).
    LONG x0 = LONG(vp.X), y0 = LONG(vp.Y), x1 = LONG(vp.X + vp.Width), y1 = LONG(vp.Y + vp.Height);
    if (rs[D3DRS_SCISSORTESTENABLE]) {
      x0 = std::max(x0, call.scissorRect.left), y0 = std::max(y0, call.scissorRect.top);
      x1 = std::min(x1, call.scissorRect.right), y1 = std::min(y1, call.scissorRect.bottom);
    }
    glEnable(GL_SCISSOR_TEST);
    // A negative size would make glScissor fail and leave the last box in force; a size of zero
    // draws nothing, as an empty area should.
    glScissor(x0, y0, std::max(0L, long(x1 - x0)), std::max(0L, long(y1 - y0)));

    const float pw = pretransformed ? float(rt.width) : float(vp.Width);
    const float ph = pretransformed ? float(rt.height) : float(vp.Height);
    // Clip space is 2 wide, so one divided by the width is half a pixel: 1/640 for a viewport of
    // 640. This is the shift for Direct3D's pixel centres.
    glUniform4f(prog->Loc("u_pix"), pw > 0 ? 1.0f / pw : 0.0f, ph > 0 ? 1.0f / ph : 0.0f, 0, 0);
    glUniform4f(prog->Loc("u_screen"), float(rt.width), float(rt.height), 0, 0);

    // Cull: the y flip turns Direct3D's clockwise into GL's counter-clockwise.
    glFrontFace(GL_CCW);
    switch (rs[D3DRS_CULLMODE]) {
      case D3DCULL_NONE: glDisable(GL_CULL_FACE); break;
      // Clockwise triangles in Direct3D's sense are GL's front faces here, so culling them means
      // culling the front.
      case D3DCULL_CW: glEnable(GL_CULL_FACE); glCullFace(GL_FRONT); break;
      default: glEnable(GL_CULL_FACE); glCullFace(GL_BACK); break;
    }
    const DWORD fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);

    // Depth.
    const bool hasDepth = depthBits_ > 0;
    const bool zEnable = hasDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
    if (zEnable) {
      glEnable(GL_DEPTH_TEST);
      // Any value but FALSE turns the test on. With the test off GL does not write depth either,
      // so the write mask needs no attention in that case.
      glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
      glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else if (hasDepth && hasStencil_ && rs[D3DRS_STENCILENABLE]) {
      // Stencil without depth test: the test passes and depth stays.
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_FALSE);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    const float bias = AsFloat(rs[D3DRS_DEPTHBIAS]), slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    // A value that is not a number differs from itself, so these comparisons also keep such a bias
    // out of GL.
    if ((bias != 0.0f || slope != 0.0f) && bias == bias && slope == slope && hasDepth) {
      // Direct3D's bias is in depth units; GL's in steps of the buffer's precision.
      const double steps = depthBits_ >= 32 ? 4294967295.0 : double((1ull << depthBits_) - 1);
      glEnable(GL_POLYGON_OFFSET_FILL);
      glEnable(GL_POLYGON_OFFSET_LINE);
      glEnable(GL_POLYGON_OFFSET_POINT);
      // On a 24-bit buffer a bias of 0.0001 becomes 0.0001 * 16777215, about 1678 steps. The slope
      // factor means the same in both interfaces and goes through unchanged.
      glPolygonOffset(slope, float(bias * steps));
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
      glDisable(GL_POLYGON_OFFSET_LINE);
      glDisable(GL_POLYGON_OFFSET_POINT);
    }

    // Stencil.
    if (hasStencil_ && rs[D3DRS_STENCILENABLE]) {
      glEnable(GL_STENCIL_TEST);
      const GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
      const GLuint mask = rs[D3DRS_STENCILMASK] & 0xFF;
      // GL's front face is Direct3D's clockwise one here, which takes the ordinary stencil states;
      // the CCW_ states go to the back face.
      glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                          StencilOp(rs[D3DRS_STENCILPASS]));
      if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_CCW_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_CCW_STENCILFAIL]), StencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_CCW_STENCILPASS]));
      } else {
        // Without two-sided mode both faces follow the ordinary states. The back has to be set as
        // well, or it would keep what an earlier two-sided draw put there.
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_STENCILPASS]));
      }
      glStencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
    } else {
      glDisable(GL_STENCIL_TEST);
    }

    // Blending and colour writes.
    if (rs[D3DRS_ALPHABLENDENABLE]) {
      glEnable(GL_BLEND);
      GLenum s, d, sa, da;
      BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &s, &d);
      if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
        BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &sa, &da);
        glBlendEquationSeparate(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[D3DRS_BLENDOPALPHA]));
      } else {
        // Unless alpha is blended separately it uses the factors chosen for colour.
        sa = s, da = d;
        glBlendEquation(BlendOp(rs[D3DRS_BLENDOP]));
      }
      glBlendFuncSeparate(s, d, sa, da);
      // Direct3D packs colours as alpha, red, green, blue from the top byte down: 0x80FF0000 is
      // red 1, green 0, blue 0 and alpha 128/255. The other colours in this function and in
      // SetUniforms unpack the same way.
      const D3DCOLOR f = rs[D3DRS_BLENDFACTOR];
      glBlendColor(float((f >> 16) & 0xFF) / 255.0f, float((f >> 8) & 0xFF) / 255.0f, float(f & 0xFF) / 255.0f,
                   float(f >> 24) / 255.0f);
    } else {
      glDisable(GL_BLEND);
    }
    const DWORD writes[4] = {rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_COLORWRITEENABLE1], rs[D3DRS_COLORWRITEENABLE2],
                             rs[D3DRS_COLORWRITEENABLE3]};
    // Targets of an opaque format keep alpha at one.
    for (UINT i = 0; i < 4; ++i)
      glColorMaski(i, (writes[i] & D3DCOLORWRITEENABLE_RED) != 0, (writes[i] & D3DCOLORWRITEENABLE_GREEN) != 0,
                   (writes[i] & D3DCOLORWRITEENABLE_BLUE) != 0,
                   (writes[i] & D3DCOLORWRITEENABLE_ALPHA) != 0 && !(opaqueTargets_ & (1u << i)));

    // Clip planes.
    const DWORD planes = rs[D3DRS_CLIPPLANEENABLE];
    // Every plane is switched on or off for each draw, since the copy into samples turns them all
    // off.
    for (UINT i = 0; i < ref::kMaxClipPlanes; ++i) {
      if (planes & (1u << i)) glEnable(GL_CLIP_DISTANCE0 + i);
      else glDisable(GL_CLIP_DISTANCE0 + i);
    }
    glUniform4fv(prog->Loc("u_clip"), ref::kMaxClipPlanes, &call.clipPlanes[0][0]);

    float psize = AsFloat(rs[D3DRS_POINTSIZE]);
    // Written as a negated test so that a size that is not a number also becomes 1. The upper
    // limit is 256.
    if (!(psize >= 1.0f)) psize = 1.0f;
    glUniform1f(prog->Loc("u_psize"), std::min(psize, 256.0f));
    // 0 tells the shader that there is no test, so the function is held to 1 through 8. A stored
    // function of 0 acts as NEVER (1) and cannot pass for "off".
    glUniform1i(prog->Loc("u_atest"), rs[D3DRS_ALPHATESTENABLE]
                                          ? GLint(std::clamp<DWORD>(rs[D3DRS_ALPHAFUNC], 1, 8))
                                          : 0);
    glUniform1f(prog->Loc("u_aref"), float(rs[D3DRS_ALPHAREF] & 0xFF));

    // Fog: per vertex (the factor in g_fog.x) or per pixel from depth; model 3 pixel shaders
    // do their own.
    const Shader* ps = reinterpret_cast<const Shader*>(call.pixelShader);
    const bool fog = rs[D3DRS_FOGENABLE] && !(ps && ps->t.major >= 3);
    const DWORD table = rs[D3DRS_FOGTABLEMODE];
    // 0 is no fog, 1 takes the factor from the vertex stage and 2 works it out per pixel; a table
    // mode wins over the vertex mode.
    glUniform1i(prog->Loc("u_fog"), fog ? (table != D3DFOG_NONE ? 2 : 1) : 0);
    glUniform1i(prog->Loc("u_fogMode"), GLint(table));
    const float start = AsFloat(rs[D3DRS_FOGSTART]), end = AsFloat(rs[D3DRS_FOGEND]), density = AsFloat(rs[D3DRS_FOGDENSITY]);
    // In a perspective projection w grows with view depth through _34, so fog can use w. With _34
    // at zero the projection is orthographic and w says nothing about distance.
    const bool fromW = !pretransformed && call.projection._34 != 0.0f;
    glUniform4f(prog->Loc("u_fogP"), start, end, density, fromW ? 1.0f : 0.0f);
    glUniform4f(prog->Loc("u_vfog"), start, end, density, 0.0f);
    const D3DCOLOR fc = rs[D3DRS_FOGCOLOR];
    glUniform4f(prog->Loc("u_fogColor"), float((fc >> 16) & 0xFF) / 255.0f, float((fc >> 8) & 0xFF) / 255.0f,
                float(fc & 0xFF) / 255.0f, float(fc >> 24) / 255.0f);
    GLint srgb = 0;
    // One bit per sampler: sRGB reading on samplers 0 and 2 gives 5.
    for (UINT i = 0; i < ref::kMaxSamplers; ++i)
      if (call.samplerStates[i][D3DSAMP_SRGBTEXTURE]) srgb |= 1 << i;
    glUniform1i(prog->Loc("u_srgb"), srgb);
    glUniform1i(prog->Loc("u_srgbw"), rs[D3DRS_SRGBWRITEENABLE] ? 1 : 0);
    glUniform1i(prog->Loc("u_sprite"), rs[D3DRS_POINTSPRITEENABLE] && call.primitiveType == D3DPT_POINTLIST ? 1 : 0);
  }

  void Constants(const Shader* s, const ref::ShaderConstants& c, UINT limit, Program* prog, const char* f,
                 const char* i, const char* b) {
    const Translated& t = s->t;
    // Only the registers the shader was found to use are sent, and no more than the stage allows.
    const UINT n = std::min(t.constFUsed, limit);
    if (n) {
      // Registers the runtime did not supply read as zero.
      constF_.assign(size_t(n) * 4, 0.0f);
      if (c.f) std::memcpy(constF_.data(), c.f, size_t(std::min(n, c.fCount)) * 16);
      // Constants defined inside the shader are laid over those from the runtime, so this copy has
      // to come second. The integer and boolean registers below follow the same order.
      for (const auto& d : t.defF)
        if (d.index < n) std::memcpy(&constF_[size_t(d.index) * 4], d.v, 16);
      glUniform4fv(prog->Loc(f), GLsizei(n), constF_.data());
    }
    int ints[ref::kMaxConstantsI][4] = {};
    if (c.i) std::memcpy(ints, c.i, sizeof ints);
    for (const auto& d : t.defI)
      if (d.index < ref::kMaxConstantsI) std::memcpy(ints[d.index], d.v, 16);
    glUniform4iv(prog->Loc(i), ref::kMaxConstantsI, &ints[0][0]);
    GLint bools[ref::kMaxConstantsB] = {};
    for (UINT k = 0; k < ref::kMaxConstantsB; ++k) bools[k] = c.b && c.b[k] ? 1 : 0;
    for (const auto& d : t.defB)
      if (d.index < ref::kMaxConstantsB) bools[d.index] = d.v ? 1 : 0;
    glUniform1iv(prog->Loc(b), ref::kMaxConstantsB, bools);
  }

  void SetUniforms(const ref::DrawCall& call, const Shader* vs, const Shader* ps, bool pretransformed, Program* prog) {
    const DWORD* rs = call.renderStates;
    if (vs) {
      Constants(vs, call.vsConstants, ref::kMaxVertexShaderConstantsF, prog, "vc", "vi", "vb");
    } else if (!pretransformed) {
      D3DMATRIX wv, wvp;
      // `wv` is kept apart because lighting works in view space, while `wvp` gives the position.
      MatMul(call.world, call.view, &wv);
      MatMul(wv, call.projection, &wvp);
      // Direct3D stores matrices by rows and GL reads them by columns. The unchanged memory
      // therefore arrives transposed, which turns Direct3D's vector * matrix into GLSL's matrix *
      // vector, so the transpose flag must stay off.
      glUniformMatrix4fv(prog->Loc("u_wvp"), 1, GL_FALSE, &wvp.m[0][0]);
      glUniformMatrix4fv(prog->Loc("u_wv"), 1, GL_FALSE, &wv.m[0][0]);
      glUniformMatrix4fv(prog->Loc("u_world"), 1, GL_FALSE, &call.world.m[0][0]);
      // Normals: out[k] = sum_i n[i] * N[i][k]; column-major upload of N's rows gives GLSL's N * n.
      float c[3][3];
      ref::NormalTransform(wv.m, c);
      float nm[9];
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) nm[i * 3 + k] = c[i][k];
      glUniformMatrix3fv(prog->Loc("u_nrm"), 1, GL_FALSE, nm);
      const D3DMATERIAL9& mat = call.material;
      glUniform4fv(prog->Loc("u_mdif"), 1, &mat.Diffuse.r);
      glUniform4fv(prog->Loc("u_mamb"), 1, &mat.Ambient.r);
      glUniform4fv(prog->Loc("u_mspe"), 1, &mat.Specular.r);
      glUniform4fv(prog->Loc("u_memi"), 1, &mat.Emissive.r);
      glUniform1f(prog->Loc("u_mpow"), mat.Power);
      const D3DCOLOR a = rs[D3DRS_AMBIENT];
      glUniform4f(prog->Loc("u_gamb"), float((a >> 16) & 0xFF) / 255.0f, float((a >> 8) & 0xFF) / 255.0f,
                  float(a & 0xFF) / 255.0f, float(a >> 24) / 255.0f);
      // Unused fourth components carry the scalars: range with the position, the inner cone's
      // cosine with the direction, the outer cone's with the attenuation, and the falloff with the
      // ambient colour. Lights beyond the count stay zero.
      float ldif[8][4] = {}, lspe[8][4] = {}, lamb[8][4] = {}, lpos[8][4] = {}, ldir[8][4] = {}, latt[8][4] = {};
      const UINT n = std::min(call.lightCount, ref::kMaxLights);
      for (UINT i = 0; i < n; ++i) {
        const D3DLIGHT9& l = call.lights[i];
        std::memcpy(ldif[i], &l.Diffuse, 16);
        std::memcpy(lspe[i], &l.Specular, 16);
        std::memcpy(lamb[i], &l.Ambient, 16);
        const auto& v = call.view.m;
        for (int k = 0; k < 3; ++k) {
          // Lights are given in world space and moved to view space here. Positions take the
          // view's translation; directions do not, and they are negated so that they point towards
          // the light.
          lpos[i][k] = l.Position.x * v[0][k] + l.Position.y * v[1][k] + l.Position.z * v[2][k] + v[3][k];
          ldir[i][k] = -(l.Direction.x * v[0][k] + l.Direction.y * v[1][k] + l.Direction.z * v[2][k]);
        }
        const float len = std::sqrt(ldir[i][0] * ldir[i][0] + ldir[i][1] * ldir[i][1] + ldir[i][2] * ldir[i][2]);
        // A zero direction stays zero, since dividing by its length would spread invalid numbers
        // through the lighting.
        if (len > 0.0f)
          for (int k = 0; k < 3; ++k) ldir[i][k] /= len;
        lpos[i][3] = l.Range;
        // Direct3D gives the full cone angle, so half of it is used: a cone of 60 degrees compares
        // against cos 30.
        ldir[i][3] = std::cos(l.Theta * 0.5f);
        latt[i][0] = l.Attenuation0, latt[i][1] = l.Attenuation1, latt[i][2] = l.Attenuation2;
        latt[i][3] = std::cos(l.Phi * 0.5f);
        lamb[i][3] = l.Falloff;
      }
      glUniform4fv(prog->Loc("u_ldif"), 8, &ldif[0][0]);
      glUniform4fv(prog->Loc("u_lspe"), 8, &lspe[0][0]);
      glUniform4fv(prog->Loc("u_lamb"), 8, &lamb[0][0]);
      glUniform4fv(prog->Loc("u_lpos"), 8, &lpos[0][0]);
      glUniform4fv(prog->Loc("u_ldir"), 8, &ldir[0][0]);
      glUniform4fv(prog->Loc("u_latt"), 8, &latt[0][0]);
      glUniformMatrix4fv(prog->Loc("u_tex"), 8, GL_FALSE, &call.textureTransforms[0].m[0][0]);
    }
    if (ps) {
      Constants(ps, call.psConstants, ref::kMaxPixelShaderConstantsF, prog, "pc", "pi", "pb");
    } else {
      const D3DCOLOR f = rs[D3DRS_TEXTUREFACTOR];
      glUniform4f(prog->Loc("u_tfactor"), float((f >> 16) & 0xFF) / 255.0f, float((f >> 8) & 0xFF) / 255.0f,
                  float(f & 0xFF) / 255.0f, float(f >> 24) / 255.0f);
      float k[8][4];
      for (UINT s = 0; s < 8; ++s) {
        const D3DCOLOR c = call.textureStageStates[s][D3DTSS_CONSTANT];
        k[s][0] = float((c >> 16) & 0xFF) / 255.0f, k[s][1] = float((c >> 8) & 0xFF) / 255.0f;
        k[s][2] = float(c & 0xFF) / 255.0f, k[s][3] = float(c >> 24) / 255.0f;
      }
      glUniform4fv(prog->Loc("u_tconst"), 8, &k[0][0]);
    }
  }

  // Settings go into a sampler object, not into the texture, so one texture can be bound at two
  // stages with different filters. `mipmapped` is false for textures with one level, whose mip
  // filter is then ignored.
  void Sampler(GLuint sampler, const DWORD* st, bool mipmapped) {
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(Address(st[D3DSAMP_ADDRESSU], limits_.mirrorOnce)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(Address(st[D3DSAMP_ADDRESSV], limits_.mirrorOnce)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(Address(st[D3DSAMP_ADDRESSW], limits_.mirrorOnce)));
    const D3DCOLOR b = st[D3DSAMP_BORDERCOLOR];
    const float border[4] = {float((b >> 16) & 0xFF) / 255.0f, float((b >> 8) & 0xFF) / 255.0f,
                             float(b & 0xFF) / 255.0f, float(b >> 24) / 255.0f};
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    const DWORD mag = st[D3DSAMP_MAGFILTER], min = st[D3DSAMP_MINFILTER], mip = st[D3DSAMP_MIPFILTER];
    // GL has no anisotropic filter as such: it is linear filtering with a separate maximum, set at
    // the end.
    const bool magLinear = mag == D3DTEXF_LINEAR || mag == D3DTEXF_ANISOTROPIC;
    const bool minLinear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    GLenum mf;
    if (!mipmapped || mip == D3DTEXF_NONE) mf = minLinear ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT) mf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else mf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GLint(mf));
    float lodBias = AsFloat(st[D3DSAMP_MIPMAPLODBIAS]);
    // A bias that is not a number is replaced by 0.
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, lodBias == lodBias ? lodBias : 0.0f);
    // Direct3D's maximum mip level names the finest level that may be used, which in GL is the
    // lowest level of detail: a value of 2 keeps levels 0 and 1 out.
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(st[D3DSAMP_MAXMIPLEVEL]));
    if (limits_.maxAnisotropy > 1.0f) {
      const float a = min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC
                          ? std::clamp(float(st[D3DSAMP_MAXANISOTROPY]), 1.0f, limits_.maxAnisotropy)
                          : 1.0f;
      glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, a);
    }
  }

  void BindTextures(const ref::DrawCall& call, const Shader* vs, const Shader* ps) {
    for (UINT i = 0; i < ref::kMaxSamplers; ++i) {
      // A pixel shader says which samplers it reads. Without one, the fixed-function stages use
      // the first kMaxTextureStages.
      const bool used = ps ? (ps->t.samplerMask & (1u << i)) != 0 : i < ref::kMaxTextureStages;
      // The unit first: making or uploading a texture binds it on the active unit, which would
      // otherwise be the previous stage's.
      glActiveTexture(GL_TEXTURE0 + i);
      Tex* t = used && call.textures[i] ? Texture(*call.textures[i]) : nullptr;
      // All three kinds are bound on every unit, with 0 for those not wanted, so no texture of
      // another kind or from an earlier draw stays behind.
      glBindTexture(GL_TEXTURE_2D, t && t->target == GL_TEXTURE_2D ? t->name : 0);
      glBindTexture(GL_TEXTURE_CUBE_MAP, t && t->target == GL_TEXTURE_CUBE_MAP ? t->name : 0);
      glBindTexture(GL_TEXTURE_3D, t && t->target == GL_TEXTURE_3D ? t->name : 0);
      if (t) {
        Sampler(samplers_[i], call.samplerStates[i], t->levels > 1);
        glBindSampler(i, samplers_[i]);
      }
    }
    for (UINT i = 0; i < ref::kMaxVertexSamplers; ++i) {
      const bool used = vs && (vs->t.samplerMask & (1u << i));
      const UINT unit = kVertexSamplerUnit + i;
      glActiveTexture(GL_TEXTURE0 + unit);
      Tex* t = used && call.vertexTextures[i] ? Texture(*call.vertexTextures[i]) : nullptr;
      glBindTexture(GL_TEXTURE_2D, t && t->target == GL_TEXTURE_2D ? t->name : 0);
      glBindTexture(GL_TEXTURE_CUBE_MAP, t && t->target == GL_TEXTURE_CUBE_MAP ? t->name : 0);
      glBindTexture(GL_TEXTURE_3D, t && t->target == GL_TEXTURE_3D ? t->name : 0);
      if (t) {
        // Vertex samplers use the sampler objects that follow the pixel ones in the same array.
        Sampler(samplers_[ref::kMaxSamplers + i], call.vertexSamplerStates[i], t->levels > 1);
        glBindSampler(unit, samplers_[ref::kMaxSamplers + i]);
      }
    }
    // Later uploads bind to whatever unit is active. Leaving unit 0 active means that they disturb
    // only a unit the next draw binds again anyway.
    glActiveTexture(GL_TEXTURE0);
  }

  Limits limits_;
  WindowPresenters presenters_;  // the windows shown into, taken away with the backend
  // vbo_ has one scratch buffer per stream and ibo_ takes the scratch indices; both are refilled
  // by draws whose buffers are not kept. Of the two resolve framebuffers the first is for reading
  // and the second for writing.
  GLuint vao_ = 0, fbo_ = 0, vbo_[ref::kMaxStreams] = {}, ibo_ = 0, resolveFbo_[2] = {0, 0}, copyProgram_ = 0;
  GLuint stencilProgram_ = 0, stencilSource_ = 0;  // stencil from memory into samples
  std::unordered_map<void*, UINT> samples_;  // multisampled planes and their sample counts
  GLuint samplers_[ref::kMaxSamplers + ref::kMaxVertexSamplers] = {};
  // What each attachment point of fbo_ holds: 0 to 3 the colour targets, 4 depth alone, 5 depth
  // with stencil. UINT_MAX means unknown, so that the next attach goes through.
  UINT attached_[6] = {UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX};
  bool hasStencil_ = false;
  // Set by BindTargets for the targets now bound, as are the fields on either side; 0 means no
  // depth buffer.
  UINT depthBits_ = 0;
  unsigned colorTargets_ = 0, opaqueTargets_ = 0;  // draw buffers bound, those of opaque formats
  // This map owns the mirrors, while planes_ only points into it. Entries are therefore removed
  // through Drop, which cleans both maps.
  std::unordered_map<void*, std::unique_ptr<Tex>> textures_;  // by the first level's memory
  std::unordered_map<void*, std::pair<Tex*, UINT>> planes_;   // every level's memory
  std::unordered_map<std::string, GLuint> fixedShaders_;
  std::unordered_map<uint64_t, Program> programs_;
  // refs_ and list_ serve one draw at a time and are members only so that their memory is reused.
  // Their contents mean nothing once the draw is over.
  std::vector<long long> refs_;
  std::vector<GLuint> list_;
  std::unordered_map<const void*, Resident> resident_;  // kept buffers by the address of their memory
  std::vector<BYTE> staging_;
  std::vector<float> constF_;
  uint64_t clock_ = 0;
};

}  // namespace

std::unique_ptr<Backend> MakeGlBackend() {
  // The constructor issues GL calls at once, so the context has to be current before it runs. Null
  // tells the caller that no GL backend can be had.
  if (!MakeCurrent()) return nullptr;
  return std::make_unique<GlBackend>();
}

}  // namespace d3d9::gl
