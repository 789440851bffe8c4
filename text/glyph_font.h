// Text over a Direct3D 9 scene: a font's printable ASCII glyphs drawn once per device by GDI
// into an alpha texture, and strings drawn as batches of textured screen-space quads.
#pragma once

#include "d3d9.h"

// Creation flags.
#define GLYPH_BOLD 0x0001
#define GLYPH_ITALIC 0x0002
#define GLYPH_DEPTH_TEST 0x0004

// Draw flags.
#define DRAW_CENTER_X 0x0001
#define DRAW_CENTER_Y 0x0002
#define DRAW_FILTERED 0x0008

// The vertex of every text quad (FVF 0x144).
struct GlyphVertex {
  float position[4];  // x, y in render-target pixels, z 0.9, rhw 1.0
  D3DCOLOR color;
  float tu;
  float tv;
};
static_assert(sizeof(GlyphVertex) == 28);

class CGlyphFont {
 public:
  CGlyphFont(const char* faceName, DWORD height, DWORD flags = 0);
  ~CGlyphFont();
  CGlyphFont(const CGlyphFont&) = delete;
  CGlyphFont& operator=(const CGlyphFont&) = delete;

  // Builds the atlas for a device (once per device); DetachDevice drops it again.
  HRESULT AttachDevice(IDirect3DDevice9* device);
  HRESULT DetachDevice();

  // The vertex buffer and state blocks that live from one reset to the next.
  HRESULT ResetBuffers();
  HRESULT LoseBuffers();

  // Draws text at once, between the device's BeginScene and EndScene.
  HRESULT DrawString(float x, float y, D3DCOLOR color, const char* text, DWORD flags = 0);

 private:
  void RecordStates();

  char faceName[80];
  DWORD fontHeight;
  DWORD fontFlags;
  IDirect3DDevice9* device;  // borrowed, never reference-counted
  IDirect3DTexture9* glyphTexture;
  IDirect3DVertexBuffer9* vertexBuffer;
  DWORD textureWidth;
  DWORD textureHeight;
  float textScale;
  float glyphCoords[96][4];
  DWORD glyphSpacing;
  IDirect3DStateBlock9* savedStateBlock;
  IDirect3DStateBlock9* drawStateBlock;

  friend struct CGlyphFontInspector;
};
