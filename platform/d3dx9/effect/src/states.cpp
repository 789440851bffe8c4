// Render and sampler state tables, with the platform's numeric values.
#include "states.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>

namespace d3dx9::states {
namespace {

// Selects how Value reads a state's right-hand side. Most kinds have a name table below; kBool,
// kDword, kFloat and kColor have none and are handled by the branches in Value.
enum Kind { kBool, kDword, kFloat, kCull, kCmp, kBlend, kBlendOp, kFill, kShade, kZB, kStencilOp, kFog, kMcs, kAddress, kFilter, kColor,
            kTexOp, kTexArg, kTexTransform, kTexCoordIndex };

// One spelling and its number. Names are stored without the platform prefix, because the parsers
// strip that before they search.
struct Named {
  const char* name;
  DWORD value;
};

// Each kind needs its own table because the same word has different numbers: NONE is 1 here but 0
// in the fog and filter tables, and ZERO is 1 for blends but 2 for stencil operations.
const Named kCullNames[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const Named kCmpNames[] = {{"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4}, {"GREATER", 5},
                           {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const Named kBlendNames[] = {{"ZERO", 1},        {"ONE", 2},          {"SRCCOLOR", 3},      {"INVSRCCOLOR", 4},
                             {"SRCALPHA", 5},    {"INVSRCALPHA", 6},  {"DESTALPHA", 7},     {"INVDESTALPHA", 8},
                             {"DESTCOLOR", 9},   {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                             {"BOTHINVSRCALPHA", 13}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}};
const Named kBlendOpNames[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
const Named kFillNames[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const Named kShadeNames[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
// TRUE and FALSE are listed here because Value keeps kZB out of its general boolean branch, so
// that all three spellings resolve in one place.
const Named kZBNames[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const Named kStencilOpNames[] = {{"KEEP", 1}, {"ZERO", 2},    {"REPLACE", 3}, {"INCRSAT", 4},
                                 {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const Named kFogNames[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const Named kMcsNames[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
const Named kAddressNames[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
const Named kFilterNames[] = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3},
                              {"PYRAMIDALQUAD", 6}, {"GAUSSIANQUAD", 7}};

const Named kTexOpNames[] = {{"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
                             {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
                             {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13},
                             {"BLENDFACTORALPHA", 14}, {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16},
                             {"PREMODULATE", 17}, {"MODULATEALPHA_ADDCOLOR", 18}, {"MODULATECOLOR_ADDALPHA", 19},
                             {"MODULATEINVALPHA_ADDCOLOR", 20}, {"MODULATEINVCOLOR_ADDALPHA", 21}, {"BUMPENVMAP", 22},
                             {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}};
// The first seven entries are selectors in the low bits; COMPLEMENT and ALPHAREPLICATE are
// separate bits meant to be combined with one. TEXTURE|COMPLEMENT gives 2 | 0x10 = 0x12.
const Named kTexArgNames[] = {{"DIFFUSE", 0},  {"CURRENT", 1},     {"TEXTURE", 2},        {"TFACTOR", 3}, {"SPECULAR", 4},
                              {"TEMP", 5},     {"CONSTANT", 6},    {"COMPLEMENT", 0x10}, {"ALPHAREPLICATE", 0x20}};
// PROJECTED sits above the counts, so COUNT2|PROJECTED gives 2 | 256 = 258.
const Named kTexTransformNames[] = {{"DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3}, {"COUNT4", 4}, {"PROJECTED", 256}};
// These values leave the low 16 bits clear, which leaves room for a plain coordinate index in the
// same DWORD.
const Named kTexCoordIndexNames[] = {{"PASSTHRU", 0},
                                     {"CAMERASPACENORMAL", 0x10000},
                                     {"CAMERASPACEPOSITION", 0x20000},
                                     {"CAMERASPACEREFLECTIONVECTOR", 0x30000},
                                     {"SPHEREMAP", 0x40000}};

// Ties a state name to the platform's number for it, handed back to the caller as type, and to the
// kind that decides how its value is parsed.
struct State {
  const char* name;
  DWORD type;
  Kind kind;
};

// Searched from the top without regard to case. The numbers have gaps, so they can't be used as
// positions in the array, and order matters only if a name were entered twice.
const State kRender[] = {
    {"ZENABLE", 7, kZB},
    {"FILLMODE", 8, kFill},
    {"SHADEMODE", 9, kShade},
    {"ZWRITEENABLE", 14, kBool},
    {"ALPHATESTENABLE", 15, kBool},
    {"LASTPIXEL", 16, kBool},
    {"SRCBLEND", 19, kBlend},
    {"DESTBLEND", 20, kBlend},
    {"CULLMODE", 22, kCull},
    {"ZFUNC", 23, kCmp},
    {"ALPHAREF", 24, kDword},
    {"ALPHAFUNC", 25, kCmp},
    {"DITHERENABLE", 26, kBool},
    {"ALPHABLENDENABLE", 27, kBool},
    {"FOGENABLE", 28, kBool},
    {"SPECULARENABLE", 29, kBool},
    {"FOGCOLOR", 34, kColor},
    {"FOGTABLEMODE", 35, kFog},
    {"FOGSTART", 36, kFloat},
    {"FOGEND", 37, kFloat},
    {"FOGDENSITY", 38, kFloat},
    {"RANGEFOGENABLE", 48, kBool},
    {"STENCILENABLE", 52, kBool},
    {"STENCILFAIL", 53, kStencilOp},
    {"STENCILZFAIL", 54, kStencilOp},
    {"STENCILPASS", 55, kStencilOp},
    {"STENCILFUNC", 56, kCmp},
    {"STENCILREF", 57, kDword},
    {"STENCILMASK", 58, kDword},
    {"STENCILWRITEMASK", 59, kDword},
    {"TEXTUREFACTOR", 60, kColor},
    {"WRAP0", 128, kDword},
    {"CLIPPING", 136, kBool},
    {"LIGHTING", 137, kBool},
    {"AMBIENT", 139, kColor},
    {"FOGVERTEXMODE", 140, kFog},
    {"COLORVERTEX", 141, kBool},
    {"LOCALVIEWER", 142, kBool},
    {"NORMALIZENORMALS", 143, kBool},
    {"DIFFUSEMATERIALSOURCE", 145, kMcs},
    {"SPECULARMATERIALSOURCE", 146, kMcs},
    {"AMBIENTMATERIALSOURCE", 147, kMcs},
    {"EMISSIVEMATERIALSOURCE", 148, kMcs},
    {"CLIPPLANEENABLE", 152, kDword},
    {"POINTSIZE", 154, kFloat},
    {"POINTSIZE_MIN", 155, kFloat},
    {"POINTSPRITEENABLE", 156, kBool},
    {"POINTSCALEENABLE", 157, kBool},
    {"MULTISAMPLEANTIALIAS", 161, kBool},
    {"MULTISAMPLEMASK", 162, kDword},
    {"POINTSIZE_MAX", 166, kFloat},
    {"COLORWRITEENABLE", 168, kDword},
    {"BLENDOP", 171, kBlendOp},
    {"SCISSORTESTENABLE", 174, kBool},
    {"SLOPESCALEDEPTHBIAS", 175, kFloat},
    {"ANTIALIASEDLINEENABLE", 176, kBool},
    {"TWOSIDEDSTENCILMODE", 185, kBool},
    {"CCW_STENCILFAIL", 186, kStencilOp},
    {"CCW_STENCILZFAIL", 187, kStencilOp},
    {"CCW_STENCILPASS", 188, kStencilOp},
    {"CCW_STENCILFUNC", 189, kCmp},
    {"COLORWRITEENABLE1", 190, kDword},
    {"COLORWRITEENABLE2", 191, kDword},
    {"COLORWRITEENABLE3", 192, kDword},
    {"BLENDFACTOR", 193, kColor},
    {"SRGBWRITEENABLE", 194, kBool},
    {"DEPTHBIAS", 195, kFloat},
    {"SEPARATEALPHABLENDENABLE", 206, kBool},
    {"SRCBLENDALPHA", 207, kBlend},
    {"DESTBLENDALPHA", 208, kBlend},
    {"BLENDOPALPHA", 209, kBlendOp},
};

// These numbers overlap those of the other two tables (7 is MIPFILTER here and ZENABLE in
// kRender), so a returned type means something only together with the function that produced it.
const State kSampler[] = {
    {"ADDRESSU", 1, kAddress},     {"ADDRESSV", 2, kAddress},      {"ADDRESSW", 3, kAddress},
    {"BORDERCOLOR", 4, kColor},    {"MAGFILTER", 5, kFilter},      {"MINFILTER", 6, kFilter},
    {"MIPFILTER", 7, kFilter},     {"MIPMAPLODBIAS", 8, kFloat},   {"MAXMIPLEVEL", 9, kDword},
    {"MAXANISOTROPY", 10, kDword}, {"SRGBTEXTURE", 11, kBool},
};

// BUMPENVMAT and the other kFloat entries end up as the bit pattern of a float inside the DWORD,
// not as a rounded integer.
const State kStage[] = {
    {"COLOROP", 1, kTexOp},          {"COLORARG1", 2, kTexArg},       {"COLORARG2", 3, kTexArg},
    {"ALPHAOP", 4, kTexOp},          {"ALPHAARG1", 5, kTexArg},       {"ALPHAARG2", 6, kTexArg},
    {"BUMPENVMAT00", 7, kFloat},     {"BUMPENVMAT01", 8, kFloat},     {"BUMPENVMAT10", 9, kFloat},
    {"BUMPENVMAT11", 10, kFloat},    {"TEXCOORDINDEX", 11, kTexCoordIndex}, {"BUMPENVLSCALE", 22, kFloat},
    {"BUMPENVLOFFSET", 23, kFloat},  {"TEXTURETRANSFORMFLAGS", 24, kTexTransform}, {"COLORARG0", 26, kTexArg},
    {"ALPHAARG0", 27, kTexArg},      {"RESULTARG", 28, kTexArg},      {"CONSTANT", 32, kColor},
};

// Taking the array by reference lets N be deduced, so a table can grow without a count to
// maintain. On a miss v is left as it was.
template <size_t N>
bool FindNamed(const Named (&table)[N], const std::string& s, DWORD& v) {
  for (auto& n : table)
    if (strcasecmp(n.name, s.c_str()) == 0) {
      v = n.value;
      return true;
    }
  return false;
}

// Each name is its own bit, so the parts can be joined with OR; all four together make 15.
const Named kColorWriteNames[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8}};

bool Value(Kind kind, const std::string& identIn, bool isNumber, double number, DWORD& v);

// "RED|GREEN" and the like, for the colour write masks.
bool Flags(const std::string& ident, DWORD& v) {
  // Bits are gathered straight into v, so after a failure it may hold those of the parts already
  // read. Callers must go by the return value.
  v = 0;
  size_t b = 0;
  // The <= lets an empty string, or the empty part after a trailing '|', go through the loop once;
  // it matches no name and the whole value is refused. Parts are not trimmed, so blanks around '|'
  // also prevent a match.
  while (b <= ident.size()) {
    size_t e = ident.find('|', b);
    std::string part = ident.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // The prefix is 20 characters long and is removed from each part separately, so long and short
    // spellings can be mixed in one value.
    if (part.size() > 3 && strncasecmp(part.c_str(), "D3DCOLORWRITEENABLE_", 20) == 0) part = part.substr(20);
    DWORD bit;
    if (!FindNamed(kColorWriteNames, part, bit)) return false;
    v |= bit;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return true;
}

// "TEXTURE | COMPLEMENT", "COUNT2 | PROJECTED", "D3DTA_TEXTURE", "TCI_SPHEREMAP" and the like.
template <size_t N>
bool FlagsOf(const Named (&table)[N], const std::string& ident, DWORD& v) {
  v = 0;
  size_t b = 0;
  while (b <= ident.size()) {
    size_t e = ident.find('|', b);
    std::string part = ident.substr(b, e == std::string::npos ? std::string::npos : e - b);
    // Cuts only up to the first underscore, so D3DTSS_TCI_SPHEREMAP becomes TCI_SPHEREMAP here and
    // SPHEREMAP in the next step. The two steps must stay in this order.
    if (part.size() > 3 && strncasecmp(part.c_str(), "D3D", 3) == 0 && part.find('_') != std::string::npos)
      part = part.substr(part.find('_') + 1);
    if (part.size() > 4 && strncasecmp(part.c_str(), "TCI_", 4) == 0) part = part.substr(4);
    DWORD bit;
    // Ten digits are enough for the largest DWORD and always fit in unsigned long long, so stoull
    // can't throw. 4294967295 passes, 4294967296 is refused by the range test, and longer digit
    // strings fall through to the name search and fail.
    if (!part.empty() && part.size() <= 10 && part.find_first_not_of("0123456789") == std::string::npos) {
      unsigned long long n = std::stoull(part);
      if (n > 0xFFFFFFFFull) return false;
      bit = static_cast<DWORD>(n);  // a texture coordinate index beside the generation flag
    } else if (!FindNamed(table, part, bit)) {
      return false;
    }
    // For SPHEREMAP|1 this builds 0x40000 | 1 = 0x40001.
    v |= bit;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return true;
}

// Turns one right-hand side into the DWORD for its kind. Numbers are dealt with first and are not
// checked against the name tables, so an enum state accepts a number that has no name. Identifiers
// go to the flag parsers, then the TRUE/FALSE test, then the table of the kind.
bool Value(Kind kind, const std::string& identIn, bool isNumber, double number, DWORD& v) {
  if (isNumber) {
    if (kind == kFloat) {
      float f = static_cast<float>(number);
      // The device takes float states as raw bits in a DWORD, so the bytes are copied: 1.0 becomes
      // 0x3F800000, not 1.
      std::memcpy(&v, &f, 4);
    } else {
      // Out-of-range numbers wrap as the platform's DWORD conversion would, without UB.
      double n = std::fmod(std::trunc(number), 4294967296.0);
      // True only for NaN, which fmod also yields for an infinite input. Both become 0, since
      // casting NaN to an integer is undefined.
      if (!(n == n)) n = 0;
      // fmod keeps the sign of its first argument, so negatives are moved up by 2^32: -1 becomes
      // 4294967295. Without this the cast of a negative double would be undefined.
      if (n < 0) n += 4294967296.0;
      v = static_cast<DWORD>(n);
    }
    return true;
  }
  // The flag kinds get the whole string before any prefix is cut, because each part between '|'
  // signs may carry its own prefix.
  switch (kind) {
    case kTexArg: return FlagsOf(kTexArgNames, identIn, v);
    case kTexTransform: return FlagsOf(kTexTransformNames, identIn, v);
    case kTexCoordIndex: return FlagsOf(kTexCoordIndexNames, identIn, v);
    default: break;
  }
  std::string ident = identIn;
  // D3DCULL_CCW, D3DCMP_LESS ...: the part after the prefix.
  if (ident.size() > 3 && strncasecmp(ident.c_str(), "D3D", 3) == 0) {
    size_t u = ident.find('_');
    // Only the first underscore counts, so D3DTOP_MODULATEALPHA_ADDCOLOR keeps its second one and
    // still matches the table.
    if (u != std::string::npos) ident = ident.substr(u + 1);
  }
  // Enum and DWORD kinds accept the boolean words too, as 1 and 0, without consulting their
  // tables.
  if (kind != kZB && (strcasecmp(ident.c_str(), "TRUE") == 0 || strcasecmp(ident.c_str(), "FALSE") == 0)) {
    // An integer 1 stored in a float state would be read back as a tiny fraction rather than 1.0,
    // so the words are refused.
    if (kind == kFloat) return false;
    v = strcasecmp(ident.c_str(), "TRUE") == 0 ? 1 : 0;
    return true;
  }
  switch (kind) {
    case kCull: return FindNamed(kCullNames, ident, v);
    case kCmp: return FindNamed(kCmpNames, ident, v);
    case kBlend: return FindNamed(kBlendNames, ident, v);
    case kBlendOp: return FindNamed(kBlendOpNames, ident, v);
    case kFill: return FindNamed(kFillNames, ident, v);
    case kShade: return FindNamed(kShadeNames, ident, v);
    case kZB: return FindNamed(kZBNames, ident, v);
    case kStencilOp: return FindNamed(kStencilOpNames, ident, v);
    case kFog: return FindNamed(kFogNames, ident, v);
    case kMcs: return FindNamed(kMcsNames, ident, v);
    case kAddress: return FindNamed(kAddressNames, ident, v);
    case kFilter: return FindNamed(kFilterNames, ident, v);
    case kTexOp: return FindNamed(kTexOpNames, ident, v);
    // Besides TRUE and FALSE, the only names a kDword state takes are the colour write ones; other
    // values have to arrive as numbers.
    case kDword: return Flags(identIn, v);
    // A kBool, kFloat or kColor state given any other identifier ends here and is rejected.
    default: return false;
  }
}

// Has three outcomes: true; false with err filled in, when the name is known but the value is bad;
// and false with err untouched, when the name isn't in the table. Callers tell the last two apart
// by err, so they must clear it first.
template <size_t N>
bool Lookup(const State (&table)[N], const std::string& name, const std::string& ident, bool isNumber, double number,
            DWORD& type, DWORD& value, std::string& err) {
  for (auto& s : table) {
    if (strcasecmp(s.name, name.c_str()) != 0) continue;
    // Written before the value is parsed, so type may be changed even when the call fails.
    type = s.type;
    if (!Value(s.kind, ident, isNumber, number, value)) {
      err = "invalid value '" + (isNumber ? std::to_string(number) : ident) + "' for state '" + name + "'";
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

// A non-empty numbers means the value was written as a list, and ident and number then don't
// decide the result. False with an empty err means the name is not a render state; false with a
// message means it is one but the value doesn't fit.
bool RenderState(const std::string& name, const std::string& ident, bool isNumber, double number,
                 const std::vector<double>& numbers, DWORD& type, DWORD& value, std::string& err) {
  err.clear();
  if (!numbers.empty()) {
    // Colours may be written as { r, g, b, a }.
    for (auto& s : kRender)
      if (strcasecmp(s.name, name.c_str()) == 0 && s.kind == kColor) {
        // Missing components count as 1.0, values are clamped to 0..1, and adding 0.5 rounds to
        // nearest. { 1, 0.5 } gives red 255, green 128, blue 255 and alpha 255.
        auto c = [&](size_t i) {
          double x = i < numbers.size() ? numbers[i] : 1.0;
          x = x < 0 ? 0 : x > 1 ? 1 : x;
          return static_cast<DWORD>(x * 255.0 + 0.5);
        };
        type = s.type;
        // Packs alpha into the top byte, then red, green and blue, so { 1, 0, 0, 1 } becomes
        // 0xFFFF0000.
        value = (c(3) << 24) | (c(0) << 16) | (c(1) << 8) | c(2);
        return true;
      }
    // Lookup is called here only to learn whether the name exists. Either a match or a value error
    // proves that it does, and its own message is replaced by the one about the list.
    if (Lookup(kRender, name, ident, isNumber, number, type, value, err) || !err.empty()) {
      err = "state '" + name + "' takes one value";
      return false;
    }
    return false;
  }
  return Lookup(kRender, name, ident, isNumber, number, type, value, err);
}

// Follows the same convention for err as RenderState, but finds the name first and then decides
// whether a list is allowed.
bool StageState(const std::string& name, const std::string& ident, bool isNumber, double number,
                const std::vector<double>& numbers, DWORD& type, DWORD& value, std::string& err) {
  err.clear();
  if (!numbers.empty()) {
    for (auto& s : kStage)
      if (strcasecmp(s.name, name.c_str()) == 0) {
        // Only a colour state may take a list, and of at most four numbers; CONSTANT is the only
        // such entry in kStage.
        if (s.kind != kColor || numbers.size() > 4) {
          err = "state '" + name + "' takes one value";
          return false;
        }
        auto c = [&](size_t i) {
          double x = i < numbers.size() ? numbers[i] : 1.0;
          x = x < 0 ? 0 : x > 1 ? 1 : x;
          return static_cast<DWORD>(x * 255.0 + 0.5);
        };
        type = s.type;
        value = (c(3) << 24) | (c(0) << 16) | (c(1) << 8) | c(2);
        return true;
      }
    // err is still empty here, which marks the name as unknown rather than the value as wrong.
    return false;
  }
  return Lookup(kStage, name, ident, isNumber, number, type, value, err);
}

// Maps a transform name and index to the platform's number. A negative index is treated as 0, and
// type is written only on success. World matrices occupy 256 to 511, so WorldTransform with index
// 3 gives 259; texture matrices occupy 16 to 23. View and projection have a single slot each, so
// an index above 0 is refused.
bool Transform(const std::string& name, int index, DWORD& type) {
  if (strcasecmp(name.c_str(), "WorldTransform") == 0 && index < 256) return type = 256 + std::max(0, index), true;
  if (strcasecmp(name.c_str(), "ViewTransform") == 0 && index <= 0) return type = 2, true;
  if (strcasecmp(name.c_str(), "ProjectionTransform") == 0 && index <= 0) return type = 3, true;
  if (strcasecmp(name.c_str(), "TextureTransform") == 0 && index < 8) return type = 16 + std::max(0, index), true;
  return false;
}

// Takes no list of numbers, so BORDERCOLOR has to come as one packed value. Unlike RenderState and
// StageState, it reports an unknown name itself, so a false return always comes with a message.
bool SamplerState(const std::string& name, const std::string& ident, bool isNumber, double number, DWORD& type,
                  DWORD& value, std::string& err) {
  err.clear();
  if (Lookup(kSampler, name, ident, isNumber, number, type, value, err)) return true;
  // Lookup has already explained a bad value; only a name missing from the table leaves err empty.
  if (err.empty()) err = "unknown state '" + name + "'";
  return false;
}

}  // namespace d3dx9::states
