// The fixed-function pipeline as generated GLSL: transform and lighting, texture coordinate
// transforms, and the texture stage cascade, keyed by the states that change the code. Values
// that only change numbers (matrices, lights, material, factors) are uniforms.
#include <sstream>

#include "glsl.h"

namespace d3d9::gl {
namespace {

// Builds the GLSL text of one vertex shader and one pixel shader from state structs. Choices in
// the state are made while the string is being written, so a shader holds just the branches its
// state needs. The vertex text works from position to camera-space values, then colours, texture
// coordinates and fog, and the pixel text feeds those colours and coordinates through the stages
// in turn. Both take their shared varyings from VaryingBlock. Text is appended in order, so a
// block may use a GLSL local such as pc, n or current only after the block that declares it.
std::string N(UINT i) { return std::to_string(i); }

// A colour source for lighting: the vertex colour when COLORVERTEX picks it and it exists.
std::string MaterialSource(const FixedVertexState& s, DWORD source, const char* material) {
  // A source naming a colour the vertex lacks falls through to the material uniform: COLOR2 with
  // hasC1 false yields u_mspe when that was the material passed in.
  if (s.colorVertex && source == D3DMCS_COLOR1 && s.hasC0) return "a_c0";
  if (s.colorVertex && source == D3DMCS_COLOR2 && s.hasC1) return "a_c1";
  return material;
}

}  // namespace

// Emits main() in dependency order: clip position, camera-space pc and n, colours, texture
// coordinates, then fog, which may read the alpha of g_c1. The final position is written last,
// from clip.
std::string FixedVertexSource(const FixedVertexState& s) {
  std::ostringstream o;
  o << VaryingBlock("out");
  // gl_ClipDistance is redeclared with a size because the loop near the end of main() indexes it
  // with a variable. The size and that loop's bound must agree.
  o << "uniform vec4 u_pix;\nuniform vec4 u_clip[6];\nuniform float u_psize;\nout float gl_ClipDistance[6];\n"
       "uniform mat4 u_wvp, u_wv, u_world;\nuniform mat3 u_nrm;\nuniform vec4 u_screen;\n"
       "uniform vec4 u_mdif, u_mamb, u_mspe, u_memi;\nuniform float u_mpow;\nuniform vec4 u_gamb;\n"
       "uniform vec4 u_ldif[8], u_lspe[8], u_lamb[8], u_lpos[8], u_ldir[8], u_latt[8];\n"
       "uniform mat4 u_tex[8];\nuniform vec4 u_vfog;\n";
  o << "layout(location = 0) in vec4 a_pos;\nlayout(location = 1) in vec4 a_nrm;\n"
       "layout(location = 2) in vec4 a_c0;\nlayout(location = 3) in vec4 a_c1;\n"
       "layout(location = 4) in vec4 a_psize;\n";
  // Locations 0 to 4 are taken above, so the sets follow them: a_t0 is at 5 and a_t7 at 12. Code
  // that binds vertex data has to use the same numbers.
  for (int i = 0; i < 8; ++i) o << "layout(location = " << 5 + i << ") in vec4 a_t" << i << ";\n";
  o << "void main() {\n  vec4 P = vec4(a_pos.xyz, 1.0);\n  vec4 clip;\n";
  // Multiplying by w cancels the later perspective divide, so the vertex lands on its given pixel
  // while varyings still interpolate with perspective. On a target 640 wide, x = 320 gives 320 * 2
  // / 640 - 1 = 0, the centre. An rhw of 0 is taken as 1 to avoid dividing by zero.
  if (s.pretransformed) {
    // Screen x, y, z and rhw as given, back into clip space over the whole target.
    o << "  float rhw = a_pos.w != 0.0 ? a_pos.w : 1.0;\n  float w = 1.0 / rhw;\n"
         "  clip = vec4((a_pos.x * 2.0 / u_screen.x - 1.0) * w, (1.0 - a_pos.y * 2.0 / u_screen.y) * w,"
         " a_pos.z * w, w);\n";
  } else {
    o << "  clip = u_wvp * P;\n";
  }
  // Camera-space position and normal, for lighting, fog and generated coordinates.
  o << "  vec3 pc = vec3(0.0);\n  vec3 n = vec3(0.0);\n";
  // Pretransformed vertices have no camera space, so pc and n stay zero for them, and the
  // lighting, generated coordinates and texture transforms below are skipped.
  if (!s.pretransformed) {
    o << "  pc = (u_wv * P).xyz;\n";
    if (s.hasNormal) {
      o << "  n = u_nrm * a_nrm.xyz;\n";
      // Normalizing a zero vector is undefined in GLSL, hence the test.
      if (s.normalize) o << "  if (dot(n, n) > 0.0) n = normalize(n);\n";
    }
  }
  if (s.lighting && !s.pretransformed) {
    o << "  vec4 md = " << MaterialSource(s, s.diffuseSource, "u_mdif") << ";\n"
      << "  vec4 ms = " << MaterialSource(s, s.specularSource, "u_mspe") << ";\n"
      << "  vec4 ma = " << MaterialSource(s, s.ambientSource, "u_mamb") << ";\n"
      << "  vec4 me = " << MaterialSource(s, s.emissiveSource, "u_memi") << ";\n";
    o << "  vec3 amb = vec3(0.0), dif = vec3(0.0), spe = vec3(0.0);\n";
    // The loop is unrolled into the shader text, one braced block per light, so each block can
    // reuse the names L, att and d. The light count and types are therefore part of the code, not
    // uniforms.
    for (UINT i = 0; i < s.lightCount && i < ref::kMaxLights; ++i) {
      const std::string I = N(i);
      o << "  {\n    vec3 L; float att = 1.0; bool lit = true;\n";
      if (s.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
        // L is used as it stands in dot(n, L), so u_ldir must already point from the surface
        // towards the light, in camera space and at unit length. The spot test below relies on the
        // same direction.
        o << "    L = u_ldir[" << I << "].xyz;\n";
      } else {
        // Spare w components carry scalars: the range in u_lpos, the cosines of the cone in u_ldir
        // and u_latt, the falloff in u_lamb. With d = 2 and u_latt.xyz = (1, 0.5, 0), den is 2 and
        // att is 0.5. A den of zero or less leaves att at 1.
        o << "    L = u_lpos[" << I << "].xyz - pc;\n    float d = length(L);\n"
          << "    if (d > u_lpos[" << I << "].w) lit = false;\n"
          << "    if (d > 0.0) L /= d;\n"
          << "    float den = u_latt[" << I << "].x + u_latt[" << I << "].y * d + u_latt[" << I << "].z * d * d;\n"
          << "    att = den > 0.0 ? 1.0 / den : 1.0;\n";
        // Full strength from cosTheta up, nothing at or below cosPhi, a ramp between. With cosPhi
        // 0.5, cosTheta 0.9 and rho 0.7, t is 0.5, and a falloff of 2 scales att by 0.25. The
        // division is reached only when cosPhi < rho < cosTheta, so its divisor is positive.
        if (s.lightTypes[i] == D3DLIGHT_SPOT) {
          o << "    float rho = dot(L, u_ldir[" << I << "].xyz);\n"
            << "    float cosTheta = u_ldir[" << I << "].w, cosPhi = u_latt[" << I << "].w;\n"
            << "    if (rho <= cosPhi) lit = false;\n"
            << "    else if (rho < cosTheta) {\n"
            << "      float t = (rho - cosPhi) / (cosTheta - cosPhi);\n"
            << "      float f = u_lamb[" << I << "].w;\n"
            << "      att *= f == 1.0 ? t : pow(max(t, 0.0), f);\n    }\n";
        }
      }
      // Ambient is attenuated but not scaled by ndl, so a surface turned away from a light in
      // range still receives it.
      o << "    if (lit) {\n      float ndl = max(dot(n, L), 0.0);\n"
        << "      amb += att * u_lamb[" << I << "].rgb;\n"
        << "      dif += att * ndl * u_ldif[" << I << "].rgb;\n";
      if (s.specular) {
        o << "      if (ndl > 0.0) {\n";
        // The camera looks along +z, so (0, 0, -1) is the fixed direction back to a distant
        // viewer. A local viewer needs the direction computed per vertex from pc.
        if (s.localViewer) o << "        vec3 v = normalize(-pc);\n";
        else o << "        vec3 v = vec3(0.0, 0.0, -1.0);\n";
        o << "        vec3 h = normalize(L + v);\n        float ndh = dot(n, h);\n"
          << "        if (ndh > 0.0) spe += att * (u_mpow > 0.0 ? pow(ndh, u_mpow) : 1.0) * u_lspe[" << I << "].rgb;\n"
          << "      }\n";
      }
      o << "    }\n  }\n";
    }
    // Alpha comes straight from the diffuse and specular sources; lights change rgb alone.
    o << "  g_c0 = clamp(vec4(me.rgb + ma.rgb * (u_gamb.rgb + amb) + md.rgb * dif, md.a), 0.0, 1.0);\n"
      << "  g_c1 = clamp(vec4(ms.rgb * spe, ms.a), 0.0, 1.0);\n";
  } else {
    o << "  g_c0 = " << (s.hasC0 ? "a_c0" : "vec4(1.0)") << ";\n";
    o << "  g_c1 = " << (s.hasC1 ? "a_c1" : "vec4(0.0)") << ";\n";
  }
  bool reflect = false;
  for (UINT i = 0; i < ref::kMaxTextureStages; ++i)
    reflect |= s.texGen[i] == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR || s.texGen[i] == D3DTSS_TCI_SPHEREMAP;
  // rv is declared only when some stage reads it. The switch below names rv for the same two
  // texGen values, so a new mode that uses it must be added to the test above as well.
  if (reflect && !s.pretransformed) {
    if (s.localViewer) o << "  vec3 e = dot(pc, pc) > 0.0 ? normalize(-pc) : vec3(0.0);\n";
    else o << "  vec3 e = vec3(0.0, 0.0, -1.0);\n";
    o << "  vec3 rv = 2.0 * dot(n, e) * n - e;\n";
  }
  for (UINT i = 0; i < ref::kMaxTextureStages; ++i) {
    // An index of 8 or more falls back to set 0, which keeps both the a_t name and the texDims
    // lookup in range.
    const UINT set = s.texIndex[i] < 8 ? s.texIndex[i] : 0;
    std::string src = "a_t" + N(set);
    int dims = s.texDims[set];
    if (s.texGen[i] != D3DTSS_TCI_PASSTHRU && !s.pretransformed) {
      dims = 3;
      switch (s.texGen[i]) {
        case D3DTSS_TCI_CAMERASPACENORMAL: src = "vec4(n, 1.0)"; break;
        case D3DTSS_TCI_CAMERASPACEPOSITION: src = "vec4(pc, 1.0)"; break;
        case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR: src = "vec4(rv, 1.0)"; break;
        case D3DTSS_TCI_SPHEREMAP:
          // Maps the reflection vector to a point in the sphere map: rv = (0, 0, 1) gives 0 / 4 +
          // 0.5, the centre. For rv = (0, 0, -1) the length is zero, so 0.5 is used instead of
          // dividing.
          src = "vec4(length(rv + vec3(0.0, 0.0, 1.0)) > 0.0 ? rv.xy / (2.0 * length(rv + vec3(0.0, 0.0, 1.0))) + 0.5"
                " : vec2(0.5), 0.0, 1.0)";
          break;
        default: src = "vec4(0.0, 0.0, 0.0, 1.0)"; break;
      }
    }
    if (s.texTransform[i] && !s.pretransformed) {
      // A set of n components is extended with a 1 after them, then zeros, so that the row
      // after the last one translates it.
      o << "  { vec4 c = " << src << ";";
      // A two-component (0.25, 0.5) becomes (0.25, 0.5, 1, 0). A count other than 1, 2 or 3 leaves
      // the vector as it came.
      if (dims == 1) o << " c = vec4(c.x, 1.0, 0.0, 0.0);";
      else if (dims == 2) o << " c = vec4(c.xy, 1.0, 0.0);";
      else if (dims == 3) o << " c = vec4(c.xyz, 1.0);";
      o << " g_t[" << i << "] = u_tex[" << i << "] * c; }\n";
    } else {
      o << "  g_t[" << i << "] = " << src << ";\n";
    }
  }
  // An output left unwritten is undefined, so these get defaults first. A fog factor of 1 means no
  // fog, as at the start distance of linear fog.
  o << "  g_fog = vec4(1.0, 0.0, 0.0, 0.0);\n  for (int k = 0; k < 4; ++k) g_x[k] = vec4(0.0);\n";
  if (s.fogOn) {
    // Reads g_c1 after the colour code has set it, so with lighting on this is the alpha of the
    // specular material source.
    if (s.fogFromSpecular || s.pretransformed) {
      o << "  g_fog.x = g_c1.a;\n";
    } else {
      o << "  { float d = " << (s.rangeFog ? "length(pc)" : "pc.z") << "; float f = 1.0;\n";
      if (s.fogVertexMode == D3DFOG_EXP) o << "    f = exp(-u_vfog.z * d);\n";
      else if (s.fogVertexMode == D3DFOG_EXP2) o << "    f = exp(-(u_vfog.z * d) * (u_vfog.z * d));\n";
      else o << "    f = u_vfog.y != u_vfog.x ? (u_vfog.y - d) / (u_vfog.y - u_vfog.x) : 1.0;\n";
      o << "    g_fog.x = clamp(f, 0.0, 1.0); }\n";
    }
  }
  o << "  gl_PointSize = clamp(" << (s.hasPSize ? "a_psize.x" : "u_psize") << ", 1.0, 256.0);\n";
  // Planes are tested in world space. GL clips where the distance is negative, so a plane of zeros
  // clips nothing.
  o << "  vec4 wp = u_world * P;\n  for (int k = 0; k < 6; ++k) gl_ClipDistance[k] = dot(u_clip[k], wp);\n";
  // Depth goes from 0..w to GL's -w..w: z = 0 becomes -w and z = w stays w. Negating y flips the
  // image vertically, which also reverses triangle winding. The u_pix offset is scaled by w so
  // that it is constant after the divide.
  o << "  gl_Position = vec4(clip.x + clip.w * u_pix.x, -clip.y + clip.w * u_pix.y, 2.0 * clip.z - clip.w, clip.w);\n";
  o << "}\n";
  return o.str();
}

namespace {

std::string ArgSource(DWORD arg) {
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: return "diffuse";
    case D3DTA_CURRENT: return "current";
    case D3DTA_TEXTURE: return "tex";
    case D3DTA_TFACTOR: return "u_tfactor";
    case D3DTA_SPECULAR: return "specular";
    case D3DTA_TEMP: return "temp";
    case D3DTA_CONSTANT: return "konst";
    default: return "diffuse";
  }
}

// The argument as vec3 (colour) or float (alpha).
std::string Arg(DWORD arg, bool alpha) {
  // Replication is applied before the complement, so both flags on a texture colour give 1.0 -
  // vec3(tex.a). The outer parentheses keep the argument whole when Op pastes it into a larger
  // expression.
  std::string v = ArgSource(arg);
  if ((arg & D3DTA_ALPHAREPLICATE) || alpha) v = alpha ? v + ".a" : "vec3(" + v + ".a)";
  else v += ".rgb";
  if (arg & D3DTA_COMPLEMENT) v = "(1.0 - " + v + ")";
  return "(" + v + ")";
}

// Returns an expression that serves vec3 colour and float alpha alike, since its constants are
// scalars that GLSL spreads over a vector. Nothing is clamped here; FixedPixelSource clamps the
// stage result. An operation not listed passes a1 through.
std::string Op(DWORD op, const std::string& a1, const std::string& a2, const std::string& a0) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - 0.5)";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return a1 + " * diffuse.a + " + a2 + " * (1.0 - diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return a1 + " * tex.a + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDFACTORALPHA: return a1 + " * u_tfactor.a + " + a2 + " * (1.0 - u_tfactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA: return a1 + " * current.a + " + a2 + " * (1.0 - current.a)";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return a0 + " * " + a1 + " + (1.0 - " + a0 + ") * " + a2;
    default: return a1;
  }
}

// Looks at all six arguments, whether or not the operations read them. FixedPixelSource uses this
// same test to declare a sampler and to sample it, so the two stay in step.
bool UsesTexture(const FixedStage& st) {
  for (DWORD a : {st.colorArg[0], st.colorArg[1], st.colorArg[2], st.alphaArg[0], st.alphaArg[1], st.alphaArg[2]})
    if ((a & D3DTA_SELECTMASK) == D3DTA_TEXTURE) return true;
  return false;
}

// An operation that takes an argument from a texture the stage does not have selects the current
// value instead (colour and alpha each on their own), as the platform does.
bool TakesMissingTexture(const FixedStage& st, DWORD op, const DWORD* args) {
  if (st.textureDims || op == D3DTOP_DISABLE) return false;
  auto tex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  // An argument counts only if the operation reads it: SELECTARG2 ignores the first, SELECTARG1
  // the second, and the third matters to MULTIPLYADD and LERP alone.
  return (tex(args[0]) && op != D3DTOP_SELECTARG2) || (tex(args[1]) && op != D3DTOP_SELECTARG1) ||
         (tex(args[2]) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP));
}

}  // namespace

// colorArg[] / alphaArg[] hold ARG1, ARG2, ARG0 in that order.
std::string FixedPixelSource(const FixedPixelState& s) {
  // Declares the samplers, then emits one braced block per stage that reads and updates current or
  // temp. With no stages the diffuse colour goes straight to the output steps.
  std::ostringstream o;
  o << VaryingBlock("in");
  o << "layout(location = 0) out vec4 oC0;\nuniform float u_aref;\n"
       "uniform vec4 u_tfactor;\nuniform vec4 u_tconst[8];\n";
  o << PixelCommonDeclarations();
  for (UINT i = 0; i < s.stageCount; ++i) {
    const FixedStage& st = s.stages[i];
    if (!UsesTexture(st) || !st.textureDims) continue;
    o << "uniform " << (st.textureDims == 4 ? "sampler3D" : st.textureDims == 3 ? "samplerCube" : "sampler2D") << " ps"
      << i << ";\n";
  }
  o << "void main() {\n" << PixelCommonSetup()
    << "  vec4 diffuse = g_c0, specular = g_c1;\n  vec4 current = diffuse;\n  vec4 temp = vec4(0.0);\n";
  for (UINT i = 0; i < s.stageCount; ++i) {
    const FixedStage& st = s.stages[i];
    const std::string I = std::to_string(i);
    o << "  {\n    vec4 tex = vec4(1.0);\n    vec4 konst = u_tconst[" << I << "];\n";
    if (UsesTexture(st) && st.textureDims) {
      std::string c = "gt_[" + I + "]";
      // Projection divides by the last component in use: with a count of 3, (2, 4, 2) becomes (1,
      // 2, 1). A zero divisor is replaced by 1, and other counts use the coordinate unchanged.
      if (st.projectCount >= 2 && st.projectCount <= 4) {
        const char* comp = st.projectCount == 2 ? "y" : st.projectCount == 3 ? "z" : "w";
        o << "    vec4 tc = " << c << " / (" << c << "." << comp << " != 0.0 ? " << c << "." << comp << " : 1.0);\n";
        c = "tc";
      }
      o << "    tex = d3d_srgbr(texture(ps" << I << ", " << c << (st.textureDims >= 3 ? ".xyz" : ".xy") << "), " << I
        << ");\n";
    }
    o << "    vec4 result;\n";
    const bool colorFromCurrent = TakesMissingTexture(st, st.colorOp, st.colorArg);
    const DWORD cop = colorFromCurrent ? DWORD(D3DTOP_SELECTARG1) : st.colorOp;
    const std::string c1 = colorFromCurrent ? std::string("(current.rgb)") : Arg(st.colorArg[0], false),
                      c2 = Arg(st.colorArg[1], false), c0 = Arg(st.colorArg[2], false);
    // The dot product fills all four components, so the stage's alpha operation is not consulted.
    // Two arguments of (1, 0.5, 0.5) give 4 * 0.25 = 1.
    if (cop == D3DTOP_DOTPRODUCT3) {
      o << "    result = vec4(clamp(4.0 * dot(" << c1 << " - 0.5, " << c2 << " - 0.5), 0.0, 1.0));\n";
    } else {
      // The first argument's alpha spread over three components, with its complement flag still
      // applied, for the four operations that mix colour and alpha.
      const std::string c1a = Arg(st.colorArg[0] | D3DTA_ALPHAREPLICATE, false);
      std::string rgb;
      switch (cop) {
        case D3DTOP_MODULATEALPHA_ADDCOLOR: rgb = c1 + " + " + c1a + " * " + c2; break;
        case D3DTOP_MODULATECOLOR_ADDALPHA: rgb = c1 + " * " + c2 + " + " + c1a; break;
        case D3DTOP_MODULATEINVALPHA_ADDCOLOR: rgb = c1 + " + (1.0 - " + c1a + ") * " + c2; break;
        case D3DTOP_MODULATEINVCOLOR_ADDALPHA: rgb = "(1.0 - " + c1 + ") * " + c2 + " + " + c1a; break;
        default: rgb = Op(cop, c1, c2, c0); break;
      }
      o << "    result.rgb = " << rgb << ";\n";
      // Alpha carries over from current even when the stage writes its result to temp.
      if (st.alphaOp == D3DTOP_DISABLE || TakesMissingTexture(st, st.alphaOp, st.alphaArg)) {
        o << "    result.a = current.a;\n";
      } else {
        o << "    result.a = " << Op(st.alphaOp, Arg(st.alphaArg[0], true), Arg(st.alphaArg[1], true),
                                      Arg(st.alphaArg[2], true)) << ";\n";
      }
    }
    // Clamped at each stage, so a later one cannot recover an overshoot: MODULATE4X of 0.8 and 0.5
    // passes on 1, not 1.6.
    o << "    result = clamp(result, 0.0, 1.0);\n";
    // A stage that writes temp leaves current as it was for the next stage. Only current reaches
    // the output.
    o << "    " << (st.resultArg == D3DTA_TEMP ? "temp" : "current") << " = result;\n  }\n";
  }
  // Specular is added after the whole cascade and leaves alpha alone, so it does not affect the
  // alpha test.
  if (s.specular) o << "  current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
  o << "  oC0 = current;\n";
  // These snippets work on oC0 in turn, so it must be assigned first. The sRGB conversion comes
  // last so that fog is applied to the colour before it is encoded.
  o << FogCode("oC0");
  o << AlphaTestCode("oC0");
  o << SrgbWriteCode("oC0");
  o << "}\n";
  return o.str();
}

}  // namespace d3d9::gl
