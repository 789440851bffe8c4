// The shared EGL context (internal).
#pragma once

#include "d3d9/gl/gl.h"

namespace d3d9::gl {

// True once the context exists and works (made on first call).
bool ContextReady();
// Makes the context current on this thread; false when there is none.
bool MakeCurrent();

}  // namespace d3d9::gl
