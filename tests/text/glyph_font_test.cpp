// The glyph font on the reference device: the atlas it builds and the text it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "d3d9.h"
#include "d3d9/testing.h"
#include "glyph_font.h"
#include "win32.h"
#include "win32/testing.h"
#include "../support/device_fixture.h"

// Tests that build glyph atlases on a Direct3D 9 device, look inside them, then draw strings and
// check the pixels, device states or logged draw calls. The inspector exposes the font's
// internals; the base fixture owns the window and device, and the derived one adds a font that is
// attached and has its buffers ready. Most drawing tests go through Render, which clears, draws,
// presents and reads the picture back, and TextBox reduces that picture to bounds. A font has to
// give up its device resources before the base TearDown, which expects the device's last reference
// to go there.
struct CGlyphFontInspector {
  static DWORD Width(const CGlyphFont& f) { return f.textureWidth; }
  static DWORD Height(const CGlyphFont& f) { return f.textureHeight; }
  static float Scale(const CGlyphFont& f) { return f.textScale; }
  static DWORD Spacing(const CGlyphFont& f) { return f.glyphSpacing; }
  // The table starts at the space, so c must be at least 32: 'A' (65) reads entry 33. An entry
  // holds left, top, right and bottom as fractions of the texture size.
  static const float* Coords(const CGlyphFont& f, int c) { return f.glyphCoords[c - 32]; }
  static IDirect3DTexture9* Texture(const CGlyphFont& f) { return f.glyphTexture; }
  static IDirect3DDevice9* Device(const CGlyphFont& f) { return f.device; }
};

namespace {

using Inspect = CGlyphFontInspector;

constexpr UINT kWidth = 200;
constexpr UINT kHeight = 60;
// Red and green are both 0, so blending yellow over it keeps the two equal.
constexpr D3DCOLOR kBackground = 0xFF000040;

class GlyphFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    window = testsupport::MakeWindow(kWidth, kHeight, "text");
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(CreateDeviceOfType(D3DDEVTYPE_REF), D3D_OK);
  }
  void TearDown() override {
    // Release returns the references still left, so a font or texture that a test forgot to free
    // shows up here as a nonzero count.
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    // Hooks such as the HAL caps are set by tests that do not undo them, so the reset sits here,
    // after the device is gone.
    d3d9::testing::ResetTestingState();
  }
  // Also swaps the device in mid-test. The old one is released and the pointer cleared first, so a
  // failed creation leaves null and TearDown does not release the old device twice.
  HRESULT CreateDeviceOfType(D3DDEVTYPE type) {
    if (device) device->Release();
    device = nullptr;
    // Render clears depth as well as colour, and that needs a depth buffer to exist.
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, kWidth, kHeight, D3DFMT_D16);
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, type, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
  }

  // Draws text over a cleared back buffer and returns the picture (0xAARRGGBB, top-down).
  std::vector<uint32_t> Render(CGlyphFont& font, const char* text, float x, float y, DWORD flags = 0,
                               D3DCOLOR color = 0xFFFFFF00) {
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    // Success is expected for every string passed through here, the empty one included; a test
    // that wants a failure calls DrawString itself.
    EXPECT_EQ(font.DrawString(x, y, color, text, flags), S_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    // The picture is read from the last presented image, so Present has to come before the read.
    device->Present(nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    // Setting GLYPH_FONT_DUMP to a path writes the picture as a binary PPM. The file is reopened
    // for each call, so only the last picture of a run remains.
    if (const char* dump = std::getenv("GLYPH_FONT_DUMP")) {
      FILE* f = std::fopen(dump, "wb");
      std::fprintf(f, "P6 %u %u 255\n", kWidth, kHeight);
      for (uint32_t p : pixels) {
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
      std::fclose(f);
    }
    return pixels;
  }

  // Null until made, so TearDown can clean up after a SetUp that stopped halfway.
  IDirect3D9* d3d = nullptr;
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
};

// The sides start inverted, so the first text pixel sets all four through min and max. A right
// side still at -1 means no pixel was found.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  bool Empty() const { return right < 0; }
};

// Alpha is masked off; any colour difference counts, even a faint glyph edge.
bool IsText(uint32_t p) { return (p & 0x00FFFFFF) != (kBackground & 0x00FFFFFF); }

// Scans rows rowFrom up to but not including rowTo. The result keeps whole-picture coordinates, so
// boxes from different bands can be compared directly.
Box TextBox(const std::vector<uint32_t>& pixels, int rowFrom = 0, int rowTo = kHeight) {
  Box b;
  for (int y = rowFrom; y < rowTo; ++y)
    for (int x = 0; x < static_cast<int>(kWidth); ++x)
      if (IsText(pixels[static_cast<size_t>(y) * kWidth + x])) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

// The cases straddle each threshold: 15 points still fit 256 texels while 16 move to 512, and
// likewise at 30/31 and 60/61.
TEST_F(GlyphFontTest, AtlasSizeFollowsTheFontHeight) {
  const struct {
    DWORD points;
    DWORD size;
  } cases[] = {{15, 256}, {16, 512}, {30, 512}, {31, 1024}, {60, 1024}, {61, 2048}};
  for (const auto& c : cases) {
    CGlyphFont font("Arial", c.points, 0);
    ASSERT_EQ(font.AttachDevice(device), S_OK) << c.points;
    EXPECT_EQ(Inspect::Width(font), c.size) << c.points;
    EXPECT_EQ(Inspect::Height(font), c.size) << c.points;
    EXPECT_EQ(Inspect::Scale(font), 1.0f);
    font.DetachDevice();
  }
}

TEST_F(GlyphFontTest, OverlayFontAtNinetySixDpi) {
  // Set before the font attaches, so 12 points come to 12 * 96 / 72 = 16 pixels.
  win32::testing::SetLogicalDpi(96);
  CGlyphFont font("Arial", 12, GLYPH_BOLD);
  ASSERT_EQ(font.AttachDevice(device), S_OK);
  EXPECT_EQ(Inspect::Width(font), 256u);

  // The line height is that of a 16-pixel font; the spacing rule uses the single-precision 0.3.
  const float* space = Inspect::Coords(font, ' ');
  const float lineHeight = (space[3] - space[1]) * 256.0f;
  EXPECT_GE(lineHeight, 16.0f);
  EXPECT_LE(lineHeight, 22.0f);
  // The float matters: 0.3f is slightly above 0.3, so a line height of 20 gives just over 6 and
  // rounds up to 7, where a double 0.3 would give 6.
  EXPECT_EQ(Inspect::Spacing(font),
            static_cast<DWORD>(std::ceil(static_cast<double>(lineHeight) * static_cast<double>(0.3f))));

  // Cells touch along a row; a cell that would overrun the right edge starts a row one line
  // height plus one texel lower, at the left edge; nothing leaves the texture.
  int rowBreaks = 0;
  // Starts at 33 because each cell is compared with the one before it, and the space is the first.
  for (int c = 33; c <= 126; ++c) {
    const float* prev = Inspect::Coords(font, c - 1);
    const float* cur = Inspect::Coords(font, c);
    EXPECT_LE(cur[2], 1.0f);
    EXPECT_LE(cur[3], 1.0f);
    // Equal tops mean the same row. Otherwise, with a line height of 20, a row at texel 0 must be
    // followed by one at texel 21.
    if (cur[1] == prev[1]) {
      EXPECT_FLOAT_EQ(cur[0], prev[2]) << static_cast<char>(c);
    } else {
      ++rowBreaks;
      EXPECT_FLOAT_EQ(cur[0], 0.0f);
      EXPECT_FLOAT_EQ(cur[1] * 256.0f, prev[1] * 256.0f + lineHeight + 1.0f);
    }
  }
  // Makes certain that the row-break branch above was really exercised.
  EXPECT_GE(rowBreaks, 2);
}

TEST_F(GlyphFontTest, AtlasTexelsAreWhiteWithFourBitCoverage) {
  CGlyphFont font("Arial", 12, GLYPH_BOLD);
  ASSERT_EQ(font.AttachDevice(device), S_OK);
  IDirect3DTexture9* texture = Inspect::Texture(font);
  ASSERT_NE(texture, nullptr);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(texture->GetLevelCount(), 1u);

  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  int opaque = 0, partial = 0;
  for (UINT y = 0; y < desc.Height; ++y) {
    // Pitch counts bytes and may exceed the visible width, so the row offset is added to a byte
    // pointer before the cast to 16-bit texels.
    const WORD* row = reinterpret_cast<const WORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
    for (UINT x = 0; x < desc.Width; ++x) {
      WORD t = row[x];
      if (t == 0) continue;
      // The top four bits are alpha and the low twelve are colour: 0x8FFF is half-covered white
      // and passes, while 0x8888 would be grey and fail.
      ASSERT_EQ(t & 0x0FFF, 0x0FFF) << x << "," << y;
      (t >> 12) == 15 ? ++opaque : ++partial;
    }
  }
  texture->UnlockRect(0);
  EXPECT_GT(opaque, 100);
  EXPECT_GT(partial, 100);  // anti-aliased edges
}

TEST_F(GlyphFontTest, SmallTextureLimitScalesTheFontDown) {
  // Only the device type and the texture limits differ from the reference caps. At 61 points the
  // font wants 2048 texels, as the size table shows, so a limit of 1024 gives a scale of 1024 /
  // 2048 = 0.5.
  D3DCAPS9 caps = d3d9::testing::ReferenceCaps();
  caps.DeviceType = D3DDEVTYPE_HAL;
  caps.MaxTextureWidth = caps.MaxTextureHeight = 1024;
  d3d9::testing::SetHalCaps(&caps);
  ASSERT_EQ(CreateDeviceOfType(D3DDEVTYPE_HAL), D3D_OK);

  // Never detached by hand: the destructor runs when the test body ends, before TearDown counts
  // the device's references.
  CGlyphFont big("Arial", 61, 0);
  ASSERT_EQ(big.AttachDevice(device), S_OK);
  EXPECT_EQ(Inspect::Width(big), 1024u);
  EXPECT_FLOAT_EQ(Inspect::Scale(big), 0.5f);
  // The GDI font was made at half the pixel height: the space is about 40 texels high, not 80.
  const float* space = Inspect::Coords(big, ' ');
  float texels = (space[3] - space[1]) * 1024.0f;
  // The bounds leave room around 40 but shut out the unscaled 80.
  EXPECT_GT(texels, 30.0f);
  EXPECT_LT(texels, 55.0f);
}

TEST_F(GlyphFontTest, LifecycleWithoutADevice) {
  {
    CGlyphFont neverAttached("Arial", 12, 0);  // its destructor releases nothing
    EXPECT_EQ(neverAttached.DrawString(0, 0, 0xFFFFFFFF, "x", 0), E_FAIL);
  }
  CGlyphFont font("Arial", 12, 0);
  ASSERT_EQ(font.AttachDevice(device), S_OK);
  EXPECT_EQ(font.DetachDevice(), S_OK);
  EXPECT_EQ(Inspect::Device(font), nullptr);
  EXPECT_EQ(Inspect::Texture(font), nullptr);
  // Detaching twice is allowed and still reports success.
  EXPECT_EQ(font.DetachDevice(), S_OK);
  std::string longName(120, 'F');
  CGlyphFont cut(longName.c_str(), 12, 0);  // the face name is cut at 79 characters, not overrun
}

class DrawStringTest : public GlyphFontTest {
 protected:
  void SetUp() override {
    GlyphFontTest::SetUp();
    win32::testing::SetLogicalDpi(96);
    font = std::make_unique<CGlyphFont>("Arial", 12, GLYPH_BOLD);
    ASSERT_EQ(font->AttachDevice(device), S_OK);
    // DrawString fails without these buffers, as the last test shows, so attaching alone is not
    // enough.
    ASSERT_EQ(font->ResetBuffers(), S_OK);
  }
  void TearDown() override {
    // The font holds device resources, so it goes before the base class checks the device's
    // reference count.
    font.reset();
    GlyphFontTest::TearDown();
  }
  std::unique_ptr<CGlyphFont> font;
};

TEST_F(DrawStringTest, TextIsYellowWhereTheGlyphsAre) {
  auto pixels = Render(*font, "Hello", 10, 10);
  Box box = TextBox(pixels);
  ASSERT_FALSE(box.Empty());
  EXPECT_GE(box.left, 9);
  EXPECT_GE(box.top, 9);
  // 22 is the upper bound on the line height that the atlas test accepts for this same font.
  EXPECT_LE(box.bottom, 10 + 22);
  int yellow = 0, blended = 0;
  for (uint32_t p : pixels) {
    if (!IsText(p)) continue;
    BYTE r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    EXPECT_EQ(r, g);  // yellow over the background blends red and green alike
    // Pure yellow means full coverage. A half-covered pixel mixes with the background to about
    // (0x80, 0x80, 0x20) and counts as blended.
    if (r == 0xFF && g == 0xFF && b == 0)
      ++yellow;
    else
      ++blended;
  }
  EXPECT_GT(yellow, 20);
  EXPECT_GT(blended, 5);  // anti-aliased edges
}

TEST_F(DrawStringTest, ControlBytesAndHighBytesDrawNothingAndDoNotAdvance) {
  auto plain = Render(*font, "AB", 10, 10);
  // The literal is split before B because B is a hex digit and would otherwise be read as part of
  // the \x7f escape. Identical pictures prove that the bytes between the letters neither draw nor
  // move the pen.
  auto withControls = Render(*font, "A\t\r\x80\xff\x7f" "B", 10, 10);
  EXPECT_EQ(plain, withControls);
  auto empty = Render(*font, "", 10, 10);
  EXPECT_TRUE(TextBox(empty).Empty());
  auto spaces = Render(*font, "A   B", 10, 10);
  EXPECT_GT(TextBox(spaces).right, TextBox(plain).right + 8);  // spaces advance the pen
}

TEST_F(DrawStringTest, LineBreakStartsBelowAtTheSameX) {
  auto pixels = Render(*font, "I\nI", 30, 2);
  // Row 20 separates the two glyphs: the first line starts at y 2 and the second one line height
  // further down.
  Box first = TextBox(pixels, 0, 20);
  Box second = TextBox(pixels, 20, kHeight);
  ASSERT_FALSE(first.Empty());
  ASSERT_FALSE(second.Empty());
  EXPECT_EQ(first.left, second.left);
  EXPECT_EQ(first.right, second.right);
  const float* space = Inspect::Coords(*font, ' ');
  float lineHeight = (space[3] - space[1]) * 256.0f;
  EXPECT_NEAR(second.top - first.top, lineHeight, 0.5f);
}

TEST_F(DrawStringTest, CentringUsesTheViewportAndTheFirstLine) {
  auto pixels = Render(*font, "WWW\nW", 0, 0, DRAW_CENTER_X | DRAW_CENTER_Y);
  const float* space = Inspect::Coords(*font, ' ');
  float lineHeight = (space[3] - space[1]) * 256.0f;
  // The band ends where the second line would begin: with a line height of 20 it covers rows 0 to
  // 39. Centring both lines as a block would put the first at 10 instead of 20, outside the
  // tolerance below.
  Box firstLine = TextBox(pixels, 0, static_cast<int>((kHeight - lineHeight) / 2 + lineHeight));
  ASSERT_FALSE(firstLine.Empty());
  // The right side is inclusive, hence the extra 1: text from 80 to 119 leaves 80 pixels on both
  // sides.
  int leftMargin = firstLine.left, rightMargin = static_cast<int>(kWidth) - 1 - firstLine.right;
  EXPECT_LE(std::abs(leftMargin - rightMargin), 3);
  // The one line is centred vertically whatever the number of lines.
  EXPECT_NEAR(firstLine.top, (kHeight - lineHeight) / 2, 4.0);
}

TEST_F(DrawStringTest, CallersStatesComeBack) {
  IDirect3DTexture9* own = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &own, nullptr), D3D_OK);
  device->SetTexture(0, own);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);

  // The picture is ignored; the filtered draw is there so that the sampler filters are put to the
  // test along with the other states.
  Render(*font, "states", 5, 5, DRAW_FILTERED);

  DWORD value = 0;
  device->GetRenderState(D3DRS_ZENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DZB_TRUE));
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(FALSE));
  device->GetRenderState(D3DRS_ALPHATESTENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(FALSE));
  device->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_NONE));
  device->GetRenderState(D3DRS_FOGENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(TRUE));
  device->GetRenderState(D3DRS_SRCBLEND, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ONE));
  device->GetTextureStageState(0, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_SELECTARG1));
  device->GetTextureStageState(1, D3DTSS_COLOROP, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTOP_MODULATE));
  device->GetSamplerState(0, D3DSAMP_MINFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_LINEAR));
  device->GetSamplerState(0, D3DSAMP_MAGFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT));  // the default, restored after the filtered draw
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, own);
  // GetTexture adds a reference, which must be dropped or the device would not reach zero in
  // TearDown.
  if (bound) bound->Release();
  // The vertex format is not in the state blocks: it stays as the font set it.
  device->GetFVF(&value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1));
  // Unbinds the texture so the device no longer refers to it when the test gives up its own
  // reference.
  device->SetTexture(0, nullptr);
  own->Release();
}

TEST_F(DrawStringTest, TextIsNotHiddenBySceneDepthWithoutTheDepthFlag) {
  // A depth buffer full of zeros would hide anything drawn with the depth test.
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.0f, 0);
  // Render is not used here because it would clear depth back to 1.0 and undo the setup.
  device->BeginScene();
  font->DrawString(10, 10, 0xFFFFFF00, "Hidden?", 0);
  device->EndScene();
  device->Present(nullptr, nullptr, nullptr, nullptr);
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9::testing::LastPresentedImage(device, &pixels, &w, &h));
  int lit = 0;
  // Counts pixels whose red and green are both full, whatever their blue.
  for (uint32_t p : pixels) lit += (p & 0x00FFFF00) == 0x00FFFF00;
  EXPECT_GT(lit, 20);
}

TEST_F(DrawStringTest, GlyphsAreDrawnInBatchesOfFifty) {
  struct Case {
    std::string text;
    // Each glyph is two triangles, so a full batch of 50 makes 100 and a 51st glyph adds a second
    // call with 2.
    std::vector<UINT> triangles;  // per DrawPrimitive call, in order
  };
  const Case cases[] = {
      {"", {}},
      {"A A", {4}},                                     // the space emits nothing
      {std::string(50, 'A'), {100}},                    // flushed inside the loop, nothing left
      {std::string(51, 'A'), {100, 2}},
      {std::string(50, 'A') + std::string(30, ' ') + "B", {100, 2}},  // spaces do not count
      {"\t\r\x80\xfe", {}},
  };
  for (const Case& c : cases) {
    // Logging is turned on and off around each case, as the list must match that case's calls
    // alone.
    d3d9::testing::LogDraws(device, true);
    device->BeginScene();
    EXPECT_EQ(font->DrawString(0, 0, 0xFFFFFFFF, c.text.c_str(), 0), S_OK);
    device->EndScene();
    std::vector<UINT> seen;
    for (const auto& r : d3d9::testing::DrawLog(device)) {
      EXPECT_EQ(r.type, D3DPT_TRIANGLELIST);
      seen.push_back(r.primitiveCount);
    }
    EXPECT_EQ(seen, c.triangles) << "text of " << c.text.size() << " bytes";
    d3d9::testing::LogDraws(device, false);
  }
}

TEST_F(DrawStringTest, NothingIsDrawnWithoutTheResetResources) {
  // The font stays attached to the device; only what ResetBuffers made is given up, and that is
  // enough to make DrawString fail.
  font->LoseBuffers();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
  device->BeginScene();
  EXPECT_TRUE(FAILED(font->DrawString(10, 10, 0xFFFFFF00, "gone", 0)));
  device->EndScene();
}

}  // namespace
