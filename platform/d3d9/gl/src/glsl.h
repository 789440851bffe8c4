// GLSL 3.30 generation: shader bytecode translated, and the fixed-function pipeline expressed
// as shaders. Both halves share one varying interface so that any vertex stage links with any
// pixel stage:
//   g_c0, g_c1 (colours, qualifier COLQ: "flat" under flat shading), g_t[8] (texture
//   coordinates), g_fog, g_x[4] (vs_3_0/ps_3_0 semantics without a fixed slot).
#pragma once

#include <string>
#include <vector>

#include "d3d9/ref/draw.h"
#include "d3d9/shader/bytecode.h"

namespace d3d9::gl {

struct Translated {
  bool pixel = false;
  UINT major = 0, minor = 0;
  std::string source;  // from after "#version"/COLQ on
  // Vertex inputs v#: usage and usage index per register (bit r of inputMask).
  DWORD inputUsage[16] = {}, inputIndex[16] = {};
  unsigned inputMask = 0;
  DWORD samplerType[16] = {};  // 2 = 2-D, 3 = cube, 4 = volume
  unsigned samplerMask = 0;
  UINT constFUsed = 0;  // float registers to upload
  struct DefF { UINT index; float v[4]; };
  struct DefI { UINT index; int v[4]; };
  struct DefB { UINT index; BOOL v; };
  std::vector<DefF> defF;
  std::vector<DefI> defI;
  std::vector<DefB> defB;
  bool writesDepth = false;
};

// False (with a reason) for bytecode that uses what the translation does not cover.
bool Translate(const shader::Program& program, Translated* out, std::string* error);

// Interface text shared by both stages ("out" or "in").
std::string VaryingBlock(const char* direction);

// The fixed-function vertex stage for a key made by FixedVertexKey.
struct FixedVertexState {
  bool pretransformed = false, lighting = false, hasNormal = false, hasC0 = false, hasC1 = false,
       hasPSize = false, colorVertex = true, normalize = false, localViewer = false,
       specular = false;
  DWORD diffuseSource = 0, specularSource = 0, ambientSource = 0, emissiveSource = 0;
  UINT lightCount = 0;
  DWORD lightTypes[ref::kMaxLights] = {};
  UINT texIndex[ref::kMaxTextureStages] = {};
  bool texTransform[ref::kMaxTextureStages] = {};
  DWORD texGen[ref::kMaxTextureStages] = {};  // D3DTSS_TCI_* (the high word of TEXCOORDINDEX)
  int texDims[8] = {};                        // components of each coordinate set (0: absent)
  DWORD fogVertexMode = 0;  // vertex fog from eye depth (D3DFOG_*), when fogOn
  bool fogOn = false, fogFromSpecular = false, rangeFog = false;
};
std::string FixedVertexSource(const FixedVertexState& s);

struct FixedStage {
  DWORD colorOp = 0, colorArg[3] = {}, alphaOp = 0, alphaArg[3] = {}, resultArg = 0;
  int textureDims = 0;  // 0 none bound, 2 two-dimensional, 3 cube, 4 volume
  int projectCount = 0; // 2..4: divide by that component
};
struct FixedPixelState {
  UINT stageCount = 0;
  FixedStage stages[ref::kMaxTextureStages];
  bool specular = false;
};
std::string FixedPixelSource(const FixedPixelState& s);

// Epilogue code used by every pixel stage: the alpha test on the 8-bit alpha of `color`.
std::string AlphaTestCode(const char* color);

// Pixel-stage uniforms and helpers for fog and point sprites (declares gt_[8], the texture
// coordinates as the pixel stage reads them), its set-up code for the start of main, and the
// fog blend of `color` (models below 3 and fixed function).
std::string PixelCommonDeclarations();
std::string PixelCommonSetup();
std::string FogCode(const char* color);
std::string SrgbWriteCode(const char* color);

}  // namespace d3d9::gl
