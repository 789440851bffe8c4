// Direct3D formats as OpenGL textures: internal format, upload format/type in the platform's
// memory layout (BGRA byte order, packed 16-bit layouts), and the sampling swizzle that gives
// missing channels the platform's values.
#pragma once

#include <epoxy/gl.h>

#include "d3d9types.h"

namespace d3d9::gl {

struct GlFormat {
  GLenum internal = 0, format = 0, type = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  UINT bytes = 0;        // per texel (per 4x4 block when compressed)
  bool compressed = false;
  bool depth = false, stencil = false;
  UINT depthBits = 0;
  bool renderable = false;
  bool opaque = false;   // alpha kept at one in GL: memory has no alpha (X8R8G8B8)
};

// False for a format with no mapping.
bool LookupFormat(D3DFORMAT f, GlFormat* out);

}  // namespace d3d9::gl
