// Effect-file state names ("ZEnable", "CullMode", "MinFilter" ...) and their values.
#pragma once

#include <string>
#include <vector>

#include "win32.h"

namespace d3dx9::states {

// True with the state and value when `name` is a render state and the value fits it. False
// with `err` empty when the name is not a render state, or with `err` set for a bad value.
bool RenderState(const std::string& name, const std::string& ident, bool isNumber, double number,
                 const std::vector<double>& numbers, DWORD& type, DWORD& value, std::string& err);
// Texture stage states (ColorOp[0] = Modulate; ColorArg1[0] = Texture | Complement ...), the
// same way as RenderState.
bool StageState(const std::string& name, const std::string& ident, bool isNumber, double number,
                const std::vector<double>& numbers, DWORD& type, DWORD& value, std::string& err);
// WorldTransform[n], ViewTransform, ProjectionTransform and TextureTransform[n]: the transform
// state, false for other names.
bool Transform(const std::string& name, int index, DWORD& type);
bool SamplerState(const std::string& name, const std::string& ident, bool isNumber, double number, DWORD& type,
                  DWORD& value, std::string& err);

}  // namespace d3dx9::states
