/*
 * Draws text with Direct3D 9 from an atlas of the characters 32 to 126, which GDI renders once
 * into a texture. AttachDevice builds the atlas and its coordinate table, then ResetBuffers
 * creates the vertex buffer and state blocks; DrawString needs both. LoseBuffers has to run before
 * a device reset and ResetBuffers after it, while the managed texture stays until DetachDevice. A
 * string becomes screen-space quads sent in batches, between capturing the recorded device states
 * and putting them back.
 */
#include "glyph_font.h"

#include <cmath>
#include <cstring>

#include "text.h"

namespace {

constexpr UINT kVertexBufferBytes = 9600;  // 300 slots of 32 bytes
constexpr DWORD kGlyphFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// Tested after a glyph is added: 49 glyphs make 294 vertices and stay, the 50th makes 300 and is
// flushed. A batch thus never exceeds the 300 slots of the buffer.
constexpr UINT kBatchVertexLimit = 294;  // flush once a batch passes 49 glyphs' worth

// Takes the pointer by reference so that the caller's own copy becomes null. A repeated release
// then does nothing, which the destructor relies on after an explicit clean-up.
template <class T>
void ReleaseAndNull(T*& object) {
  if (object) {
    object->Release();
    object = nullptr;
  }
}

// Whether a byte has an atlas cell. Byte 127 has a slot that the glyph loop never fills, so it
// is treated like any byte outside the table.
bool HasGlyph(unsigned char c) { return c >= 32 && c <= 126; }

}  // namespace

// Only records the request; nothing is created until a device is attached.
CGlyphFont::CGlyphFont(const char* name, DWORD height, DWORD flags)
    : fontHeight(height),
      fontFlags(flags),
      device(nullptr),
      glyphTexture(nullptr),
      vertexBuffer(nullptr),
      textureWidth(0),
      textureHeight(0),
      textScale(1.0f),
      glyphSpacing(0),
      savedStateBlock(nullptr),
      drawStateBlock(nullptr) {
  std::memset(faceName, 0, sizeof faceName);
  // Cuts a long name to fit and always terminates it.
  if (name) lstrcpynA(faceName, name, sizeof faceName);
  std::memset(glyphCoords, 0, sizeof glyphCoords);
}

CGlyphFont::~CGlyphFont() {
  LoseBuffers();
  DetachDevice();
}

// Stores the device without taking a reference, so it must stay alive until DetachDevice. A font
// that is already attached has to be detached first, because the texture pointer is overwritten
// here.
HRESULT CGlyphFont::AttachDevice(IDirect3DDevice9* newDevice) {
  device = newDevice;
  textScale = 1.0f;
  if (!device) return E_INVALIDARG;

  // Picks the atlas side from the point size: 15 gives 256, 16 gives 512, 31 gives 1024 and 61
  // gives 2048.
  DWORD size = 256;
  if (fontHeight > 60)
    size = 2048;
  else if (fontHeight > 30)
    size = 1024;
  else if (fontHeight > 15)
    size = 512;
  textureWidth = textureHeight = size;

  D3DCAPS9 caps;
  std::memset(&caps, 0, sizeof caps);
  device->GetDeviceCaps(&caps);
  // If the device allows less, the atlas shrinks and textScale records by how much: 2048 wanted
  // with a limit of 1024 gives 0.5. DrawString divides by it to enlarge the quads again. A limit
  // reported as 0 is ignored.
  if (textureWidth > caps.MaxTextureWidth && caps.MaxTextureWidth > 0) {
    textScale = static_cast<float>(caps.MaxTextureWidth) / static_cast<float>(textureWidth);
    textureWidth = textureHeight = caps.MaxTextureWidth;
  }

  HRESULT hr = device->CreateTexture(textureWidth, textureHeight, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED,
                                     &glyphTexture, nullptr);
  if (FAILED(hr)) return hr;

  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return E_FAIL;

  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(textureWidth);
  info.bmiHeader.biHeight = -static_cast<LONG>(textureHeight);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  DWORD* bits = nullptr;
  // GDI draws into this bitmap while bits gives direct access to its pixels. That memory goes away
  // with the bitmap, so it is copied to the texture before the clean-up.
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(dc);
    return E_FAIL;
  }
  SetMapMode(dc, MM_TEXT);

  int dpi = static_cast<int>(static_cast<float>(GetDeviceCaps(dc, LOGPIXELSY)) * textScale);
  // Converts points to pixels; a negative height asks GDI for the character height rather than the
  // cell height. For 12 points at 96 dpi this is -16, and with a textScale of 0.5 it is -8.
  int pixelHeight = -MulDiv(static_cast<int>(fontHeight), dpi, 72);
  HFONT font = CreateFontA(pixelHeight, 0, 0, 0, (fontFlags & GLYPH_BOLD) ? FW_BOLD : FW_NORMAL,
                           (fontFlags & GLYPH_ITALIC) ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, faceName);
  if (!font) {
    DeleteObject(bitmap);
    DeleteDC(dc);
    return E_FAIL;
  }

  HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
  HGDIOBJ previousFont = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, 0x00000000);
  SetTextAlign(dc, TA_TOP | TA_LEFT);

  SIZE extent;
  char text[2] = {' ', '\0'};
  GetTextExtentPoint32A(dc, text, 1, &extent);
  // The space around each glyph is 0.3 of the line height, rounded up: a height of 16 gives 5.
  // Because 0.3f is slightly more than 0.3, a height of 20 gives 7 and not 6.
  glyphSpacing = static_cast<DWORD>(std::ceil(static_cast<double>(extent.cy) * static_cast<double>(0.3f)));

  DWORD x = glyphSpacing;
  DWORD y = 0;
  for (int c = 32; c < 127; ++c) {
    text[0] = static_cast<char>(c);
    GetTextExtentPoint32A(dc, text, 1, &extent);
    DWORD cx = static_cast<DWORD>(extent.cx);
    DWORD cy = static_cast<DWORD>(extent.cy);
    // The test includes the space to the right of the glyph, so a whole cell fits before the edge
    // or moves to the next row.
    if (x + cx + glyphSpacing > textureWidth) {
      x = glyphSpacing;
      y += cy + 1;
    }
    // A font too large for its atlas: the remaining glyphs keep empty cells rather than
    // coordinates beyond the texture.
    if (y + cy > textureHeight) break;
    ExtTextOutA(dc, static_cast<int>(x), static_cast<int>(y), ETO_OPAQUE, nullptr, text, 1, nullptr);
    float* coords = glyphCoords[c - 32];
    // The cell takes in the spacing on both sides. With x = 5, a width of 8 and a spacing of 5 it
    // covers 0 to 18; x then moves to 23, whose cell starts at 18, so neighbours touch without
    // overlapping.
    coords[0] = static_cast<float>(static_cast<double>(x - glyphSpacing) / textureWidth);
    coords[1] = static_cast<float>(static_cast<double>(y) / textureHeight);
    coords[2] = static_cast<float>(static_cast<double>(x + cx + glyphSpacing) / textureWidth);
    coords[3] = static_cast<float>(static_cast<double>(y + cy) / textureHeight);
    x += cx + 2 * glyphSpacing;
  }

  D3DLOCKED_RECT locked;
  hr = glyphTexture->LockRect(0, &locked, nullptr, 0);
  if (SUCCEEDED(hr)) {
    BYTE* row = static_cast<BYTE*>(locked.pBits);
    for (DWORD r = 0; r < textureHeight; ++r, row += locked.Pitch) {
      WORD* texel = reinterpret_cast<WORD*>(row);
      const DWORD* pixel = bits + static_cast<size_t>(r) * textureWidth;
      for (DWORD k = 0; k < textureWidth; ++k) {
        // White text on black has equal channels, so the lowest byte serves as coverage and is cut
        // to four bits. A value of 0xFF becomes texel 0xFFFF, 0x80 becomes 0x8FFF and anything
        // below 16 becomes fully transparent.
        BYTE coverage = static_cast<BYTE>((pixel[k] & 0xFF) >> 4);
        texel[k] = coverage > 0 ? static_cast<WORD>((coverage << 12) | 0x0FFF) : 0x0000;
      }
    }
    glyphTexture->UnlockRect(0);
  }

  // GDI does not delete an object that is selected into a device context, so the previous ones are
  // put back first.
  SelectObject(dc, previousBitmap);
  SelectObject(dc, previousFont);
  DeleteObject(bitmap);
  DeleteObject(font);
  DeleteDC(dc);
  // A failed texture lock is reported only now, after the GDI objects have been freed.
  return FAILED(hr) ? hr : S_OK;
}

// Leaves the vertex buffer and state blocks to LoseBuffers, which the destructor calls first.
HRESULT CGlyphFont::DetachDevice() {
  ReleaseAndNull(glyphTexture);
  device = nullptr;
  return S_OK;
}

// Runs between BeginStateBlock and EndStateBlock, where these calls are recorded instead of
// applied. A state missing from this list is neither set by drawStateBlock nor restored by
// savedStateBlock, so a new setting used while drawing belongs here.
void CGlyphFont::RecordStates() {
  // The block records the texture of this moment, so a new atlas needs new state blocks.
  device->SetTexture(0, glyphTexture);
  device->SetRenderState(D3DRS_ZENABLE, (fontFlags & GLYPH_DEPTH_TEST) ? TRUE : FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // Together with the comparison below, this drops pixels whose alpha is under 8 of 255, so the
  // empty parts of a cell write nothing.
  device->SetRenderState(D3DRS_ALPHAREF, 0x08);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetRenderState(D3DRS_CLIPPING, TRUE);
  device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                     D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
  // Atlas texels with coverage are white, so modulating gives the text colour itself, while alpha
  // becomes coverage times the alpha of that colour.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
}

// Needs an attached device, and LoseBuffers before a repeated call, because the three pointers are
// overwritten.
HRESULT CGlyphFont::ResetBuffers() {
  if (!device) return E_FAIL;
  // Objects in the default pool must be released before a device reset, which is why this buffer
  // is not created with the texture.
  HRESULT hr = device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                          D3DPOOL_DEFAULT, &vertexBuffer, nullptr);
  if (FAILED(hr)) return hr;
  // Both blocks cover the same list of states. The first is refilled from the device at each draw;
  // the second keeps the values recorded here.
  for (int which = 0; which < 2; ++which) {
    device->BeginStateBlock();
    RecordStates();
    device->EndStateBlock(which == 0 ? &savedStateBlock : &drawStateBlock);
  }
  return S_OK;
}

// Can be called twice or before ResetBuffers, since null pointers are skipped.
HRESULT CGlyphFont::LoseBuffers() {
  ReleaseAndNull(vertexBuffer);
  ReleaseAndNull(savedStateBlock);
  ReleaseAndNull(drawStateBlock);
  return S_OK;
}

HRESULT CGlyphFont::DrawString(float x, float y, D3DCOLOR color, const char* text, DWORD flags) {
  if (!device) return E_FAIL;
  // Without the per-reset resources nothing can be drawn or restored safely.
  if (!vertexBuffer || !savedStateBlock || !drawStateBlock) return D3DERR_INVALIDCALL;
  if (!text) text = "";

  // The capture has to come before the font's own states are applied, or it would save those
  // instead of the caller's.
  savedStateBlock->Capture();
  drawStateBlock->Apply();
  device->SetFVF(kGlyphFvf);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, vertexBuffer, 0, sizeof(GlyphVertex));

  // These overrides need no undoing of their own, as both filters are in the recorded list.
  if (flags & DRAW_FILTERED) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  }

  const float* space = glyphCoords[0];
  const float lineHeight = (space[3] - space[1]) * static_cast<float>(textureHeight);
  // Gives the width of the whole cell in screen pixels, with its spacing. It must get a character
  // that HasGlyph accepts, as the table starts at 32.
  auto glyphWidth = [&](unsigned char c) {
    const float* r = glyphCoords[c - 32];
    return (r[2] - r[0]) * static_cast<float>(textureWidth) / textScale;
  };
  // Takes the spacing off both sides: a cell of 18 with a spacing of 5 moves the pen by 8.
  auto advanceOf = [&](unsigned char c) { return glyphWidth(c) - 2.0f * static_cast<float>(glyphSpacing); };

  if (flags & DRAW_CENTER_X) {
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    float sum = 0.0f;
    // Measures up to the first line break. Later lines are not centred separately but begin at the
    // same x as the first.
    for (const char* p = text; *p && *p != '\n'; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (HasGlyph(c)) sum += advanceOf(c);
    }
    x = (static_cast<float>(viewport.Width) - sum) / 2.0f;
  }
  if (flags & DRAW_CENTER_Y) {
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    y = (static_cast<float>(viewport.Height) - lineHeight) / 2.0f;
  }

  // The quads start at the cell edge, so moving left by the spacing puts the glyph itself at the
  // requested x.
  x -= static_cast<float>(glyphSpacing);
  const float lineStartX = x;

  HRESULT result = S_OK;
  GlyphVertex* vertices = nullptr;
  // Discarding hands out fresh memory, so there is no wait for the graphics card to finish with
  // earlier contents.
  if (FAILED(vertexBuffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), D3DLOCK_DISCARD))) vertices = nullptr;
  UINT pendingTriangles = 0;
  UINT written = 0;

  for (const char* p = text; *p && vertices; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // A line break has no glyph, so after moving the pen it leaves the loop body at the next test.
    if (c == '\n') {
      x = lineStartX;
      y += lineHeight;
    }
    if (!HasGlyph(c)) continue;

    const float* r = glyphCoords[c - 32];
    const float w = glyphWidth(c);
    const float h = (r[3] - r[1]) * static_cast<float>(textureHeight) / textScale;
    // A space only moves the pen and takes no room in the batch.
    if (c != ' ') {
      // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes texels
      // and pixels line up; without it point-sampled text would look uneven.
      const float left = x - 0.5f, right = x + w - 0.5f, top = y - 0.5f, bottom = y + h - 0.5f;
      const GlyphVertex quad[6] = {
          {{left, bottom, 0.9f, 1.0f}, color, r[0], r[3]},  {{left, top, 0.9f, 1.0f}, color, r[0], r[1]},
          {{right, bottom, 0.9f, 1.0f}, color, r[2], r[3]}, {{right, top, 0.9f, 1.0f}, color, r[2], r[1]},
          {{right, bottom, 0.9f, 1.0f}, color, r[2], r[3]}, {{left, top, 0.9f, 1.0f}, color, r[0], r[1]},
      };
      std::memcpy(vertices + written, quad, sizeof quad);
      written += 6;
      pendingTriangles += 2;
      if (pendingTriangles * 3 > kBatchVertexLimit) {
        vertexBuffer->Unlock();
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, pendingTriangles);
        pendingTriangles = 0;
        written = 0;
        // The buffer was unlocked for drawing, so it is locked afresh for the next batch. A
        // failure sets vertices to null, which ends the loop, and the batches already drawn stay
        // on the target.
        if (FAILED(vertexBuffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), D3DLOCK_DISCARD))) {
          vertices = nullptr;
          result = E_FAIL;
        }
      }
    }
    x += advanceOf(c);
  }

  if (vertices) {
    // The buffer is still locked here even if nothing is pending, for example after an empty
    // string, so the unlock does not depend on the count.
    vertexBuffer->Unlock();
    if (pendingTriangles > 0) device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, pendingTriangles);
  } else if (result == S_OK) {
    result = E_FAIL;  // the first lock failed: nothing was drawn
  }

  // Reached after a failed lock too, so the caller's recorded states come back either way.
  savedStateBlock->Apply();
  return result;
}
