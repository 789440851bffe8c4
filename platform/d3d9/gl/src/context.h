// The shared EGL context (internal).
#pragma once

#include "d3d9/gl/gl.h"

namespace d3d9::gl {

// Starts making the context on a thread of its own (a no-op once it is made or being made); the
// first ContextReady or MakeCurrent waits for it.
void StartContext();
// True once the context exists and works (made on first call, or waited for).
bool ContextReady();
// Makes the context current on this thread; false when there is none.
bool MakeCurrent();

}  // namespace d3d9::gl
