// Vertex work: fetches every vertex a draw references from its streams and runs the vertex shader
// (four vertices at a time) or the fixed-function transform, lighting, fog and texture-coordinate
// generation, then projects it to the screen for the triangles that need no clipping; large
// draws in runs on the workers. Reads the streams and the context; writes only the vertex arrays
// it is handed.

#include "pipeline.h"

namespace d3d9::ref {

namespace {

// Reads the elements of one vertex; false when any lies outside its stream.
bool FetchVertex(const DrawContext& dc, long long vnum, float (*regs)[4], UINT regCount) {
  for (UINT r = 0; r < regCount; ++r) regs[r][0] = regs[r][1] = regs[r][2] = 0.0f, regs[r][3] = 1.0f;
  if (vnum < 0) return false;
  for (UINT i = 0; i < dc.elementCount; ++i) {
    const Element& e = dc.elements[i];
    const StreamView& s = dc.call->streams[e.stream];
    if (!s.data) {
      // A stream left unset reads as zeros, as on the platform.
      static const BYTE zeros[16] = {};
      if (e.target >= 0 && UINT(e.target) < regCount) DecodeElement(e.type, zeros, regs[e.target]);
      continue;
    }
    const unsigned long long at = (unsigned long long)s.offset + (unsigned long long)vnum * s.stride + e.offset;
    const UINT size = ElementSize(e.type);
    if (at + size > s.size) return false;
    if (e.target >= 0 && UINT(e.target) < regCount) DecodeElement(e.type, s.data + at, regs[e.target]);
  }
  return true;
}

void FixedLighting(const DrawContext& dc, const float in[kInCount][4], const float pc[4], const float n[3],
                   float diffuse[4], float specular[4]) {
  const D3DMATERIAL9& m = dc.call->material;
  const bool hasC0 = dc.ffPresent & (1u << kInColor0), hasC1 = dc.ffPresent & (1u << kInColor1);
  auto source = [&](DWORD src, const D3DCOLORVALUE& mat, float out[4]) {
    if (dc.colorVertex && src == D3DMCS_COLOR1 && hasC0) std::memcpy(out, in[kInColor0], 16);
    else if (dc.colorVertex && src == D3DMCS_COLOR2 && hasC1) std::memcpy(out, in[kInColor1], 16);
    else out[0] = mat.r, out[1] = mat.g, out[2] = mat.b, out[3] = mat.a;
  };
  float md[4], ms[4], ma[4], me[4];
  source(dc.diffuseSource, m.Diffuse, md);
  source(dc.specularSource, m.Specular, ms);
  source(dc.ambientSource, m.Ambient, ma);
  source(dc.emissiveSource, m.Emissive, me);

  float amb[3] = {0, 0, 0}, dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
  for (UINT i = 0; i < dc.lightCount; ++i) {
    const Light& l = dc.lights[i];
    float L[3];
    float att = 1.0f;
    if (l.type == D3DLIGHT_DIRECTIONAL) {
      std::memcpy(L, l.direction, 12);
    } else {
      for (int k = 0; k < 3; ++k) L[k] = l.position[k] - pc[k];
      const float d = std::sqrt(Dot3(L, L));
      if (d > l.range) continue;
      if (d > 0.0f) L[0] /= d, L[1] /= d, L[2] /= d;
      const float den = l.att0 + l.att1 * d + l.att2 * d * d;
      att = den > 0.0f ? 1.0f / den : 1.0f;
      if (l.type == D3DLIGHT_SPOT) {
        float dir[3] = {l.direction[0], l.direction[1], l.direction[2]};  // toward the light
        const float rho = Dot3(L, dir);
        if (rho <= l.cosPhi) continue;
        if (rho < l.cosTheta) {
          const float t = (rho - l.cosPhi) / (l.cosTheta - l.cosPhi);
          att *= l.falloff == 1.0f ? t : std::pow(std::max(t, 0.0f), l.falloff);
        }
      }
    }
    const float ndl = std::max(Dot3(n, L), 0.0f);
    for (int k = 0; k < 3; ++k) {
      amb[k] += att * l.ambient[k];
      dif[k] += att * ndl * l.diffuse[k];
    }
    if (dc.specularEnable && ndl > 0.0f) {
      float v[3];
      if (dc.localViewer) {
        v[0] = -pc[0], v[1] = -pc[1], v[2] = -pc[2];
        Normalize3(v);
      } else {
        v[0] = 0, v[1] = 0, v[2] = -1;
      }
      float h[3] = {L[0] + v[0], L[1] + v[1], L[2] + v[2]};
      Normalize3(h);
      const float ndh = Dot3(n, h);
      if (ndh > 0.0f) {
        const float s = m.Power > 0.0f ? std::pow(ndh, m.Power) : 1.0f;
        for (int k = 0; k < 3; ++k) spe[k] += att * s * l.specular[k];
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    diffuse[k] = Sat(me[k] + ma[k] * (dc.globalAmbient[k] + amb[k]) + md[k] * dif[k]);
    specular[k] = Sat(ms[k] * spe[k]);
  }
  diffuse[3] = Sat(md[3]);
  specular[3] = Sat(ms[3]);
}

void FixedVertex(const DrawContext& dc, const float in[kInCount][4], Vertex& v) {
  if (dc.pretransformed) {
    std::memcpy(v.pos, in[kInPos], 16);
  } else {
    const float p4[4] = {in[kInPos][0], in[kInPos][1], in[kInPos][2], 1.0f};
    Transform4(p4, dc.wvp, v.pos);
  }
  float* c0 = v.attr[kSlotColor0];
  float* c1 = v.attr[kSlotColor1];
  const bool hasC0 = dc.ffPresent & (1u << kInColor0), hasC1 = dc.ffPresent & (1u << kInColor1);
  // Camera-space position and normal, for lighting, fog and generated texture coordinates.
  float pc[4] = {0, 0, 0, 1}, n[3] = {0, 0, 0};
  if (!dc.pretransformed) {
    const float p4[4] = {in[kInPos][0], in[kInPos][1], in[kInPos][2], 1.0f};
    Transform4(p4, dc.worldView, pc);
    if (dc.ffPresent & (1u << kInNormal)) {
      for (int k = 0; k < 3; ++k)
        n[k] = in[kInNormal][0] * dc.normalMatrix[0][k] + in[kInNormal][1] * dc.normalMatrix[1][k] +
               in[kInNormal][2] * dc.normalMatrix[2][k];
      if (dc.normalize) Normalize3(n);
    }
  }
  if (dc.lighting && !dc.pretransformed) {
    FixedLighting(dc, in, pc, n, c0, c1);
  } else {
    if (hasC0) std::memcpy(c0, in[kInColor0], 16);
    else c0[0] = c0[1] = c0[2] = c0[3] = 1.0f;
    if (hasC1) std::memcpy(c1, in[kInColor1], 16);
    else c1[0] = c1[1] = c1[2] = c1[3] = 0.0f;
  }
  for (UINT s = 0; s < kMaxTextureStages; ++s) {
    const UINT idx = dc.texIndex[s] < 8 ? dc.texIndex[s] : 0;
    const float* t = in[kInTex0 + idx];
    float generated[4] = {0, 0, 0, 1};
    if (dc.texGen[s] != D3DTSS_TCI_PASSTHRU && !dc.pretransformed) {
      float e[3] = {0, 0, -1};  // toward the viewer
      if (dc.localViewer) {
        e[0] = -pc[0], e[1] = -pc[1], e[2] = -pc[2];
        Normalize3(e);
      }
      const float ne = Dot3(n, e);
      const float r[3] = {2 * ne * n[0] - e[0], 2 * ne * n[1] - e[1], 2 * ne * n[2] - e[2]};
      switch (dc.texGen[s]) {
        case D3DTSS_TCI_CAMERASPACENORMAL: std::memcpy(generated, n, 12); break;
        case D3DTSS_TCI_CAMERASPACEPOSITION: std::memcpy(generated, pc, 12); break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: std::memcpy(generated, r, 12); break;
        case D3DTSS_TCI_SPHEREMAP: {
          const float m = 2.0f * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
          generated[0] = m > 0 ? r[0] / m + 0.5f : 0.5f;
          generated[1] = m > 0 ? r[1] / m + 0.5f : 0.5f;
          generated[2] = 0.0f;
          break;
        }
        default: break;
      }
      t = generated;
    }
    float* o = v.attr[kSlotTex0 + s];
    const DWORD flags = dc.texFlags[s] & ~DWORD(D3DTTFF_PROJECTED);
    if (flags != D3DTTFF_DISABLE && !dc.pretransformed) {
      // A set of n components is extended with a 1 after them, then zeros: (u, 1, 0, 0),
      // (u, v, 1, 0), (u, v, w, 1), so the row after the last one translates it.
      float src[4] = {t[0], t[1], t[2], t[3]};
      const int dims = t == generated ? 3 : dc.texDims[idx];
      if (dims >= 1 && dims < 4) {
        src[dims] = 1.0f;
        for (int k = dims + 1; k < 4; ++k) src[k] = 0.0f;
      }
      Transform4(src, dc.texMatrix[s], o);
    } else {
      std::memcpy(o, t, 16);
    }
  }
  v.attr[kSlotPointSize][0] = (dc.ffPresent & (1u << kInPSize)) ? in[kInPSize][0] : dc.pointSize;
  if (dc.fog == 1) {
    // Vertex fog from camera-space depth; without a vertex fog mode (and for pretransformed
    // vertices) the specular alpha is the fog factor.
    if (!dc.pretransformed && dc.fogVertexMode != D3DFOG_NONE) {
      const float d = dc.rangeFog ? std::sqrt(pc[0] * pc[0] + pc[1] * pc[1] + pc[2] * pc[2]) : pc[2];
      v.attr[kSlotFog][0] = FogFactor(dc, dc.fogVertexMode, d);
    } else {
      v.attr[kSlotFog][0] = c1[3];
    }
  }
  if (dc.clipPlanes) {
    const float p4[4] = {in[kInPos][0], in[kInPos][1], in[kInPos][2], 1.0f};
    float w[4];
    Transform4(p4, dc.world, w);
    for (UINT i = 0; i < kMaxClipPlanes; ++i) {
      const float* pl = dc.call->clipPlanes[i];
      v.clip[i] = pl[0] * w[0] + pl[1] * w[1] + pl[2] * w[2] + pl[3] * w[3];
    }
  }
}

// Processes `count` vertices; valid[i] false for a vertex that could not be read.
void ProcessVertices(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid) {
  if (!dc.vs) {
    float in[kInCount][4];
    for (size_t i = 0; i < count; ++i) {
      valid[i] = FetchVertex(dc, vnums[i], in, kInCount);
      std::memset(&out[i], 0, sizeof(Vertex));
      if (valid[i]) FixedVertex(dc, in, out[i]);
    }
    return;
  }
  VmContext ctx;
  ctx.program = dc.vs;
  ctx.constF = dc.vsF;
  ctx.constFCount = kMaxVertexShaderConstantsF;
  ctx.constI = dc.vsI;
  ctx.constB = dc.vsB;
  ctx.samplers = dc.vsamplers;
  ctx.samplerCount = kMaxVertexSamplers;
  for (size_t base = 0; base < count; base += kLanes) {
    const size_t n = std::min<size_t>(kLanes, count - base);
    std::memset(ctx.input, 0, sizeof ctx.input);
    std::memset(ctx.output, 0, sizeof ctx.output);
    std::memset(&ctx.position, 0, sizeof ctx.position);
    ctx.laneMask = 0;
    for (size_t l = 0; l < n; ++l) {
      float in[16][4];
      valid[base + l] = FetchVertex(dc, vnums[base + l], in, 16);
      if (!valid[base + l]) continue;
      ctx.laneMask |= 1u << l;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 4; ++c) ctx.input[r].c[c][l] = in[r][c];
    }
    // An unwritten fog output reads 0: the vertex is wholly fogged, as on the platform.
    for (size_t l = 0; l < kLanes; ++l) ctx.output[kSlotFog].c[0][l] = 0.0f;
    if (ctx.laneMask && !Execute(ctx)) ctx.laneMask = 0;
    for (size_t l = 0; l < n; ++l) {
      Vertex& v = out[base + l];
      if (!(ctx.laneMask & (1u << l))) {
        valid[base + l] = false;
        continue;
      }
      for (int c = 0; c < 4; ++c) v.pos[c] = ctx.position.c[c][l];
      for (int s = 0; s < kSlotCount; ++s)
        for (int c = 0; c < 4; ++c) {
          float x = ctx.output[s].c[c][l];
          if (dc.colorsSaturated && (s == kSlotColor0 || s == kSlotColor1)) x = Sat(x);
          v.attr[s][c] = x;
        }
      for (UINT i = 0; i < kMaxClipPlanes; ++i) {
        const float* pl = dc.call->clipPlanes[i];
        v.clip[i] = pl[0] * v.pos[0] + pl[1] * v.pos[1] + pl[2] * v.pos[2] + pl[3] * v.pos[3];
      }
    }
  }
}

// Many vertices in runs of 16 on the workers, short enough to share even a model of a few hundred
// vertices out: each vertex's result depends on it alone (and runs start at multiples of four,
// so vertex shaders see the same groups of four).
constexpr size_t kRun = 16;

// ProcessVertices, and (projected != nullptr) each valid vertex also projected to the screen,
// as a triangle that needs no clipping uses it.
void ProcessAndProject(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid,
                       Vertex* projected) {
  ProcessVertices(dc, vnums, count, out, valid);
  if (!projected) return;
  for (size_t i = 0; i < count; ++i) {
    if (!valid[i]) continue;
    projected[i] = out[i];
    Project(dc, projected[i]);
  }
}

}  // namespace

void ProcessVerticesInParallel(const DrawContext& dc, const long long* vnums, size_t count, Vertex* out, char* valid,
                               Vertex* projected) {
  if (count < 4 * kRun || WorkerCount() <= 1) {
    ProcessAndProject(dc, vnums, count, out, valid, projected);
    return;
  }
  struct Job {
    const DrawContext* dc;
    const long long* vnums;
    size_t count;
    Vertex* out;
    char* valid;
    Vertex* projected;
  } job{&dc, vnums, count, out, valid, projected};
  RunOnWorkers(int((count + kRun - 1) / kRun), [](void* p, int i, int) {
    const Job* j = static_cast<const Job*>(p);
    const size_t first = size_t(i) * kRun;
    ProcessAndProject(*j->dc, j->vnums + first, std::min(kRun, j->count - first), j->out + first, j->valid + first,
                      j->projected ? j->projected + first : nullptr);
  }, &job);
}

}  // namespace d3d9::ref
