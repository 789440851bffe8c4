// Texture sampling: address modes, point/linear filters, mip selection, cube faces.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "internal.h"

namespace d3d9::ref {

// Integer texel coordinate under an address mode; -1 means "border".
int TexelAddress(int i, int size, DWORD mode) {
  // Callers reject a zero size first, because the modulo cases below would divide by zero.
  // In-range coordinates return unchanged, whatever the mode.
  if (i >= 0 && i < size) return i;
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      // The remainder takes the sign of i, so negatives need one more size added: with size 4, i =
      // -1 gives -1 and then 3, while i = 5 gives 1.
      const int m = i % size;
      return m < 0 ? m + size : m;
    }
    case D3DTADDRESS_MIRROR: {
      // One period is the texture followed by its mirror image. With size 4 the period is 8: i = 4
      // reads texel 3, and i = -1 becomes 7 and reads texel 0, so edge texels repeat at the seams.
      const int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
      // One reflection about zero, then a clamp. With size 4, -1 reads texel 0, -3 reads texel 2,
      // and both -5 and 4 end at texel 3.
      const int m = i < 0 ? -i - 1 : i;
      return m < size ? m : size - 1;
    }
    case D3DTADDRESS_BORDER: return -1;
    default: return i < 0 ? 0 : size - 1;  // CLAMP
  }
}

namespace {

// The factor a projected read (texldp, D3DTTFF_PROJECTED) scales its coordinates by; a w of 0
// reads at the origin rather than at infinity.
inline float ProjectiveScale(float w) { return w != 0.0f ? 1.0f / w : 0.0f; }

// Reads one texel with addressing applied per axis. A border result on either axis replaces the
// whole texel with the border colour, and it must be tested before the unsigned casts, where -1
// would become a huge coordinate.
void Fetch(const Sampler& s, const SurfaceView& level, int x, int y, float out[4]) {
  const int ax = TexelAddress(x, int(level.width), s.address[0]);
  const int ay = TexelAddress(y, int(level.height), s.address[1]);
  if (ax < 0 || ay < 0) {
    for (int i = 0; i < 4; ++i) out[i] = s.border[i];
    return;
  }
  if (level.format == D3DFMT_R32F) {
    // The shadow map, read nine times per pixel: (r, 1, 1, 1) straight from the row.
    std::memcpy(&out[0], static_cast<const BYTE*>(level.bits) + size_t(ay) * level.pitch + size_t(ax) * 4, 4);
    out[1] = out[2] = out[3] = 1.0f;
    return;
  }
  DecodeTexel(level, UINT(ax), UINT(ay), out);
}

// Samples one 2-D level at normalised coordinates. A level without storage or with a zero
// dimension gives opaque black, which also keeps a zero size away from TexelAddress.
void SampleLevel(const Sampler& s, const SurfaceView& level, float u, float v, DWORD filter, float out[4]) {
  if (!level.bits || level.width == 0 || level.height == 0) {
    out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
    return;
  }
  const float fu = u * float(level.width), fv = v * float(level.height);
  if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC) {
    // Clamp the float before conversion so huge coordinates cannot overflow an int.
    const float cu = std::clamp(std::floor(fu), -1.0e8f, 1.0e8f);
    const float cv = std::clamp(std::floor(fv), -1.0e8f, 1.0e8f);
    Fetch(s, level, int(cu), int(cv), out);
    return;
  }
  // Texel centres lie at half-integers, hence the shift by 0.5. With width 4 and u = 0.5, fu is 2
  // and x is 1.5, so texels 1 and 2 are blended equally. The clamp leaves room in an int for the +
  // 1 below.
  const float x = std::clamp(fu - 0.5f, -1.0e8f, 1.0e8f), y = std::clamp(fv - 0.5f, -1.0e8f, 1.0e8f);
  const float x0 = std::floor(x), y0 = std::floor(y);
  const float ax = x - x0, ay = y - y0;
  const int ix = int(x0), iy = int(y0);
  float t00[4], t10[4], t01[4], t11[4];
  // All four neighbours go through the address mode separately, so a footprint across an edge can
  // mix wrapped, mirrored or border texels with interior ones.
  Fetch(s, level, ix, iy, t00);
  Fetch(s, level, ix + 1, iy, t10);
  Fetch(s, level, ix, iy + 1, t01);
  Fetch(s, level, ix + 1, iy + 1, t11);
  for (int i = 0; i < 4; ++i) {
    const float top = t00[i] + (t10[i] - t00[i]) * ax;
    const float bottom = t01[i] + (t11[i] - t01[i]) * ax;
    out[i] = top + (bottom - top) * ay;
  }
}

// A volume level: slices `slicePitch` apart, addressed in w by the third address mode.
void FetchVolume(const Sampler& s, const SurfaceView& level, int x, int y, int z, float out[4]) {
  // The three-axis counterpart of Fetch: a border result on one axis is enough to return the
  // border colour.
  const int ax = TexelAddress(x, int(level.width), s.address[0]);
  const int ay = TexelAddress(y, int(level.height), s.address[1]);
  const int az = TexelAddress(z, int(level.depth), s.address[2]);
  if (ax < 0 || ay < 0 || az < 0) {
    for (int i = 0; i < 4; ++i) out[i] = s.border[i];
    return;
  }
  // Works on a copy of the view whose base is moved to the chosen slice, so DecodeTexel can
  // address it as a 2-D surface with the same pitch and format.
  SurfaceView slice = level;
  slice.bits = static_cast<BYTE*>(level.bits) + size_t(az) * level.slicePitch;
  DecodeTexel(slice, UINT(ax), UINT(ay), out);
}

// The volume counterpart of SampleLevel, with the same opaque black for an empty level, the same
// half-texel shift and the same clamp before converting to int.
void SampleVolumeLevel(const Sampler& s, const SurfaceView& level, float u, float v, float w, DWORD filter,
                       float out[4]) {
  if (!level.bits || level.width == 0 || level.height == 0 || level.depth == 0) {
    out[0] = out[1] = out[2] = 0.0f, out[3] = 1.0f;
    return;
  }
  const float fu = std::clamp(u * float(level.width), -1.0e8f, 1.0e8f);
  const float fv = std::clamp(v * float(level.height), -1.0e8f, 1.0e8f);
  const float fw = std::clamp(w * float(level.depth), -1.0e8f, 1.0e8f);
  if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC) {
    FetchVolume(s, level, int(std::floor(fu)), int(std::floor(fv)), int(std::floor(fw)), out);
    return;
  }
  const float x = fu - 0.5f, y = fv - 0.5f, z = fw - 0.5f;
  const float x0 = std::floor(x), y0 = std::floor(y), z0 = std::floor(z);
  const float ax = x - x0, ay = y - y0, az = z - z0;
  float acc[4] = {0, 0, 0, 0};
  for (int k = 0; k < 8; ++k) {
    // The bits of k select one of the eight surrounding texels. For k = 5, dx = 1, dy = 0 and dz =
    // 1, so the weight is ax * (1 - ay) * az. The eight weights sum to 1, up to rounding.
    const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
    const float weight = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * (dz ? az : 1 - az);
    float t[4];
    FetchVolume(s, level, int(x0) + dx, int(y0) + dy, int(z0) + dz, t);
    for (int i = 0; i < 4; ++i) acc[i] += weight * t[i];
  }
  for (int i = 0; i < 4; ++i) out[i] = acc[i];
}

// Picks the cube face and its (u, v) for a direction.
int CubeFace(float x, float y, float z, float* u, float* v) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  int face;
  float sc, tc, ma;
  // The axis of largest magnitude picks the face, and ties go to x before y before z. Direction
  // (2, 1, -1) takes face 0 with sc = 1, tc = -1 and ma = 2, which gives u = 0.75 and v = 0.25.
  if (ax >= ay && ax >= az) {
    face = x >= 0 ? 0 : 1;
    ma = ax;
    sc = x >= 0 ? -z : z;
    tc = -y;
  } else if (ay >= az) {
    face = y >= 0 ? 2 : 3;
    ma = ay;
    sc = x;
    tc = y >= 0 ? z : -z;
  } else {
    face = z >= 0 ? 4 : 5;
    ma = az;
    sc = z >= 0 ? x : -x;
    tc = -y;
  }
  // Zero is possible here when all three components are zero. Dividing by 1 instead makes that
  // direction read the centre of face 0.
  if (ma == 0.0f) ma = 1.0f;
  *u = 0.5f * (sc / ma + 1.0f);
  *v = 0.5f * (tc / ma + 1.0f);
  return face;
}

}  // namespace

float SrgbToLinear(float v) {
  // Written as comparisons so that a NaN fails the first test and becomes 0, along with negatives.
  // Values above 1 become 1.
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  // The straight segment near black avoids the power curve. An input of 0.5 takes the curve and
  // gives about 0.214.
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float LinearToSrgb(float v) {
  // The same clamp as SrgbToLinear, NaN included, which also keeps a negative base out of
  // std::pow.
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// Samples one quad, with coords and out indexed by component first and lane second. Lanes 0, 1 and
// 2 supply the differences for the level of detail, so lane order matters unless the mode is Lod.
// lodIn may be null: it then adds nothing in Bias mode and counts as 0 in Lod mode.
void SampleLanes(const Sampler& s, const float coords[4][kLanes], SampleMode mode, const float* lodIn,
                 bool projected, float out[4][kLanes]) {
  const TextureView* t = s.texture;
  // With no usable texture, all lanes read opaque black. This tests just the first level of the
  // first face; other levels are tested when SampleLevel or SampleVolumeLevel reads them.
  if (!t || t->levelCount == 0 || !t->levels[0][0].bits) {
    for (int l = 0; l < kLanes; ++l) out[0][l] = out[1][l] = out[2][l] = 0.0f, out[3][l] = 1.0f;
    return;
  }
  const bool cube = !t->volume && t->faces == 6;  // anything else reads as a 2-D texture
  float u[kLanes], v[kLanes], w[kLanes] = {0, 0, 0, 0};
  int face[kLanes] = {0, 0, 0, 0};
  for (int l = 0; l < kLanes; ++l) {
    float x = coords[0][l], y = coords[1][l], z = coords[2][l];
    // Projection comes before the face choice, since CubeFace needs the final direction.
    if (projected) {
      const float q = ProjectiveScale(coords[3][l]);
      x *= q, y *= q, z *= q;
    }
    if (cube) face[l] = CubeFace(x, y, z, &u[l], &v[l]);
    else u[l] = x, v[l] = y, w[l] = z;
  }
  const SurfaceView& base = t->levels[face[0]][0];
  // Level of detail from the quad's differences, in texels of level 0.
  float lodQuad = 0.0f;
  // One level and one filter whatever the footprint: the level of detail does not matter.
  const bool lodMatters = (s.mipFilter != D3DTEXF_NONE && t->levelCount > 1) || s.minFilter != s.magFilter;
  if (mode != SampleMode::Lod && lodMatters) {
    const float sw = float(base.width), sh = float(base.height);
    // Lane 1 minus lane 0 is the step along one screen axis, lane 2 minus lane 0 the step along
    // the other. The longer step, squared, becomes rho2.
    const float dux = (u[1] - u[0]) * sw, dvx = (v[1] - v[0]) * sh;
    const float duy = (u[2] - u[0]) * sw, dvy = (v[2] - v[0]) * sh;
    float rho2 = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
    if (t->volume) {
      const float d = float(base.depth), dwx = (w[1] - w[0]) * d, dwy = (w[2] - w[0]) * d;
      rho2 = std::max(dux * dux + dvx * dvx + dwx * dwx, duy * duy + dvy * dvy + dwy * dwy);
    }
    // Halving the logarithm of the squared length saves a square root: a step of 4 texels gives
    // rho2 = 16 and level 2. A zero footprint has no logarithm, so it gets a value low enough to
    // count as magnification.
    lodQuad = rho2 > 0.0f ? 0.5f * std::log2(rho2) : -100.0f;
  }
  // The cap keeps level indices within kMaxMipLevels. maxMipLevel is the most detailed level
  // allowed, so it acts as the lower bound on the index, itself limited to the last level present.
  const int maxLevel = int(std::min(t->levelCount, kMaxMipLevels)) - 1;
  const int firstLevel = std::min(int(s.maxMipLevel), maxLevel);
  if (!lodMatters && !t->volume && !cube) {
    // One level and one filter for every lane (the shadow map, the text atlas): what the
    // general path below picks when the level of detail cannot matter, without its per-lane
    // choices.
    const SurfaceView& level = t->levels[0][firstLevel];
    for (int l = 0; l < kLanes; ++l) {
      float texel[4];
      SampleLevel(s, level, u[l], v[l], s.magFilter, texel);
      if (s.srgb)
        for (int i = 0; i < 3; ++i) texel[i] = SrgbToLinear(texel[i]);
      for (int i = 0; i < 4; ++i) out[i][l] = texel[i];
    }
    return;
  }
  for (int l = 0; l < kLanes; ++l) {
    float lod = lodQuad + s.lodBias;
    if (mode == SampleMode::Bias && lodIn) lod += lodIn[l];
    if (mode == SampleMode::Lod) lod = (lodIn ? lodIn[l] : 0.0f) + s.lodBias;
    // A NaN would fail both comparisons with zero below and reach the conversion to int. As 0 it
    // selects the magnification filter and firstLevel.
    if (!(lod == lod)) lod = 0.0f;
    // The filter follows the biased level of detail before it is limited to the available levels,
    // so minification can apply even when one level exists.
    const DWORD filter = lod > 0.0f ? s.minFilter : s.magFilter;
    float texel[4];
    const int f = cube ? face[l] : 0;
    // Captures by reference, so it uses the current lane's coordinates and filter. The caller
    // chooses the face and level.
    auto sampleLevel = [&](const SurfaceView& level, float out4[4]) {
      if (t->volume) SampleVolumeLevel(s, level, u[l], v[l], w[l], filter, out4);
      else SampleLevel(s, level, u[l], v[l], filter, out4);
    };
    if (s.mipFilter == D3DTEXF_NONE || maxLevel == 0 || lod <= 0.0f) {
      sampleLevel(t->levels[f][firstLevel], texel);
    } else if (s.mipFilter == D3DTEXF_POINT) {
      // Rounds to the nearest level: 1.4 reads level 1 and 1.5 reads level 2, within firstLevel
      // and maxLevel.
      const int level = std::clamp(int(std::floor(lod + 0.5f)) , firstLevel, maxLevel);
      sampleLevel(t->levels[f][level], texel);
    } else {
      // Blends two adjacent levels: 1.25 takes level 1 plus a quarter of the way to level 2. At
      // maxLevel, or on a whole number, the second read is skipped because it would not change the
      // result.
      const float cl = std::clamp(lod, float(firstLevel), float(maxLevel));
      const int l0 = int(std::floor(cl));
      const int l1 = std::min(l0 + 1, maxLevel);
      const float frac = cl - float(l0);
      float a[4], b[4];
      sampleLevel(t->levels[f][l0], a);
      if (l1 != l0 && frac > 0.0f) {
        sampleLevel(t->levels[f][l1], b);
        for (int i = 0; i < 4; ++i) a[i] += (b[i] - a[i]) * frac;
      }
      for (int i = 0; i < 4; ++i) texel[i] = a[i];
    }
    // Alpha is left as it is; the conversion applies to the three colour channels.
    if (s.srgb)
      for (int i = 0; i < 3; ++i) texel[i] = SrgbToLinear(texel[i]);
    for (int i = 0; i < 4; ++i) out[i][l] = texel[i];
  }
}

}  // namespace d3d9::ref

namespace d3d9::ref {
namespace {

#if defined(__x86_64__)

// The clamped point-sampling texel numbers of SampleWide, eight lanes at a time; returns the
// lanes done (a multiple of eight). The float clamp as max/min sends a NaN to -1e8 where the
// scalar code converts it to INT_MIN: both end at texel 0, as does everything below it.
__attribute__((target("avx2"))) int ClampedIndicesAvx2(const float* u, const float* v, int lanes, float fw,
                                                      float fh, int wmax, int hmax, int stride, int32_t* index) {
  const __m256 w8 = _mm256_set1_ps(fw), h8 = _mm256_set1_ps(fh);
  const __m256 lo = _mm256_set1_ps(-1.0e8f), hi = _mm256_set1_ps(1.0e8f);
  const __m256i zero = _mm256_setzero_si256(), wm = _mm256_set1_epi32(wmax), hm = _mm256_set1_epi32(hmax);
  const __m256i st = _mm256_set1_epi32(stride);
  int l = 0;
  for (; l + 8 <= lanes; l += 8) {
    // The bound must stay the second operand of the max: the instruction returns that operand when
    // either is NaN, which is what turns a NaN into -1e8.
    const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_floor_ps(_mm256_mul_ps(_mm256_loadu_ps(u + l), w8)), lo), hi);
    const __m256 y = _mm256_min_ps(_mm256_max_ps(_mm256_floor_ps(_mm256_mul_ps(_mm256_loadu_ps(v + l), h8)), lo), hi);
    const __m256i ax = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(x), zero), wm);
    const __m256i ay = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(y), zero), hm);
    // An aligned store, so index must be 32-byte aligned; steps of eight 4-byte entries keep it
    // so. With ay = 2, a stride of 256 and ax = 5, the entry is 517.
    _mm256_store_si256(reinterpret_cast<__m256i*>(index + l), _mm256_add_epi32(_mm256_mullo_epi32(ay, st), ax));
  }
  return l;
}
#endif

}  // namespace

// Samples many lanes, giving what SampleLanes would for consecutive quads. A null out[k] means
// that channel is not wanted. coords[3] must be readable when projected, and the quad loop at the
// end reads all four arrays. lanes must not exceed kWideLanes, the size of the local index arrays,
// and the quad loop needs a multiple of kLanes.
__attribute__((target_clones("avx2", "default"))) void SampleWide(const Sampler& s, const float* const coords[4], int lanes, SampleMode mode, const float* lod,
                bool projected, float* const out[4]) {
  const TextureView* t = s.texture;
  const bool lodMatters = t && ((s.mipFilter != D3DTEXF_NONE && t->levelCount > 1) || s.minFilter != s.magFilter);
  // Null or empty textures fail this test too and reach the quad loop, where SampleLanes writes
  // the opaque black.
  if (t && t->levelCount != 0 && t->levels[0][0].bits && !t->volume && t->faces != 6 && !lodMatters) {
    // SampleLanes' one-level path, without its per-quad set-up.
    const int maxLevel = int(std::min(t->levelCount, kMaxMipLevels)) - 1;
    const SurfaceView& level = t->levels[0][std::min(int(s.maxMipLevel), maxLevel)];
    const float* const cu = coords[0];
    const float* const cv = coords[1];
    // Clamping on both axes means no border case, and without sRGB conversion the stored float can
    // be copied straight to the output.
    const bool pointR32F = level.bits && level.width && level.height && level.format == D3DFMT_R32F &&
                           s.magFilter != D3DTEXF_LINEAR && s.magFilter != D3DTEXF_ANISOTROPIC && !s.srgb &&
                           s.address[0] == D3DTADDRESS_CLAMP && s.address[1] == D3DTADDRESS_CLAMP;
    if (pointR32F) {
      // The shadow map: clamped point reads of (r, 1, 1, 1). Offsets first (vectorised), then
      // the reads.
      const float fw = float(level.width), fh = float(level.height);
      const int wmax = int(level.width) - 1, hmax = int(level.height) - 1;
      const BYTE* bits = static_cast<const BYTE*>(level.bits);
      const size_t pitch = level.pitch;
      // Texel numbers work only if the pitch is a whole number of 4-byte texels, and the product
      // bound keeps them within int32_t. A pitch of 8192 with 2048 rows gives 4194304 entries,
      // well inside.
      if (!projected && pitch % 4 == 0 && pitch / 4 * size_t(level.height) < (size_t(1) << 31)) {
        // Texel numbers in 32 bits, without the projection's division: a loop that vectorises.
        const int stride = int(pitch / 4);
        alignas(32) int32_t index[kWideLanes];
        int l = 0;
#if defined(__x86_64__)
        if (UseAvx2()) l = ClampedIndicesAvx2(cu, cv, lanes, fw, fh, wmax, hmax, stride, index);
#endif
        // Carries on from the lanes already done, so it handles the remainder after the vector
        // code, or all lanes when that did not run.
        for (; l < lanes; ++l) {
          const int ix = int(std::clamp(std::floor(cu[l] * fw), -1.0e8f, 1.0e8f));
          const int iy = int(std::clamp(std::floor(cv[l] * fh), -1.0e8f, 1.0e8f));
          const int ax = ix < 0 ? 0 : ix > wmax ? wmax : ix;
          const int ay = iy < 0 ? 0 : iy > hmax ? hmax : iy;
          index[l] = ay * stride + ax;
        }
        if (out[0])
          for (int l = 0; l < lanes; ++l) std::memcpy(&out[0][l], bits + size_t(index[l]) * 4, 4);
        for (int k = 1; k < 4; ++k)
          if (out[k])
            for (int l = 0; l < lanes; ++l) out[k][l] = 1.0f;
        return;
      }
      // Byte offsets in size_t cover what the 32-bit route excludes: projected reads, pitches not
      // divisible by 4 and very large levels.
      size_t offset[kWideLanes];
      for (int l = 0; l < lanes; ++l) {
        float x = cu[l], y = cv[l];
        if (projected) {
          const float q = ProjectiveScale(coords[3][l]);
          x *= q, y *= q;
        }
        const int ix = int(std::clamp(std::floor(x * fw), -1.0e8f, 1.0e8f));
        const int iy = int(std::clamp(std::floor(y * fh), -1.0e8f, 1.0e8f));
        const int ax = ix < 0 ? 0 : ix > wmax ? wmax : ix;
        const int ay = iy < 0 ? 0 : iy > hmax ? hmax : iy;
        offset[l] = size_t(ay) * pitch + size_t(ax) * 4;
      }
      if (out[0])
        for (int l = 0; l < lanes; ++l) std::memcpy(&out[0][l], bits + offset[l], 4);
      for (int k = 1; k < 4; ++k)
        if (out[k])
          for (int l = 0; l < lanes; ++l) out[k][l] = 1.0f;
      return;
    }
    const UINT bpp = BitsPerPixel(level.format) / 8;
    // Direct addressing needs a whole number of bytes per texel. A format under 8 bits gives bpp =
    // 0, and block-compressed texels have no address of their own, so both go to SampleLevel.
    const bool pointPlain = level.bits && level.width && level.height && bpp && !IsBlockCompressed(level.format) &&
                            s.magFilter != D3DTEXF_LINEAR && s.magFilter != D3DTEXF_ANISOTROPIC;
    for (int l = 0; l < lanes; ++l) {
      float x = cu[l], y = cv[l];
      if (projected) {
        const float q = ProjectiveScale(coords[3][l]);
        x *= q, y *= q;
      }
      float texel[4];
      if (pointPlain) {
        // SampleLevel's point read, decoding the texel without DecodeTexel's checks.
        const int ix = int(std::clamp(std::floor(x * float(level.width)), -1.0e8f, 1.0e8f));
        const int iy = int(std::clamp(std::floor(y * float(level.height)), -1.0e8f, 1.0e8f));
        // Inside the texture (the common case) no address mode applies.
        const int ax = ix >= 0 && ix < int(level.width) ? ix : TexelAddress(ix, int(level.width), s.address[0]);
        const int ay = iy >= 0 && iy < int(level.height) ? iy : TexelAddress(iy, int(level.height), s.address[1]);
        // ay is -1 for a border read, so the row is held at 0 to keep the pointer inside the level
        // until the border test below.
        const BYTE* at = static_cast<const BYTE*>(level.bits) + size_t(std::max(ay, 0)) * level.pitch;
        if (ax < 0 || ay < 0) {
          for (int i = 0; i < 4; ++i) texel[i] = s.border[i];
        } else if (level.format == D3DFMT_R32F) {
          std::memcpy(&texel[0], at + size_t(ax) * 4, 4);
          texel[1] = texel[2] = texel[3] = 1.0f;
        } else if (level.format == D3DFMT_A8R8G8B8) {
          // What DecodeColor does for it, without its dispatch.
          DWORD v;
          std::memcpy(&v, at + size_t(ax) * 4, 4);
          ColorToFloat4(v, texel);
        } else {
          DecodeColor(level.format, static_cast<const BYTE*>(level.bits) + size_t(ay) * level.pitch + size_t(ax) * bpp,
                      texel);
        }
      } else {
        // Takes linear filtering, the formats excluded above and a chosen level without storage,
        // which comes back opaque black.
        SampleLevel(s, level, x, y, s.magFilter, texel);
      }
      if (s.srgb)
        for (int i = 0; i < 3; ++i) texel[i] = SrgbToLinear(texel[i]);
      for (int i = 0; i < 4; ++i)
        if (out[i]) out[i][l] = texel[i];
    }
    return;
  }
  // Volumes, cubes and reads where the level of detail matters go quad by quad, since SampleLanes
  // takes its differences within one quad. The copies move kLanes values at a time, even on the
  // last pass.
  for (int q = 0; q < lanes; q += kLanes) {
    float c[4][kLanes], o[4][kLanes], lq[kLanes];
    for (int k = 0; k < 4; ++k) std::memcpy(c[k], coords[k] + q, sizeof c[k]);
    if (lod) std::memcpy(lq, lod + q, sizeof lq);
    // A null lod is passed on as null, so lq is not read uninitialised.
    SampleLanes(s, c, mode, lod ? lq : nullptr, projected, o);
    for (int k = 0; k < 4; ++k)
      if (out[k]) std::memcpy(out[k] + q, o[k], sizeof o[k]);
  }
}

}  // namespace d3d9::ref
