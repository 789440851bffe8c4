// The code generator's entry points: profile names and limits, CompileFunction (two rounds, so
// that parameters take their registers in the order of their declaration, then the check of
// the validator the devices use), the entry function's arguments and body run as an inlined
// call, and the constant evaluation the effect uses for defaults and state values.
// Drives the other parts; writes no instruction of its own.
#include "codegen_internal.h"
#include "d3d9/shader/bytecode.h"

namespace d3dx9::hlsl {

// Maps a profile name to a stage and version, then turns an entry function into shader code or an
// expression into plain floats. ParseProfile leaves its result untouched for an unknown name.
// CompileFunction makes a new Gen for each round and keeps only the second round's code. Inside a
// round, parameters become components in a scope, the body runs on a frame pushed on frames_, and
// its results are bound to outputs before Finish. Constant evaluation uses a short-lived Gen and
// accepts only literal components.
bool ParseProfile(const std::string& name, Profile& out) {
  static const struct {
    const char* name;
    Stage stage;
    int major, minor;
  } kProfiles[] = {{"vs_1_1", Stage::Vertex, 1, 1}, {"vs_2_0", Stage::Vertex, 2, 0}, {"vs_3_0", Stage::Vertex, 3, 0},
                   {"ps_2_0", Stage::Pixel, 2, 0},  {"ps_3_0", Stage::Pixel, 3, 0}};
  for (auto& p : kProfiles) {
    if (name == p.name) {
      out = {p.stage, p.major, p.minor};
      return true;
    }
  }
  return false;
}

namespace codegen {

// The minor version plays no part here. A major version that has no row of its own falls through
// to the last row of its stage, which is the one for shader model 3.
Limits LimitsFor(const Profile& p) {
  if (p.stage == Stage::Pixel) {
    if (p.major == 2) return {12, 32, 64, 32, 96};
    return {32, 224, 512, 512, 512};
  }
  if (p.major == 1) return {12, 96, 128, 0, 128};
  if (p.major == 2) return {12, 256, 256, 0, 256};
  return {32, 256, 512, 512, 512};
}

bool Gen::Compile(const std::string& fnName, const std::vector<const Expr*>& args, const Loc& where,
                  CompiledShader& out) {
  where_ = where;
  Reserve();
  const Function* f = m_.FindFunction(fnName);
  if (!f) return Err(where, "entry point '" + fnName + "' not found");
  // Compile-statement arguments bind to the uniform parameters (or the first ones).
  std::vector<int> uniformParams;
  // Holds parameter positions, so that args[k] belongs to parameter uniformParams[k]. For (float4
  // p, uniform int n, uniform float k) the list is {1, 2}, and the first argument goes to n.
  for (size_t i = 0; i < f->params.size(); ++i)
    if (f->params[i].uniform) uniformParams.push_back(static_cast<int>(i));
  if (uniformParams.empty())
    for (size_t i = 0; i < args.size() && i < f->params.size(); ++i) uniformParams.push_back(static_cast<int>(i));
  if (args.size() > uniformParams.size()) return Err(where, "too many arguments to '" + fnName + "'");
  Frame fr;
  fr.fn = f;
  fr.scopes.emplace_back();
  frames_.push_back(fr);  // compile arguments see globals only
  std::vector<std::pair<const Param*, Comps>> outParams;
  // Parameters gather here and enter the frame only after the loop, so an argument or a default
  // that uses a parameter's name cannot see that parameter.
  Scope params;
  for (size_t i = 0; i < f->params.size(); ++i) {
    const Param& p = f->params[i];
    Var v;
    v.type = p.type;
    auto u = std::find(uniformParams.begin(), uniformParams.end(), static_cast<int>(i));
    if (u != uniformParams.end() && static_cast<size_t>(u - uniformParams.begin()) < args.size()) {
      Value a;
      const Expr* ae = args[u - uniformParams.begin()];
      if (!Eval(*ae, a)) return false;
      // A sampler has no components to convert. What is passed on is its identity: the sampler
      // number and the element within its array.
      if (p.type.base == Base::Sampler) {
        if (a.sampler < 0 || !a.type.SameArray(p.type)) return Err(ae->loc, "'" + p.name + "' needs a sampler");
        v.sampler = a.sampler;
        v.samplerElem = a.samplerElem;
      } else if (!Convert(a, p.type, ae->loc)) {
        return false;
      }
      v.c = a.c;
    } else if (p.uniform) {
      if (p.def) {
        Value a;
        if (!EvalInit(*p.def, p.type, a)) return false;
        v.c = a.c;
      } else {
        return Err(p.loc, "uniform parameter '" + p.name + "' needs a value in the compile statement");
      }
    } else if (p.in) {
      if (!BindInputs(p.type, p.semantic, p.loc, v.c)) return false;
    } else {
      // A parameter that is only written starts as zeros, so a path through the body that never
      // assigns it still leaves components to bind as output.
      v.c.assign(p.type.Comps(), Imm(0));
    }
    v.isConst = p.isConst;
    params[p.name] = v;
  }
  frames_.pop_back();
  // Run the body as an inlined call.
  fr.scopes[0] = params;
  Var ret;
  ret.type = f->ret;
  ret.c.assign(f->ret.Comps(), Imm(0));
  // The result and the returned flag live in the outermost scope as ordinary variables. An HLSL
  // identifier cannot contain '@', so no variable of the shader can hide them.
  fr.scopes[0]["@ret"] = ret;
  Var done;
  done.type = Scalar(Base::Bool);
  done.c = {Imm(0)};
  fr.scopes[0]["@done"] = done;
  frames_.push_back(fr);
  if (!Exec(*f->body) || !Returned(*f)) return false;
  // The frame is copied before it is popped, because the return value and the out parameters are
  // still read from it below.
  Frame fin = frames_.back();
  frames_.pop_back();
  if (f->ret.base != Base::Void && !BindOutputs(f->ret, f->semantic, fin.scopes[0]["@ret"].c, f->loc)) return false;
  for (auto& p : f->params)
    if (p.out && !BindOutputs(p.type, p.semantic, fin.scopes[0][p.name].c, p.loc)) return false;
  if (!IsPS()) {
    bool pos = false;
    // There are two ways to write a position: the first rasteriser output register, or, as vs_3_0
    // does, an output declared with usage 0 and usage index 0.
    for (auto& o : outputs_) pos |= (o.file == D3DSPR_RASTOUT && o.index == 0) || (o.usage == 0 && o.usageIndex == 0);
    if (!pos) return Err(f->loc, "vertex shader must write POSITION");
  } else {
    bool col = false;
    for (auto& o : outputs_) col |= o.file == D3DSPR_COLOROUT || o.file == D3DSPR_DEPTHOUT;
    if (!col) return Err(f->loc, "pixel shader must write COLOR");
  }
  where_ = f->loc;
  return Finish(out);
}

bool Gen::EvalConst(const Expr& e, const Type& t, std::vector<float>& out) {
  Frame fr;
  fr.scopes.emplace_back();
  frames_.push_back(fr);
  Value v;
  bool ok = EvalInit(e, t, v);
  frames_.pop_back();
  if (!ok) return false;
  out.clear();
  // Evaluation may succeed and still leave a component in a register, for example one that depends
  // on a shader input. Only literals can become an initial value.
  for (auto& c : v.c) {
    if (c.file != kImm) return Err(e.loc, "initial value must be a constant");
    out.push_back(c.lit);
  }
  return code_.empty() || true;
}

bool Gen::EvalAny(const Expr& e, std::vector<float>& out, int& comps) {
  Frame fr;
  fr.scopes.emplace_back();
  frames_.push_back(fr);
  Value v;
  bool ok = Eval(e, v);
  frames_.pop_back();
  if (!ok) return false;
  // No target type is given here, so the expression decides the size: float3(1, 0, 0) gives three
  // floats and sets comps to 3.
  if (!v.type.IsNumeric() || v.type.arraySize) return Err(e.loc, "a state value must be a number or a vector");
  out.clear();
  for (auto& c : v.c) {
    if (c.file != kImm) return Err(e.loc, "state value must be a constant");
    out.push_back(c.lit);
  }
  comps = v.type.Comps();
  return true;
}

}  // namespace codegen

using codegen::Gen;

bool CompileFunction(const Module& module, const std::string& function, const Profile& profile,
                     const std::vector<const Expr*>& args, const Loc& where, CompiledShader& out, Diagnostics& diag) {
  CompiledShader firstOut;
  Gen first(module, profile, diag);
  // A failure in the first round ends the work, so the second round does not report the same
  // errors again.
  if (!first.Compile(function, args, where, firstOut) || diag.failed) return false;
  Gen g(module, profile, diag);
  // This has to come before Compile, since the second round needs the places learned from the
  // first one while it generates code.
  g.PlaceInDeclarationOrder(first);
  if (!g.Compile(function, args, where, out) || diag.failed) return false;
  // A shape the checks above missed must fail here, at the entry point, not in a device.
  std::string why;
  if (!d3d9::shader::Validate(reinterpret_cast<const DWORD*>(out.code.data()), out.code.size(), nullptr, &why)) {
    const Function* f = module.FindFunction(function);
    const Loc& l = f ? f->loc : where;
    diag.Error(l.file >= 0 && l.file < static_cast<int>(module.files.size()) ? module.files[l.file] : "memory", l.line, l.col, "internal error: code generated for '" + function + "' is invalid (" + why + ")");
    return false;
  }
  return true;
}

bool EvalConstant(const Module& module, const Expr& e, const Type& type, std::vector<float>& out, Diagnostics& diag) {
  // A profile is needed to build a Gen, but no shader comes out of it: the Gen is dropped on
  // return and only the floats remain.
  Profile p{Stage::Vertex, 3, 0};
  Gen g(module, p, diag);
  return g.EvalConst(e, type, out);
}

bool EvalAnyConstant(const Module& module, const Expr& e, std::vector<float>& out, int& comps, Diagnostics& diag) {
  Profile p{Stage::Vertex, 3, 0};
  Gen g(module, p, diag);
  return g.EvalAny(e, out, comps);
}

}  // namespace d3dx9::hlsl
