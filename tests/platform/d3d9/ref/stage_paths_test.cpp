// One simple texture stage (SELECTARG1, SELECTARG2 or MODULATE of plain arguments, the text's and
// the corner quad's) is shaded in batches of quads; the same stage followed by a stage that only
// passes the current colour on runs through the general stage code one quad at a time. Both
// must give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "helpers.h"

using namespace reftest;

namespace {

// Draws one seeded list of triangles with the software rasteriser and compares the raw bytes of
// the results. Triangles makes the vertices once; Render takes them with a Stage, a Sampling and a
// Merge, builds a fresh texture, target and DrawCall, draws, and returns the target's bytes. The
// test calls Render three times per combination: with a second pass-on stage as the reference,
// without it, and without it on four threads. The worker count is state shared by the draws, so
// Render sets it before drawing and the test sets it to 0 when it ends.
struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse, specular;
  float u, v;
};
// Has to match Vertex member for member: 16 bytes of position, two 4-byte colours, 8 bytes of
// texture coordinates, 32 in all.
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Many small triangles that overlap (written in order), texture coordinates reaching past the
// texture on every side (the address modes), colours and depths varying over each.
std::vector<Vertex> Triangles() {
  std::vector<Vertex> tris;
  unsigned seed = 4242;
  // A linear congruential generator; unsigned arithmetic wraps by definition, and the low 8 bits,
  // the least random ones, are shifted out. The fixed seed repeats the sequence from run to run. n
  // must be above 0.
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % unsigned(n));
  };
  // The compiler may choose the order of the four next calls, so channels could swap between
  // builds. That does no harm, as the pictures compared in one run share one vertex list.
  auto colour = [&] { return D3DCOLOR_ARGB(next(256), next(256), next(256), next(256)); };
  for (int i = 0; i < 300; ++i) {
    // x runs from -4 to 55.75 and y from -4 to 39.75 in quarter pixels; with sizes up to 13 some
    // triangles cross the edges of the 64 x 48 target.
    const float x = float(next(60)) + 0.25f * float(next(4)) - 4.0f, y = float(next(44)) + 0.25f * float(next(4)) - 4.0f;
    const float s = 2.0f + float(next(12)), z = 0.1f + 0.002f * float(next(300));
    const float u = 0.05f * float(next(60)) - 1.2f, v = 0.05f * float(next(60)) - 1.2f;
    tris.push_back({x, y, z, 1.0f, colour(), colour(), u, v});
    // The three rhw values differ (1, 0.5, 0.8), so interpolation has to be perspective-correct
    // and is not plain linear.
    tris.push_back({x + s, y + 0.5f * s, z + 0.05f, 0.5f, colour(), colour(), u + 0.7f, v + 0.1f});
    tris.push_back({x + 0.25f * s, y + s, z + 0.1f, 0.8f, colour(), colour(), u - 0.2f, v + 0.9f});
  }
  return tris;
}

struct Stage {
  DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
};
struct Sampling {
  D3DFORMAT format;
  DWORD filter, address;
};
// flat comes last with a default, so the five-value rows of the merge table stay smoothly shaded.
struct Merge {
  bool blend, alphaTest, depth, specular;
  int fog;  // 0 none, 1 vertex (the specular alpha), 2 table (linear in z)
  bool flat = false;
};

// A null sampling leaves texture 0 unbound. The result holds the colour rows, followed by the
// depth rows when m.depth is set, so a difference in stored depth also fails the comparison.
std::vector<BYTE> Render(const std::vector<Vertex>& tris, const Stage& st, const Sampling* sampling, const Merge& m,
                         bool passOn, UINT threads) {
  SetWorkerThreads(threads);
  Texture tex(sampling ? sampling->format : D3DFMT_A8R8G8B8, 16, 8);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 16; ++x) {
      // x * 31 + y * 7 + 1 is different for all 128 texels, and multiplying by an odd constant
      // modulo 2^32 keeps them different, so fetching a wrong texel shows up.
      const DWORD bits = 0x9E3779B9u * (x * 31 + y * 7 + 1);
      if (BitsPerPixel(tex.surface.view.format) == 16) {
        const WORD w = WORD(bits >> 16);
        std::memcpy(tex.surface.At(x, y), &w, 2);
      } else if (tex.surface.view.format == D3DFMT_R32F) {
        // The top 24 bits over 2^24 give an exact float in [0, 1), with no NaN or infinity: texel
        // (0, 0) is 0x9E3779 / 2^24, about 0.618.
        const float f = float(bits >> 8) / float(1u << 24);
        std::memcpy(tex.surface.At(x, y), &f, 4);
      } else {
        std::memcpy(tex.surface.At(x, y), &bits, 4);
      }
    }
  Surface rt(D3DFMT_A8R8G8B8, 64, 48), ds(D3DFMT_D16, 64, 48);
  rt.Fill(0x80204060);
  // All bits set is the farthest D16 depth, so under LESSEQUAL the first triangle to reach a pixel
  // passes.
  std::memset(ds.view.bits, 0xFF, size_t(ds.view.pitch) * ds.view.height);
  DrawCall c = MakeCall(rt, m.depth ? &ds : nullptr);
  c.renderStates[D3DRS_CULLMODE] = D3DCULL_NONE;
  c.renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  c.renderStates[D3DRS_TEXTUREFACTOR] = 0x9060C030;
  c.renderStates[D3DRS_SPECULARENABLE] = m.specular;
  if (m.flat) c.renderStates[D3DRS_SHADEMODE] = D3DSHADE_FLAT;
  if (m.blend) {
    c.renderStates[D3DRS_ALPHABLENDENABLE] = TRUE;
    c.renderStates[D3DRS_SRCBLEND] = D3DBLEND_SRCALPHA;
    c.renderStates[D3DRS_DESTBLEND] = D3DBLEND_INVSRCALPHA;
  }
  if (m.alphaTest) {
    c.renderStates[D3DRS_ALPHATESTENABLE] = TRUE;
    c.renderStates[D3DRS_ALPHAREF] = 0x50;
    c.renderStates[D3DRS_ALPHAFUNC] = D3DCMP_GREATEREQUAL;
  }
  if (m.fog) {
    c.renderStates[D3DRS_FOGENABLE] = TRUE;
    c.renderStates[D3DRS_FOGCOLOR] = 0x0040A0F0;
    c.renderStates[D3DRS_FOGTABLEMODE] = m.fog == 2 ? D3DFOG_LINEAR : D3DFOG_NONE;
    const float start = 0.2f, end = 0.9f;
    // These states hold a float's bits in a DWORD; plain assignment would convert 0.2 to 0. Linear
    // fog then gives (0.9 - z) / 0.7, for example 0.5 at z = 0.55.
    std::memcpy(&c.renderStates[D3DRS_FOGSTART], &start, 4);
    std::memcpy(&c.renderStates[D3DRS_FOGEND], &end, 4);
  }
  if (sampling) {
    c.textures[0] = &tex.view;
    for (DWORD s : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER}) c.samplerStates[0][s] = sampling->filter;
    for (DWORD s : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV}) c.samplerStates[0][s] = sampling->address;
  }
  DWORD* ts = c.textureStageStates[0];
  ts[D3DTSS_COLOROP] = st.colorOp, ts[D3DTSS_COLORARG1] = st.colorArg1, ts[D3DTSS_COLORARG2] = st.colorArg2;
  ts[D3DTSS_ALPHAOP] = st.alphaOp, ts[D3DTSS_ALPHAARG1] = st.alphaArg1, ts[D3DTSS_ALPHAARG2] = st.alphaArg2;
  ts[D3DTSS_CONSTANT] = 0x30C09060;
  if (passOn) {
    DWORD* next = c.textureStageStates[1];
    // SELECTARG1 reads only its first argument, so the second ones need no value here.
    next[D3DTSS_COLOROP] = D3DTOP_SELECTARG1, next[D3DTSS_COLORARG1] = D3DTA_CURRENT;
    next[D3DTSS_ALPHAOP] = D3DTOP_SELECTARG1, next[D3DTSS_ALPHAARG1] = D3DTA_CURRENT;
  }
  SetVertices(c, tris, kFvf);
  c.primitiveType = D3DPT_TRIANGLELIST;
  c.primitiveCount = UINT(tris.size() / 3);
  EXPECT_EQ(Draw(c), S_OK);
  std::vector<BYTE> out(static_cast<const BYTE*>(rt.view.bits),
                        static_cast<const BYTE*>(rt.view.bits) + size_t(rt.view.pitch) * rt.view.height);
  if (m.depth)
    out.insert(out.end(), static_cast<const BYTE*>(ds.view.bits),
               static_cast<const BYTE*>(ds.view.bits) + size_t(ds.view.pitch) * ds.view.height);
  return out;
}

TEST(StagePaths, OneSimpleStageInBatchesAgreesWithTheGeneralStageCodeBitForBit) {
  const std::vector<Vertex> tris = Triangles();
  const Stage text{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE};
  const Stage stages[] = {
      text,
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_MODULATE, D3DTA_CONSTANT, D3DTA_SPECULAR},
      {D3DTOP_MODULATE, D3DTA_SPECULAR, D3DTA_TEXTURE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT},
      {D3DTOP_MODULATE, D3DTA_TEMP, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TFACTOR, D3DTA_TEXTURE},
  };
  const Sampling samplings[] = {
      {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_WRAP},   {D3DFMT_A4R4G4B4, D3DTEXF_POINT, D3DTADDRESS_MIRROR},
      {D3DFMT_X8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_CLAMP},  {D3DFMT_R32F, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP},
      {D3DFMT_R32F, D3DTEXF_LINEAR, D3DTADDRESS_WRAP},      {D3DFMT_A8R8G8B8, D3DTEXF_LINEAR, D3DTADDRESS_MIRRORONCE},
      {D3DFMT_R32F, D3DTEXF_POINT, D3DTADDRESS_CLAMP},      {D3DFMT_A8R8G8B8, D3DTEXF_POINT, D3DTADDRESS_BORDER},
  };
  const Merge merges[] = {
      {true, true, false, false, 0},   // the text
      {false, false, true, false, 0},  // the corner quad: depth first, stored
      {true, false, true, true, 0},    // blended over depth, specular added
      {false, true, true, false, 1},   // vertex fog, alpha test before depth
      {true, false, false, true, 2},   // table fog
      {true, true, true, true, 0, true},  // flat colours
  };
  // Counts the combinations run: the first stage takes all 8 x 6 = 48, the other four 8 + 6 - 1 =
  // 13 each, 100 together.
  int compared = 0;
  for (const Stage& st : stages)
    for (const Sampling& sampling : samplings)
      for (const Merge& m : merges) {
        // A few stages with every sampling and every merge, the rest with the text's merge.
        if (&st != &stages[0] && &m != &merges[0] && &sampling != &samplings[0]) continue;
        const std::vector<BYTE> general = Render(tris, st, &sampling, m, true, 1);
        const std::vector<BYTE> batched = Render(tris, st, &sampling, m, false, 1);
        const std::vector<BYTE> tiled = Render(tris, st, &sampling, m, false, 4);
        // Indices for the failure text, found by pointer subtraction; the loops must therefore
        // iterate by reference, as must the skip test above, which compares addresses.
        const size_t s = size_t(&st - stages), f = size_t(&sampling - samplings), k = size_t(&m - merges);
        EXPECT_TRUE(batched == general) << "stage " << s << " sampling " << f << " merge " << k;
        EXPECT_TRUE(tiled == general) << "stage " << s << " sampling " << f << " merge " << k << ", 4 threads";
        ++compared;
      }
  // Without a texture the stage takes the current colour where an argument names it.
  for (const Merge& m : merges) {
    EXPECT_TRUE(Render(tris, text, nullptr, m, false, 1) == Render(tris, text, nullptr, m, true, 1))
        << "no texture, merge " << (&m - merges);
  }
  // Guards against a skip condition that grows too wide and lets the test pass having compared
  // next to nothing.
  EXPECT_GT(compared, 20);
  SetWorkerThreads(0);
}

}  // namespace
