// Internals of the reference rasteriser shared by its source files.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/ref/draw.h"
#include "d3d9/shader/bytecode.h"

namespace d3d9::ref {

inline constexpr HRESULT kInvalidCall = MAKE_HRESULT(1, 0x876, 2156);

float HalfToFloat(WORD h);
WORD FloatToHalf(float f);

// Shaders run on four lanes at once: a 2x2 pixel quad (lane = x + 2y) or four vertices.
inline constexpr int kLanes = 4;
inline constexpr unsigned kAllLanes = 0xF;

struct Reg {
  float c[4][kLanes];  // [component][lane]
};

// Varying slots between vertex and pixel work.
enum Slot : int {
  kSlotColor0 = 0,
  kSlotColor1 = 1,
  kSlotTex0 = 2,  // .. kSlotTex0 + 7
  kSlotFog = 10,
  kSlotPointSize = 11,
  kSlotExtra = 12,  // vs_3_0/ps_3_0 semantics beyond colour/texcoord/fog (4 slots)
  kSlotCount = 16,
};

// A declared shader input or output semantic.
struct Semantic {
  DWORD usage = 0;
  DWORD index = 0;
};

// A sampler bound for one draw: texture, states, and what the shader declared.
struct Sampler {
  const TextureView* texture = nullptr;
  DWORD address[3] = {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP};
  float border[4] = {0, 0, 0, 0};
  DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT, mipFilter = D3DTEXF_NONE;
  float lodBias = 0.0f;
  UINT maxMipLevel = 0;  // the largest level used (D3DSAMP_MAXMIPLEVEL)
  bool srgb = false;     // D3DSAMP_SRGBTEXTURE: texels are sRGB-encoded
};

float SrgbToLinear(float v);
float LinearToSrgb(float v);

// Sampling modes of the shader instructions.
enum class SampleMode { Implicit, Bias, Lod, Gradient };

// Samples four lanes. coords[comp][lane]; `lod` per lane for Bias/Lod modes (added to or used
// instead of the derivative-based level); for Implicit the level comes from the quad's
// differences (lane 0,1 along x; 0,2 along y). `projected` divides by the 4th coordinate.
void SampleLanes(const Sampler& s, const float coords[4][kLanes], SampleMode mode,
                 const float* lod, bool projected, float out[4][kLanes]);

// One instruction of a straight-line pixel program, its registers resolved once (see
// PrepareStraight in shader_vm.cpp). Files: 0 temp, 1 input, 2 texcoord, 3 float constant;
// destinations: 0 temp, 1 colour output.
struct StraightSource {
  uint8_t file = 0;
  uint8_t modifier = 0;
  uint8_t swizzle[4] = {0, 1, 2, 3};
  uint8_t scalar = 0;  // component a scalar operation reads after the swizzle
  bool identity = true;  // .xyzw
  UINT index = 0;
};
struct StraightOp {
  DWORD opcode = 0;
  DWORD control = 0;
  uint8_t dstFile = 0;
  uint8_t dstIndex = 0;
  uint8_t mask = 0xF;
  bool saturate = false;
  UINT sampler = 0;
  StraightSource src[3];
};

struct ShaderProgram {
  ShaderKind kind = ShaderKind::Vertex;
  d3d9::shader::Program program;
  // Per instruction: matching flow-control target (else/endif/endloop/label), or -1.
  std::vector<int> jump;
  std::vector<int> labels;  // instruction index of label l#, or -1
  // Inputs (v#) and, for vs_3_0, outputs (o#) with their semantics; `declared` bit per reg.
  Semantic inputs[16];
  unsigned inputDeclared = 0;
  Semantic outputs[12];
  unsigned outputDeclared = 0;
  DWORD samplerType[16] = {};  // D3DSTT_* >> shift, 0 when undeclared
  bool writesDepth = false;
  bool usesKill = false;
  int tempCount = 0;              // temps r0..r(n-1) the program touches
  int firstBody = 0;              // instructions before it are declarations only (not run)
  // Pixel programs without flow control or rarer forms run from this list instead (same results).
  bool straight = false;
  std::vector<StraightOp> straightOps;
  // Components of v# and t# the straight program reads (bit per component).
  uint8_t straightInputReads[16] = {};
  uint8_t straightTexcoordReads[8] = {};
  // Components of r# read before the program writes them (they read zero), and of oC# written.
  uint8_t straightTempReadFirst[32] = {};
  uint8_t straightOutputWritten[4] = {};
  // The same list where a single target keeps only some components of oC0 (R32F keeps red,
  // X8R8G8B8 red, green and blue): what computes only the rest is dropped as well.
  struct StraightVariant {
    std::vector<StraightOp> ops;
    uint8_t keeps = 0xF;  // the components of oC0 the target keeps
    uint8_t tempReadFirst[32] = {};
    uint8_t outputWritten[4] = {};
  };
  StraightVariant straightRed, straightRgb;
  unsigned textureDeclared = 0;   // ps_2_x: t# registers declared
};

// Execution context of one shader invocation over four lanes.
struct VmContext {
  const ShaderProgram* program = nullptr;
  const float (*constF)[4] = nullptr;  // merged (set + def) float constants
  UINT constFCount = 0;
  const int (*constI)[4] = nullptr;    // merged, kMaxConstantsI
  const BOOL* constB = nullptr;        // merged, kMaxConstantsB
  const Sampler* samplers = nullptr;   // 16 (pixel) or 4 (vertex)
  UINT samplerCount = 0;

  Reg input[16];   // v#: vertex inputs, or pixel inputs (ps_2_0: colours; ps_3_0: semantics)
  Reg texcoord[8]; // ps_1_x/ps_2_0 t# registers
  Reg output[16];  // vertex: slots (kSlot*) + position in `position`; pixel: oC0..3
  Reg position;    // vertex: oPos; pixel: vPos
  Reg depth;       // pixel: oDepth (x)
  float face = 1.0f;
  unsigned laneMask = kAllLanes;  // lanes that run (covered or helper)
  unsigned killed = 0;            // lanes that texkill removed
};

// Straight pixel programs also run over many quads at once ("wide"): lane 4q + l is lane l of
// quad q, so each instruction is dispatched once per batch and its loops vectorise. Every lane
// computes exactly what the four-lane path computes; sampling keeps the quad's own lanes for
// its level of detail.
// 64 quads: fewer dispatches per pixel than 16 or 32, while a batch's live rows stay in L1/L2.
inline constexpr int kWideQuads = 64;
inline constexpr int kWideLanes = kWideQuads * kLanes;

struct WideReg {
  alignas(32) float c[4][kWideLanes];  // [component][lane]
};

struct WideContext {
  const ShaderProgram* program = nullptr;
  const float (*constF)[4] = nullptr;
  UINT constFCount = 0;
  const Sampler* samplers = nullptr;
  UINT samplerCount = 0;
  const WideReg* input[16] = {};    // v# (a zero register where nothing is read)
  const WideReg* texcoord[8] = {};  // t#
  WideReg* output = nullptr;        // oC0..3
  WideReg* temp = nullptr;          // r0..r31
  int lanes = 0;                    // 4 x quads
  // The program's list for the target (ShaderProgram::straightRed/Rgb), or null for the whole.
  const ShaderProgram::StraightVariant* variant = nullptr;
};

// Runs a straight program (program->straight) on ctx.lanes lanes; outputs start at zero.
void ExecuteStraightWide(WideContext& ctx);

// A texel number under an address mode (wrap, mirror, mirror-once, clamp); -1 for the border.
int TexelAddress(int i, int size, DWORD mode);
// SampleLanes over `lanes` lanes (a multiple of four, quad by quad): coords[comp] and out[comp]
// point at `lanes` floats each (an out[comp] of nullptr is not wanted); lod (Bias mode) too.
void SampleWide(const Sampler& s, const float* const coords[4], int lanes, SampleMode mode, const float* lod,
                bool projected, float* const out[4]);

// Runs fn(arg, i, n) for every i in [0, n) on up to WorkerCount() threads, the caller
// included (items are claimed one at a time, in no fixed order); returns when all have finished.
void RunOnWorkers(int n, void (*fn)(void*, int, int), void* arg);
int WorkerCount();  // rasterisation workers to use, the caller included
// Hands fn(arg, i, n) for every i in [0, n) to the pool threads and returns at once (true), so
// that the caller can go on with other work; FinishOnWorkers, called once by the same thread,
// claims what is left and returns when all have finished. While they run, RunOnWorkers's items
// are done by its caller and by the pool's threads between two of the started items. False when
// the items were run here before returning (one thread, one item, or the pool busy): then there
// is nothing to finish.
bool StartOnWorkers(int n, void (*fn)(void*, int, int), void* arg);
void FinishOnWorkers();
// While one is open with `on` true, RunOnWorkers on this thread does its items itself: work too
// short to be worth waking anyone for.
class CallerOnly {
 public:
  explicit CallerOnly(bool on);
  ~CallerOnly();
  CallerOnly(const CallerOnly&) = delete;
  CallerOnly& operator=(const CallerOnly&) = delete;

 private:
  int on_;
};
// Makes the thread-local state a worker thread would otherwise allocate at its first draw (so
// that no steady frame allocates, whichever threads it happens to use); each pool thread calls it
// when it starts.
void PrepareWorkerThread();

// Whether the AVX2 forms of the hot loops run: the machine has AVX2 and SHADOWMAP_REF_NO_AVX2
// is not set (read once), so tests can check the forms every x86-64 machine runs. Loops built
// as target clones pick their form when the library loads and do not follow it.
bool UseAvx2();

// Runs the program on the lanes of `ctx`. Returns false if the program ran away (step limit).
bool Execute(VmContext& ctx);

// Where a vs_1_1/vs_2_0 output or a vs_3_0 semantic lands; -1 when it has no slot.
int SlotOfSemantic(DWORD usage, DWORD index);

}  // namespace d3d9::ref
