// The overlay font the scene draws its four lines with. Until the glyph font library is part of
// the build, a font that draws nothing stands in, with the same calls.
#pragma once

#include "d3d9.h"

#if defined(SHADOWMAP_HAVE_TEXT)
#include "glyph_font.h"
using OverlayFont = CGlyphFont;
#else
class OverlayFont {
 public:
  OverlayFont(const char*, DWORD, DWORD) {}
  HRESULT AttachDevice(IDirect3DDevice9*) { return S_OK; }
  HRESULT ResetBuffers() { return S_OK; }
  HRESULT LoseBuffers() { return S_OK; }
  HRESULT DetachDevice() { return S_OK; }
  HRESULT DrawString(float, float, DWORD, const char*, DWORD) { return S_OK; }
};
#endif
