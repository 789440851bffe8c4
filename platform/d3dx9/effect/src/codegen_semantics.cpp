// Inputs and outputs by semantic: the entry function's parameters and result, down to struct
// fields, array elements and matrix rows, bound to the input, texture, colour, depth,
// rasteriser and output registers of the profile.
// Touches inputs_, outputs_, nextInput_ and nextOutput_, and nothing else of the Gen.
#include <cctype>
#include <cstdlib>

#include "codegen_internal.h"

namespace d3dx9::hlsl::codegen {

namespace {

// Splits a semantic into an upper-case name and the index its trailing digits give: "Texcoord3"
// yields TEXCOORD and 3, "NORMAL" yields NORMAL and 0. False means nothing is left of the name (as
// for "7") or the index is 16 or more; callers report that as an invalid semantic.
bool SplitSemantic(const std::string& s, std::string& name, int& index) {
  size_t e = s.size();
  while (e > 0 && std::isdigit(static_cast<unsigned char>(s[e - 1]))) --e;
  name = s.substr(0, e);
  for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // From here on SV_Position and POSITION are the same name, and SV_Target1 becomes COLOR 1. Code
  // that must tell the two spellings apart has to look at the original string, as BindInput does.
  if (name.compare(0, 3, "SV_") == 0) name = name.substr(3);
  if (name == "TARGET") name = "COLOR";
  index = e < s.size() ? std::atoi(s.c_str() + e) : 0;
  return !name.empty() && index < 16;
}

// The position in the table is the usage code itself (the D3DDECLUSAGE numbering), which Finish
// hands to the dcl token. Reordering or inserting entries would change the declared usage of the
// semantics after them.
int UsageCode(const std::string& n) {
  static const char* kUsages[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                  "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                  "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
  for (int i = 0; i < 14; ++i)
    if (n == kUsages[i]) return i;
  return -1;
}

}  // namespace

// The message for a semantic these models do not have: system values of later models by name.
std::string Gen::UnknownSemantic(const std::string& semantic) {
  // Works on the semantic as it was passed in, since SplitSemantic drops the SV_ prefix that
  // selects the message.
  std::string u = semantic;
  for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (u.compare(0, 3, "SV_") == 0)
    return "'" + semantic + "' needs shader model 4 or later; it is not available in shader models 2 and 3";
  return "unknown semantic '" + semantic + "'";
}

// Binds one scalar or vector to an input register and records that register in inputs_, from which
// Finish later declares the ones the code still reads. Pixel shaders of version 2 get registers
// fixed by the semantic; the other profiles get them in order of first use.
bool Gen::BindInput(const std::string& semantic, const Type& t, const Loc& l, Comps& out) {
  std::string name;
  int idx;
  if (semantic.empty()) return Err(l, "input is missing a semantic");
  if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
  // A reg of -1 means that no register has been found yet.
  int file = D3DSPR_INPUT, reg = -1;
  int usage = UsageCode(name);
  // The full spelling is needed because name has lost its SV_: in a pixel shader SV_Position reads
  // the pixel's position, while plain POSITION is handled further down.
  std::string upper = semantic;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (IsPS() && (name == "VPOS" || name == "VFACE" || upper == "SV_POSITION" || upper == "SV_ISFRONTFACE")) {
    // The pixel's position and the face's side: ps_3_0's vPos and vFace.
    if (prof_.major < 3) return Err(l, "'" + semantic + "' can only be read in ps_3_0");
    bool face = name == "VFACE" || upper == "SV_ISFRONTFACE";
    if (t.Comps() > (face ? 1 : 2) && !(face && t.Comps() == 1))
      return Err(l, "'" + semantic + "' has " + std::string(face ? "one component" : "two components (x and y)"));
    // Two parameters may read the same one; it is listed once so that it is declared once. Its
    // usage of -1 keeps it from matching the search by usage below.
    bool known = false;
    for (auto& in : inputs_) known |= in.file == D3DSPR_MISCTYPE && in.index == (face ? 1 : 0);
    if (!known) inputs_.push_back({D3DSPR_MISCTYPE, face ? 1 : 0, -1, 0});
    for (int k = 0; k < t.Comps(); ++k) {
      Comp c;
      c.file = D3DSPR_MISCTYPE;
      c.index = face ? 1 : 0;
      c.comp = face ? 0 : k;
      out.push_back(c);
    }
    return true;
  }
  // The semantic picks the register directly: TEXCOORD3 is texture register 3 and COLOR1 is input
  // register 1, so nextInput_ plays no part.
  if (IsPS() && prof_.major == 2) {
    if (name == "TEXCOORD" && idx < 8) file = D3DSPR_TEXTURE, reg = idx;
    else if (name == "COLOR" && idx < 2) reg = idx;
    else {
      // Not readable here; only an error if used.
      out.assign(t.Comps(), Comp{kBad, 1, 0, false, 0});
      return true;
    }
  } else {
    if (usage < 0) return Err(l, UnknownSemantic(semantic));
    // These get the same kBad placeholders as above and take no input register.
    if (IsPS() && (name == "POSITION" || name == "DEPTH")) {
      out.assign(t.Comps(), Comp{kBad, 1, 0, false, 0});
      return true;
    }
    // A semantic seen before keeps its register, so two parameters marked TEXCOORD0 read the same
    // input and nextInput_ advances only for new ones.
    for (auto& in : inputs_)
      if (in.usage == usage && in.usageIndex == idx) reg = in.index;
    if (reg < 0) {
      reg = nextInput_++;
      if (reg >= (IsPS() ? 10 : 16)) return Err(l, "too many inputs for " + ProfileName());
    }
  }
  // File and index are compared together, since texture register 0 and colour register 0 of ps_2_0
  // share an index.
  bool known = false;
  for (auto& in : inputs_) known |= in.file == file && in.index == reg;
  if (!known) inputs_.push_back({file, reg, usage, idx});
  if (t.Comps() > 4) return Err(l, "input '" + semantic + "' must be at most four components");
  for (int k = 0; k < t.Comps(); ++k) {
    Comp c;
    c.file = file;
    c.index = reg;
    c.comp = k;
    out.push_back(c);
  }
  return true;
}

// The elements of an array, or the rows of a matrix, bound by semantic: each takes the next
// semantic index (TEXCOORD2, TEXCOORD3, ...), an element that is a matrix one per row.
bool Gen::ElementSemantics(const Type& t, const std::string& semantic, const Loc& l, Type& e,
                           std::vector<std::string>& semantics) {
  std::string name;
  int idx;
  if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
  // A matrix is split into row vectors: a float3x4 gives three elements of type float4.
  e = t.arraySize ? t.Element() : Vec(t.base, t.cols);
  int n = t.arraySize ? t.arraySize : t.rows;
  // An element that is a matrix uses one index per row, so a float4x4 array of two at TEXCOORD1
  // starts its elements at TEXCOORD1 and TEXCOORD5. BindInputs and BindOutputs then split each
  // element again by its rows.
  int step = t.arraySize && e.IsNumeric() && e.isMatrix ? e.rows : 1;
  for (int k = 0; k < n; ++k) semantics.push_back(name + std::to_string(idx + k * step));
  return true;
}

// Recurses until a scalar or vector is left for BindInput. A struct's fields use their own
// semantics, and the one passed in for the struct is ignored. An array or matrix without a
// semantic falls through to the error at the end.
bool Gen::BindInputs(const Type& t, const std::string& semantic, const Loc& l, Comps& out) {
  if (t.base == Base::Struct && !t.arraySize) {
    for (auto& f : t.def->fields)
      if (!BindInputs(f.type, f.semantic, l, out)) return false;
    return true;
  }
  if ((t.arraySize || (t.IsNumeric() && t.isMatrix)) && !semantic.empty()) {
    Type e;
    std::vector<std::string> semantics;
    if (!ElementSemantics(t, semantic, l, e, semantics)) return false;
    for (auto& s : semantics)
      if (!BindInputs(e, s, l, out)) return false;
    return true;
  }
  if (!t.IsNumeric() || t.arraySize || t.isMatrix) return Err(l, "inputs must be scalars, vectors or structs");
  return BindInput(semantic, t, l, out);
}

// Mirrors BindInputs, but cuts up values already computed: c holds the components of t flattened
// in declaration order and must have at least t.Comps() of them.
bool Gen::BindOutputs(const Type& t, const std::string& semantic, const Comps& c, const Loc& l) {
  if (t.base == Base::Struct && !t.arraySize) {
    size_t o = 0;
    for (auto& f : t.def->fields) {
      // For a float4 followed by a float2, the fields take components 0 to 3 and 4 to 5.
      Comps part(c.begin() + o, c.begin() + o + f.type.Comps());
      if (!BindOutputs(f.type, f.semantic, part, l)) return false;
      o += f.type.Comps();
    }
    return true;
  }
  if ((t.arraySize || (t.IsNumeric() && t.isMatrix)) && !semantic.empty()) {
    Type e;
    std::vector<std::string> semantics;
    if (!ElementSemantics(t, semantic, l, e, semantics)) return false;
    size_t per = static_cast<size_t>(e.Comps());
    for (size_t k = 0; k < semantics.size(); ++k) {
      // Rows lie one after another in c: row 1 of a float3x4 is components 4 to 7.
      Comps part(c.begin() + k * per, c.begin() + (k + 1) * per);
      if (!BindOutputs(e, semantics[k], part, l)) return false;
    }
    return true;
  }
  if (!t.IsNumeric() || t.arraySize || t.isMatrix || t.Comps() > 4) return Err(l, "outputs must be scalars or vectors");
  std::string name;
  int idx;
  if (semantic.empty()) return Err(l, "output is missing a semantic");
  if (!SplitSemantic(semantic, name, idx)) return Err(l, "invalid semantic '" + semantic + "'");
  Output o;
  o.c = c;
  o.loc = l;
  if (IsPS()) {
    if (name == "COLOR" && idx < 4) o.file = D3DSPR_COLOROUT, o.index = idx;
    else if (name == "DEPTH" && idx == 0) o.file = D3DSPR_DEPTHOUT, o.index = 0;
    else return Err(l, "'" + semantic + "' is not a pixel shader output");
    // Finish writes colour outputs with the full mask, so missing components are filled in: a
    // float becomes (x, 0, 0, 1) and a float3 gets an alpha of 1.
    if (o.file == D3DSPR_COLOROUT)
      while (o.c.size() < 4) o.c.push_back(o.c.size() == 3 ? Imm(1) : Imm(0));
  } else if (prof_.major < 3) {
    // The three rasteriser outputs differ by index; Finish writes only x for fog and point size,
    // the ones whose index is not 0.
    if (name == "POSITION" && idx == 0) o.file = D3DSPR_RASTOUT, o.index = 0;
    else if (name == "FOG" && idx == 0) o.file = D3DSPR_RASTOUT, o.index = 1;
    else if (name == "PSIZE" && idx == 0) o.file = D3DSPR_RASTOUT, o.index = 2;
    else if (name == "COLOR" && idx < 2) o.file = D3DSPR_ATTROUT, o.index = idx;
    else if (name == "TEXCOORD" && idx < 8) o.file = D3DSPR_TEXCRDOUT, o.index = idx;
    else return Err(l, "'" + semantic + "' is not a " + ProfileName() + " output");
  } else {
    int usage = UsageCode(name);
    if (usage < 0) return Err(l, UnknownSemantic(semantic));
    o.file = D3DSPR_OUTPUT;
    // Registers go out in the order the outputs are bound; the usage and index kept beside them
    // let Finish declare what each one carries.
    o.index = nextOutput_++;
    if (o.index >= 12) return Err(l, "too many outputs for " + ProfileName());
    o.usage = usage;
    o.usageIndex = idx;
  }
  for (auto& p : outputs_)
    if (p.file == o.file && p.index == o.index && o.usage < 0)
      return Err(l, "semantic '" + semantic + "' is written twice");
  // No code is emitted here: Finish turns each entry into a mov, in this order, before it removes
  // dead code.
  outputs_.push_back(o);
  return true;
}

}  // namespace d3dx9::hlsl::codegen
