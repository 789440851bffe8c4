// Fonts and text: face mapping, GDI metrics, anti-aliased output whose placement matches the
// reported advance widths, alignment, opaque fills, clipping and DrawText layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "win32.h"
#include "win32/testing.h"

namespace {

// A top-down 32-bit DIB section in a memory context, white text on black.
class TextCanvas {
 public:
  // The font is only borrowed. It stays selected for the life of the canvas, so callers keep the
  // canvas in an inner block and delete the font after that block ends.
  TextCanvas(int width, int height, HFONT font) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // The call stores the address of the pixels in bits_. That memory belongs to the bitmap and
    // goes with it, so it is never freed separately. The negative height given above puts the top
    // row first, which at() relies on.
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    // The objects that come with the context are kept so that the destructor can put them back.
    oldBitmap_ = SelectObject(dc_, bitmap_);
    oldFont_ = SelectObject(dc_, font);
    SetTextColor(dc_, RGB(255, 255, 255));
    SetBkColor(dc_, RGB(0, 0, 0));
    SetTextAlign(dc_, TA_TOP | TA_LEFT);
  }
  ~TextCanvas() {
    // Both originals go back in before anything is deleted, since a selected object cannot be
    // deleted. This also frees the caller's font for deletion.
    SelectObject(dc_, oldBitmap_);
    SelectObject(dc_, oldFont_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  // Rows of 32-bit pixels need no padding, so the stride is simply the width. There is no range
  // check: callers stay within the canvas.
  uint32_t at(int x, int y) const { return bits_[y * width_ + x]; }
  void Clear() { std::fill(bits_, bits_ + width_ * height_, 0u); }
  // Returns a copy, so a drawing can be kept and compared after Clear and a second drawing.
  std::vector<uint32_t> Pixels() const { return std::vector<uint32_t>(bits_, bits_ + width_ * height_); }
  // Columns and rows holding any ink.
  RECT InkBounds() const {
    // Starts inside out so that the first ink pixel sets all four edges. Right and bottom are
    // exclusive: one pixel at (3, 5) gives {3, 5, 4, 6}. With no ink the result stays inside out,
    // with right and bottom at -1.
    RECT r{width_, height_, -1, -1};
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        if (at(x, y) & 0xFFFFFF) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r;
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  uint32_t* bits_ = nullptr;
  HGDIOBJ oldBitmap_, oldFont_;
};

// The sign of the height matters: negative asks for the em height, positive for the cell height.
// The weight is bold unless given. The caller owns the font and must delete it once it is no
// longer selected.
HFONT Arial(int height, int weight = FW_BOLD, DWORD italic = 0) {
  return CreateFontA(height, 0, 0, 0, weight, italic, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     ANTIALIASED_QUALITY, VARIABLE_PITCH, "Arial");
}

// Checks every test for leaks: the number of live GDI objects must be back at its starting value,
// and no device context may remain at all.
class FontTest : public ::testing::Test {
 protected:
  void SetUp() override { objects_ = win32::testing::LiveGdiObjects(); }
  void TearDown() override {
    EXPECT_EQ(win32::testing::LiveGdiObjects(), objects_);
    EXPECT_EQ(win32::testing::LiveDeviceContexts(), 0);
  }
  int objects_ = 0;
};

// Each face may land on the named font or on a substitute with the same widths, so the test passes
// with either one installed. The family actually chosen comes from the testing hook.
TEST_F(FontTest, FacesMapToInstalledMetricCompatibleFonts) {
  struct Case {
    const char* face;
    std::vector<std::string> families;
  } cases[] = {
      {"Arial", {"Arial", "Liberation Sans"}},
      {"arial", {"Arial", "Liberation Sans"}},
      {"MS Shell Dlg", {"Liberation Sans"}},
      {"Times New Roman", {"Times New Roman", "Liberation Serif"}},
      {"Courier New", {"Courier New", "Liberation Mono"}},
  };
  for (const Case& c : cases) {
    HFONT font = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, c.face);
    ASSERT_NE(font, nullptr) << c.face;
    std::string family = win32::testing::FontFamily(font);
    EXPECT_NE(std::find(c.families.begin(), c.families.end(), family), c.families.end()) << c.face << " -> " << family;
    // GetObject returns the font as it was requested, not as it was mapped: "arial" keeps its
    // lower case and the height stays -16.
    LOGFONTA lf{};
    EXPECT_EQ(GetObject(font, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_STREQ(lf.lfFaceName, c.face);
    EXPECT_EQ(lf.lfHeight, -16);
    DeleteObject(font);
  }
  // Some face always results, even for a name nobody has.
  HFONT unknown = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "No Such Face 12345");
  ASSERT_NE(unknown, nullptr);
  EXPECT_FALSE(win32::testing::FontFamily(unknown).empty());
  DeleteObject(unknown);
}

TEST_F(FontTest, MetricsAsGdiReportsThem) {
  HFONT font = Arial(-16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 16);  // a negative height asks for the em height
  // The cell is the em of 16 plus internal leading. A range is used because the leading depends on
  // the face that was mapped.
  EXPECT_GE(tm.tmHeight, 17);
  EXPECT_LE(tm.tmHeight, 20);
  EXPECT_EQ(tm.tmWeight, FW_BOLD);
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, TMPF_FIXED_PITCH);  // set: variable pitch

  SIZE space{}, w{}, word{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, " ", 1, &space));
  EXPECT_EQ(space.cy, tm.tmHeight);  // the cell height, whatever the text
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "W", 1, &w));
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "W W", 3, &word));
  EXPECT_EQ(word.cx, 2 * w.cx + space.cx);  // advances add up: no kerning
  EXPECT_GT(w.cx, space.cx);
  // Nonzero at the start, so the width of 0 for an empty string must have been written by the
  // call.
  SIZE empty{1, 1};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "", 0, &empty));
  EXPECT_EQ(empty.cx, 0);
  EXPECT_EQ(empty.cy, tm.tmHeight);
  // A negative count and a handle that is no device context are both refused.
  EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", -1, &empty));
  EXPECT_FALSE(GetTextExtentPoint32A(reinterpret_cast<HDC>(0x99), "x", 1, &empty));

  // A positive height asks for the cell height.
  HFONT cell = Arial(20, FW_NORMAL);
  // Selecting the second font releases the first; restoring the old one below releases the second,
  // so both can then be deleted.
  SelectObject(dc, cell);
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_LE(tm.tmHeight, 20);
  EXPECT_GE(tm.tmHeight, 19);
  SelectObject(dc, old);
  DeleteObject(cell);
  DeleteObject(font);
  DeleteDC(dc);
}

TEST_F(FontTest, BoldArialWhiteOnBlackIsAntiAliasedAtItsAdvances) {
  // 12 * 96 / 72 = 16, negated to ask for an em height of 16 pixels.
  HFONT font = Arial(-MulDiv(12, 96, 72));  // the overlay font: 12 points at 96 dpi
  {
    TextCanvas canvas(128, 32, font);
    ASSERT_TRUE(ExtTextOutA(canvas.dc(), 4, 2, ETO_OPAQUE, nullptr, "Shadow", 6, nullptr));
    int partial = 0, full = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 128; ++x) {
        uint32_t p = canvas.at(x, y);
        BYTE b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
        // White on black blends the three channels equally. Unequal values would mean colour
        // fringes from subpixel smoothing.
        ASSERT_TRUE(b == g && g == r) << "grey levels only, at " << x << "," << y;
        EXPECT_EQ(p >> 24, 0u);  // GDI leaves the fourth byte clear
        if (b == 255)
          ++full;
        else if (b > 0)
          ++partial;
      }
    }
    EXPECT_GT(partial, 20);  // anti-aliased edges
    EXPECT_GT(full, 20);     // and solid stems

    // Drawn one character at a time at the reported advances, the string comes out the same.
    std::vector<uint32_t> whole = canvas.Pixels();
    // The canvas is wiped so that the comparison sees only the second drawing.
    canvas.Clear();
    int x = 4;
    for (char c : std::string("Shadow")) {
      ASSERT_TRUE(ExtTextOutA(canvas.dc(), x, 2, ETO_OPAQUE, nullptr, &c, 1, nullptr));
      SIZE size{};
      GetTextExtentPoint32A(canvas.dc(), &c, 1, &size);
      // Pen positions must be whole reported widths. If drawing the full string used kerning or
      // fractional advances, later letters would be shifted and the two images would differ.
      x += size.cx;
    }
    EXPECT_EQ(canvas.Pixels(), whole);
    // And the ink stays within the reported extent (with a pixel of bearing either side).
    SIZE extent{};
    GetTextExtentPoint32A(canvas.dc(), "Shadow", 6, &extent);
    RECT ink = canvas.InkBounds();
    // Both side limits are measured from the drawing position x = 4.
    EXPECT_GE(ink.left, 4 - 1);
    EXPECT_LE(ink.right, 4 + extent.cx + 1);
    // A lower limit as well, so that letters squeezed together or missing at the end do not pass.
    EXPECT_GT(ink.right - ink.left, extent.cx - 4);
    EXPECT_GE(ink.top, 2);
    EXPECT_LE(ink.bottom, 2 + extent.cy);
  }
  EXPECT_TRUE(DeleteObject(font));
}

TEST_F(FontTest, WeightItalicAndQualityChangeTheInk) {
  // Measures a font by drawing one word with it: the sum of the blue channel stands for the amount
  // of ink, the count for pixels between black and white. The canvas is gone when the lambda
  // returns, so the font is free to be deleted.
  auto inkOf = [](HFONT font) {
    TextCanvas canvas(96, 32, font);
    ExtTextOutA(canvas.dc(), 2, 2, 0, nullptr, "Weight", 6, nullptr);
    long sum = 0;
    int greys = 0;
    for (uint32_t p : canvas.Pixels()) {
      sum += p & 0xFF;
      greys += (p & 0xFF) > 0 && (p & 0xFF) < 255;
    }
    return std::pair<long, int>(sum, greys);
  };
  HFONT normal = Arial(-16, FW_NORMAL), bold = Arial(-16, FW_BOLD);
  HFONT sharp = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, NONANTIALIASED_QUALITY, 0, "Arial");
  // Bold must give over a tenth more ink: if normal sums to 20000, bold must exceed 22000.
  // Multiplying before dividing keeps the tenth in integer arithmetic.
  EXPECT_GT(inkOf(bold).first, inkOf(normal).first * 11 / 10);
  EXPECT_EQ(inkOf(sharp).second, 0);  // no grey levels without anti-aliasing
  DeleteObject(normal);
  DeleteObject(bold);
  DeleteObject(sharp);
}

TEST_F(FontTest, AlignmentOpaqueFillAndClipping) {
  HFONT font = Arial(-16);
  {
    TextCanvas canvas(100, 40, font);
    HDC dc = canvas.dc();
    SIZE extent{};
    GetTextExtentPoint32A(dc, "Ab", 2, &extent);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);

    // Right and baseline alignment: the text ends at x and sits on y.
    SetTextAlign(dc, TA_RIGHT | TA_BASELINE);
    SetBkMode(dc, TRANSPARENT);
    ExtTextOutA(dc, 90, 30, 0, nullptr, "Ab", 2, nullptr);
    RECT ink = canvas.InkBounds();
    // The right edge of the ink is exclusive, so text ending at x = 90 gives about 90; one pixel
    // is allowed for smoothing.
    EXPECT_LE(ink.right, 91);
    EXPECT_GE(ink.left, 90 - extent.cx - 1);
    EXPECT_LE(ink.bottom, 30 + 1);  // "Ab" has no descender
    // The lower limit shows that the letters really stand on the baseline at y = 30 instead of
    // floating above it.
    EXPECT_GE(ink.bottom, 29);

    // ETO_OPAQUE fills the rectangle with the background colour; OPAQUE mode fills the cells.
    canvas.Clear();
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    // The byte order differs between the two notations: RGB(0, 0, 255) is blue in the high byte of
    // a colour value, but reads back from the pixel memory as 0x000000FF.
    SetBkColor(dc, RGB(0, 0, 255));
    RECT box{10, 10, 20, 15};
    // The rectangle is filled even though there is no text. It covers columns 10 to 19 and rows 10
    // to 14, so (19, 14) is the last blue pixel and (20, 14) is already outside.
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &box, "", 0, nullptr);
    EXPECT_EQ(canvas.at(10, 10), 0x000000FFu);
    EXPECT_EQ(canvas.at(19, 14), 0x000000FFu);
    EXPECT_EQ(canvas.at(20, 14), 0u);
    SetBkMode(dc, OPAQUE);
    canvas.Clear();
    // A space has no ink, so what appears is the cell background alone: columns 0 to cx - 1 and
    // rows 0 to tmHeight - 1.
    ExtTextOutA(dc, 0, 0, 0, nullptr, " ", 1, nullptr);
    SIZE space{};
    GetTextExtentPoint32A(dc, " ", 1, &space);
    EXPECT_EQ(canvas.at(space.cx - 1, tm.tmHeight - 1), 0x000000FFu);
    EXPECT_EQ(canvas.at(space.cx, 0), 0u);

    // ETO_CLIPPED keeps everything inside the rectangle.
    canvas.Clear();
    SetBkMode(dc, TRANSPARENT);
    RECT clip{0, 0, 6, 40};
    ExtTextOutA(dc, 0, 0, ETO_CLIPPED, &clip, "WWW", 3, nullptr);
    ink = canvas.InkBounds();
    EXPECT_LE(ink.right, 6);
    // Something must still be drawn; an empty canvas would meet the upper limit too.
    EXPECT_GT(ink.right, 0);

    // A null text with a nonzero count is refused.
    EXPECT_FALSE(ExtTextOutA(dc, 0, 0, 0, nullptr, nullptr, 3, nullptr));
    EXPECT_FALSE(DeleteObject(font));  // still selected
  }
  EXPECT_TRUE(DeleteObject(font));
}

TEST_F(FontTest, DrawTextCentresASingleLine) {
  HFONT font = Arial(-16);
  {
    TextCanvas canvas(200, 60, font);
    HDC dc = canvas.dc();
    SetBkMode(dc, TRANSPARENT);
    const char text[] = "Loading... Please wait";
    SIZE extent{};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &extent);
    RECT rect{0, 0, 200, 60};
    int height = DrawTextA(dc, text, -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    // With vertical centring the result runs from the top of the rectangle to the bottom of the
    // text. For a text height of 18 that is (60 - 18) / 2 + 18 = 39.
    EXPECT_EQ(height, (60 - extent.cy) / 2 + extent.cy);
    RECT ink = canvas.InkBounds();
    int left = (200 - extent.cx) / 2;
    EXPECT_GE(ink.left, left - 1);
    EXPECT_LE(ink.right, left + extent.cx + 1);
    int top = (60 - extent.cy) / 2;
    EXPECT_GE(ink.top, top);
    EXPECT_LE(ink.bottom, top + extent.cy);

    // DT_CALCRECT draws nothing and sets the right and bottom edges from the given left and top.
    // Starting at 5 shows that these are positions and not plain sizes.
    RECT calc{5, 5, 0, 0};
    EXPECT_EQ(DrawTextA(dc, "&File", -1, &calc, DT_CALCRECT | DT_SINGLELINE), extent.cy);
    SIZE file{};
    GetTextExtentPoint32A(dc, "File", 4, &file);
    EXPECT_EQ(calc.right, 5 + file.cx);  // the mnemonic mark takes no room
    EXPECT_EQ(calc.bottom, 5 + extent.cy);
    RECT lines{0, 0, 200, 0};
    // "\r\n" counts as one line break, so there are three lines and not four.
    EXPECT_EQ(DrawTextA(dc, "one\ntwo\r\nthree", -1, &lines, DT_CALCRECT), 3 * extent.cy);
    SIZE space{};
    GetTextExtentPoint32A(dc, " ", 1, &space);
    // Exactly wide enough for "File File", so only the third word wraps. The reported right edge
    // is that of the longest line, which is the full width here.
    RECT narrow{0, 0, file.cx * 2 + space.cx, 0};  // two words to a line
    EXPECT_EQ(DrawTextA(dc, "File File File", -1, &narrow, DT_CALCRECT | DT_WORDBREAK), 2 * extent.cy);
    EXPECT_EQ(narrow.right, file.cx * 2 + space.cx);
    EXPECT_EQ(DrawTextA(dc, nullptr, -1, &rect, 0), 0);
  }
  DeleteObject(font);
}

TEST_F(FontTest, GlyphAtlasSequence) {
  // The calls a glyph atlas makes, in its order, with the font made at the screen's dpi.
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 256, -256, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  uint32_t* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(SetMapMode(dc, MM_TEXT), MM_TEXT);
  // The result of -16 holds only while the logical resolution is 96 dpi.
  int height = -MulDiv(12, GetDeviceCaps(dc, LOGPIXELSY), 72);
  EXPECT_EQ(height, -16);
  HFONT font = CreateFontA(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, VARIABLE_PITCH, "Arial");
  ASSERT_NE(font, nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, 0);
  SetTextAlign(dc, TA_TOP);
  SIZE size{};
  GetTextExtentPoint32A(dc, " ", 1, &size);
  // Room for overhanging ink around each glyph, taken from the cell height: 18 * 0.3 = 5.4,
  // rounded up to 6.
  int spacing = static_cast<int>(std::ceil(size.cy * 0.3f));
  int x = spacing, y = 0;
  // The 95 printable ASCII characters, from the space to the tilde.
  for (char c = 32; c < 127; ++c) {
    GetTextExtentPoint32A(dc, &c, 1, &size);
    // The right margin counts too, so a glyph that would touch the edge starts a new row. Rows are
    // one pixel further apart than the cell height.
    if (x + size.cx + spacing > 256) {
      x = spacing;
      y += size.cy + 1;
    }
    ASSERT_TRUE(ExtTextOutA(dc, x, y, ETO_OPAQUE, nullptr, &c, 1, nullptr));
    // Two margins: one to the right of this glyph and one to the left of the next.
    x += size.cx + 2 * spacing;
  }
  // y is the top of the last row, so this shows that the whole set fits into 256 rows.
  EXPECT_LT(y + size.cy, 256);
  int covered = 0;
  // Counts pixels with a level of 16 or more; the shift drops the faintest edges.
  for (int i = 0; i < 256 * 256; ++i) covered += (bits[i] & 0xFF) >> 4 != 0;
  EXPECT_GT(covered, 1000);
  // Bitmap and font have to leave the context first, or the deletions below would be refused.
  SelectObject(dc, oldBitmap);
  SelectObject(dc, oldFont);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
