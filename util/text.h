// Bounded copies of 8-bit text.
#pragma once

#include "win32.h"

// Copies src into dst (dstSize characters), pads with zeros and always terminates; long text is
// cut. E_INVALIDARG for a null pointer or dstSize below 1, and then nothing is written.
HRESULT CopyText(char* dst, const char* src, int dstSize);
