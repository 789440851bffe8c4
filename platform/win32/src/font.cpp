// Fonts and text: face names mapped to installed fonts, GDI's metrics, and text drawn with Qt's
// grey-level anti-aliasing one character at a time at integer advances, so that what is drawn
// matches what GetTextExtentPoint32A reports.
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstring>

#include "gdi_internal.h"
#include "win32/testing_gdi.h"

namespace win32::gdi {

// Keeps a font's requested description together with the Qt font and the metrics worked out from
// it, and uses them to measure and draw text. NewFont only stores the description; Realize maps
// the face, settles the pixel size and fills the metrics once, either on creation through
// CreateFontIndirectA or on first use through DcFont. Measuring and drawing read the same advance
// table, which keeps reported and drawn widths equal. Drawing ends in DrawRun, which reads a
// region of the target, paints on it and writes it back. Font and context lookups in the text
// functions happen under one recursive lock.
struct Font {
  LOGFONTA log{};
  // The fields below hold real values only once this is set.
  bool realized = false;
  QFont qfont;
  // The family Qt actually matched, which can differ from the face name in the description.
  std::string family;
  // The em size in pixels, at least 1 once realized.
  int ppem = 0;
  int ascent = 0;
  int descent = 0;
  int externalLeading = 0;
  int aveCharWidth = 0;
  int maxCharWidth = 0;
  // One advance for each ANSI byte value, so a text's width is a plain sum with no kerning.
  int advance[256] = {};
};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The ANSI code page: Latin-1 with the Windows-1252 letters in 0x80..0x9F.
QChar FromAnsi(unsigned char c) {
  // Indexed by the byte less 0x80: byte 0x93 takes entry 19, which is 0x201C. Bytes without a
  // letter of their own keep their value, such as 0x81.
  static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return c >= 0x80 && c < 0xA0 ? QChar(high[c - 0x80]) : QChar(c);
}

bool SameName(const char* a, const char* b) {
  // The cast to unsigned char matters because tolower is undefined for negative values, which
  // bytes from 0x80 up would be as signed char.
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // Equal only when both names ended together: "Arial" against "Arial Black" stops at the
  // terminator and a space, so it fails.
  return *a == *b;
}

// The platform's common faces, to the metric-compatible faces we ship with (fonts-liberation2).
QString MapFace(const char* face) {
  // The empty name is listed here so that a description without a face gets the sans face.
  static const char* const sans[] = {"", "Arial", "Helvetica", "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif",
                                     "Microsoft Sans Serif", "Tahoma", "Segoe UI", "Verdana", "System"};
  static const char* const serif[] = {"Times New Roman", "Times", "MS Serif", "Georgia"};
  static const char* const mono[] = {"Courier New", "Courier", "Consolas", "Lucida Console", "Fixedsys", "Terminal"};
  QString requested = QString::fromLatin1(face);
  // An installed family with the requested name wins over the tables, so a real Arial is used
  // where there is one.
  if (!requested.isEmpty() && QFontDatabase::hasFamily(requested)) return requested;
  auto pick = [](const char* preferred) {
    // A null name tells Realize that the replacement is not installed, and it then sets a style
    // hint instead of a family.
    return QFontDatabase::hasFamily(preferred) ? QString::fromLatin1(preferred) : QString();
  };
  for (const char* name : sans) {
    if (SameName(face, name)) return pick("Liberation Sans");
  }
  for (const char* name : serif) {
    if (SameName(face, name)) return pick("Liberation Serif");
  }
  for (const char* name : mono) {
    if (SameName(face, name)) return pick("Liberation Mono");
  }
  return requested;  // the font configuration's own substitution decides
}

// Fills the cached metrics from the finished Qt font, so it must run after size and stretch are
// set. The floor of 1 on the average width also keeps the tab stop arithmetic in DrawTextA from
// dividing by zero.
void Measure(Font& f) {
  QFontMetrics fm(f.qfont);
  f.ascent = fm.ascent();
  f.descent = fm.descent();
  f.externalLeading = std::max(0, fm.leading());
  f.aveCharWidth = std::max(1, fm.averageCharWidth());
  f.maxCharWidth = std::max(1, fm.maxWidth());
  for (int c = 0; c < 256; ++c) f.advance[c] = std::max(0, fm.horizontalAdvance(FromAnsi(static_cast<unsigned char>(c))));
}

// Builds the Qt font from the description once. Later calls return immediately, so a change to the
// description after that would have no effect.
bool Realize(Font& f) {
  if (f.realized) return true;
  // Qt's font database needs the application object, so this comes before the first font call.
  EnsureGuiApplication();
  const LOGFONTA& lf = f.log;
  // One byte longer than the field and zeroed, so the name is terminated even if it fills the
  // field.
  char face[LF_FACESIZE + 1] = {};
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  QFont font;
  QString family = MapFace(face);
  if (!family.isEmpty()) font.setFamily(family);
  else font.setStyleHint(QFont::SansSerif);
  // The low two bits hold the pitch; the family sits in the high four.
  if ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH) font.setFixedPitch(true);
  // A weight of 0 means "don't care" and is taken as normal. The clamp keeps the value in the
  // range Qt accepts.
  font.setWeight(static_cast<QFont::Weight>(std::clamp<LONG>(lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight, 1, 1000)));
  font.setItalic(lf.lfItalic != 0);
  font.setUnderline(lf.lfUnderline != 0);
  font.setStrikeOut(lf.lfStrikeOut != 0);
  font.setKerning(false);  // GDI places characters at their own advances
  font.setStyleStrategy(lf.lfQuality == NONANTIALIASED_QUALITY
                            ? QFont::NoAntialias
                            : QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias));

  // Negative: the character (em) height; positive: the cell height, ascent plus descent.
  LONG height = lf.lfHeight == 0 ? 16 : lf.lfHeight;
  int ppem;
  if (height < 0) {
    // A height of -11 gives an em of 11 pixels directly, with no fitting needed; 2048 is the
    // ceiling for both kinds of height.
    ppem = static_cast<int>(std::min<LONG>(-static_cast<int64_t>(height), 2048));
  } else {
    LONG cell = std::min<LONG>(height, 2048);
    // Measures at 100 pixels to learn how much taller the cell is than the em. If ascent plus
    // descent is 115, the ratio is 1.15 and a cell height of 16 starts the search at 13.
    font.setPixelSize(100);
    QFontMetricsF reference(font);
    double ratio = (reference.ascent() + reference.descent()) / 100.0;
    ppem = std::max(1, static_cast<int>(cell / std::max(ratio, 0.1)));
    // The largest size whose cell still fits, as the font mapper picks.
    for (int step = 0; step < 8; ++step) {
      // Metrics are rounded at each size, so the estimate can be slightly low; the next size up is
      // tried until its cell is too tall.
      font.setPixelSize(ppem + 1);
      QFontMetrics fm(font);
      if (fm.ascent() + fm.descent() > cell) break;
      ++ppem;
    }
    // Covers the opposite case, an estimate whose cell is already too tall, and never goes below
    // 1.
    for (int step = 0; step < 8 && ppem > 1; ++step) {
      font.setPixelSize(ppem);
      QFontMetrics fm(font);
      if (fm.ascent() + fm.descent() <= cell) break;
      --ppem;
    }
  }
  // The searches leave the font at whichever size they tried last, so the chosen one is set again.
  font.setPixelSize(std::max(1, ppem));
  if (lf.lfWidth > 0) {
    QFontMetrics natural(font);
    // Stretch is a percentage of the natural width at the final size: an average of 6 pixels with
    // a requested 9 gives 150. A width of 0 leaves the proportions alone.
    font.setStretch(std::clamp(static_cast<int>(100.0 * lf.lfWidth / std::max(1, natural.averageCharWidth()) + 0.5), 1, 4000));
  }
  f.qfont = font;
  f.ppem = std::max(1, ppem);
  f.family = QFontInfo(font).family().toStdString();
  Measure(f);
  f.realized = true;
  return true;
}

// Adds a font object to the table and returns its handle without realizing it. The table takes
// over ownership of the object.
HFONT NewFont(const LOGFONTA& lf, bool stock) {
  auto object = std::make_unique<Object>();
  object->kind = ObjectKind::Font;
  object->stock = stock;
  object->font = std::make_shared<Font>();
  object->font->log = lf;
  // The caller's name may fill the whole field, so the last byte is forced to be the terminator.
  object->font->log.lfFaceName[LF_FACESIZE - 1] = '\0';
  return static_cast<HFONT>(AddObject(std::move(object)));
}

// The context's font, realized; null when the context is unknown.
Font* DcFont(HDC handle, Dc** dcOut = nullptr) {
  // The returned pointer is borrowed from the font object, so callers keep the lock for as long as
  // they use it. The context is handed out only on success.
  Dc* dc = FindDc(handle);
  if (!dc) return nullptr;
  Object* object = FindObject(dc->font);
  // If the selected handle no longer leads to a font, the stock system font stands in.
  if (!object || !object->font) object = FindObject(GetStockObject(SYSTEM_FONT));
  if (!object || !object->font || !Realize(*object->font)) return nullptr;
  if (dcOut) *dcOut = dc;
  return object->font.get();
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Text ready to draw, with one advance for each byte; the width is the sum of the advances.
struct Run {
  std::string text;
  std::vector<int> advances;
  int width = 0;
};

Run MakeRun(const Font& f, const char* text, size_t count, const INT* dx) {
  Run run;
  run.text.assign(text, count);
  run.advances.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // Advances given by the caller replace the font's own entirely, and the width follows them.
    run.advances[i] = dx ? dx[i] : f.advance[static_cast<unsigned char>(text[i])];
    run.width += run.advances[i];
  }
  return run;
}

// Draws a run with its top-left cell corner at (x, top). `fill` (may be empty) is painted with
// the background colour first; `clip` (may be empty) limits everything.
bool DrawRun(HDC handle, Dc& dc, const Font& f, const Run& run, int x, int top, const QRect& fill,
             const QRect& clip, bool opaqueCells) {
  auto target = Target::Open(handle);
  if (!target) return false;
  int cellHeight = f.ascent + f.descent;
  // Caller-supplied advances can be negative, so the width is held at 0 or more.
  QRect cells(x, top, std::max(0, run.width), cellHeight);
  // Ink may reach past the cells (bearings, italics): leave room around them.
  QRect region = cells.adjusted(-f.ppem, -f.ppem / 2 - 1, f.ppem, f.ppem / 2 + 1);
  if (!fill.isEmpty()) region = region.united(fill);
  // A null rectangle means no clipping. Callers must deal with an empty clip before this point,
  // because a zero-sized one is null as well.
  if (!clip.isNull()) region = region.intersected(clip);
  region = region.intersected(QRect(0, 0, target->Width(), target->Height()));
  // Text that lies wholly outside the target counts as drawn.
  if (region.isEmpty()) return true;

  QImage image;
  std::vector<uint32_t> original;
  if (!target->ReadRegion(region, &image, &original)) return false;
  {
    // The inner block ends the painter before the image is handed to WriteRegion.
    QPainter p(&image);
    // Shifts the origin so that everything below can use target coordinates although the image
    // starts at the region's corner.
    p.translate(-region.x(), -region.y());
    if (!clip.isNull()) p.setClipRect(clip);
    p.setRenderHint(QPainter::TextAntialiasing, f.log.lfQuality != NONANTIALIASED_QUALITY);
    QColor bk = ToQColor(dc.bkColor);
    // The backgrounds go first so that the characters land on top of them.
    if (!fill.isEmpty()) p.fillRect(fill, bk);
    if (opaqueCells && !cells.isEmpty()) p.fillRect(cells, bk);
    p.setFont(f.qfont);
    p.setPen(ToQColor(dc.textColor));
    int penX = x;
    for (size_t i = 0; i < run.text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(run.text[i]);
      // Control characters draw nothing but still move the pen by their advance. The y given to
      // drawText is the baseline, hence the ascent.
      if (c >= 0x20) p.drawText(QPointF(penX, top + f.ascent), QString(FromAnsi(c)));
      penX += run.advances[i];
    }
  }
  target->WriteRegion(region, image, original);
  return target->Finish();
}

// RECT leaves out its right and bottom edges while QRect's corner points are included, hence the -
// 1: left 0 and right 10 give a width of 10.
QRect ToQRect(const RECT& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

}  // namespace

// Builds the description for a stock index and marks the object as stock. Negative heights here
// are em sizes and positive ones cell heights, as Realize reads them.
HGDIOBJ StockFont(int index) {
  LOGFONTA lf{};
  const char* face = "System";
  switch (index) {
    case DEFAULT_GUI_FONT:
      lf.lfHeight = -11;
      face = "MS Shell Dlg";
      break;
    case ANSI_VAR_FONT:
      lf.lfHeight = -11;
      face = "MS Sans Serif";
      break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT:
      lf.lfHeight = 16;
      lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
      face = "Courier New";
      break;
    // Other indexes, the system font among them, get the bold "System" face.
    default:
      lf.lfHeight = 16;
      lf.lfWeight = FW_BOLD;
      break;
  }
  if (lf.lfWeight == 0) lf.lfWeight = FW_NORMAL;
  // The structure starts zeroed and one byte is held back, so the name stays terminated.
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return NewFont(lf, true);
}

// An object that is not a font yields an all-zero description.
LOGFONTA FontDescription(const Object& object) { return object.font ? object.font->log : LOGFONTA{}; }

}  // namespace win32::gdi

using namespace win32::gdi;

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  // Any nonzero flag becomes 1, since a plain cast to BYTE would turn 0x100 into 0.
  lf.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
  lf.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut ? 1 : 0);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // A null face leaves the name empty, which MapFace treats as a request for the sans face.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
  if (lf == nullptr || lf->lfWeight < 0 || lf->lfWeight > 1000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Guard lock(Lock());
  HFONT font = NewFont(*lf, false);
  // Realizing here settles the metrics before the handle is given out; on failure the new object
  // is removed again.
  if (!Realize(*FindObject(font)->font)) {
    DeleteObject(font);
    return nullptr;
  }
  return font;
}

BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA tm) {
  Guard lock(Lock());
  Font* f = DcFont(dc);
  if (!f || !tm) {
    // A missing font means the context could not be used, and that is reported ahead of a bad
    // argument.
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *tm = TEXTMETRICA{};
  tm->tmHeight = f->ascent + f->descent;
  tm->tmAscent = f->ascent;
  tm->tmDescent = f->descent;
  // The part of the cell beyond the em: a height of 16 with an em of 13 gives 3.
  tm->tmInternalLeading = std::max(0, tm->tmHeight - f->ppem);
  tm->tmExternalLeading = f->externalLeading;
  tm->tmAveCharWidth = f->aveCharWidth;
  tm->tmMaxCharWidth = f->maxCharWidth;
  tm->tmWeight = f->log.lfWeight == 0 ? FW_NORMAL : f->log.lfWeight;
  tm->tmDigitizedAspectX = 96;
  tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x1E;
  tm->tmLastChar = 0xFF;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = f->log.lfItalic;
  tm->tmUnderlined = f->log.lfUnderline;
  tm->tmStruckOut = f->log.lfStrikeOut;
  // Low bits: 1 = variable pitch (sic), 2 = vector, 4 = TrueType.
  bool fixed = f->qfont.fixedPitch() || QFontInfo(f->qfont).fixedPitch();
  // A fixed font leaves bit 0 clear: with FF_MODERN (0x30) the result is 0x36, while a variable
  // font with no family gives 7.
  tm->tmPitchAndFamily = static_cast<BYTE>((fixed ? 0 : 1) | 2 | 4 | (f->log.lfPitchAndFamily & 0xF0));
  // DEFAULT_CHARSET is only a request and not a character set, so ANSI is reported in its place.
  tm->tmCharSet = f->log.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : f->log.lfCharSet;
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) {
  Guard lock(Lock());
  Font* f = DcFont(dc);
  if (!f || !size || count < 0 || (text == nullptr && count > 0)) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LONG width = 0;
  // Adds up the advances MakeRun uses by default. Tabs and line breaks count as ordinary
  // characters, and an empty text still has the full cell height.
  for (int i = 0; i < count; ++i) width += f->advance[static_cast<unsigned char>(text[i])];
  size->cx = width;
  size->cy = f->ascent + f->descent;
  return TRUE;
}

int GetTextFaceA(HDC dc, int count, LPSTR face) {
  Guard lock(Lock());
  Font* f = DcFont(dc);
  if (!f) return 0;
  // A null buffer asks for the size needed, terminator included.
  if (face == nullptr) return static_cast<int>(f->family.size()) + 1;
  if (count <= 0) return 0;
  // Leaves room for the terminator: with count 5, "Liberation Sans" becomes "Libe" and 5 is
  // returned.
  int n = std::min<int>(count - 1, static_cast<int>(f->family.size()));
  std::memcpy(face, f->family.data(), n);
  face[n] = '\0';
  return n + 1;
}

UINT SetTextAlign(HDC handle, UINT align) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  if (!dc) return GDI_ERROR;
  UINT previous = dc->textAlign;
  // The value is stored as given; ExtTextOutA interprets it when text is drawn.
  dc->textAlign = align;
  return previous;
}

UINT GetTextAlign(HDC handle) {
  Guard lock(Lock());
  Dc* dc = FindDc(handle);
  return dc ? dc->textAlign : GDI_ERROR;
}

BOOL ExtTextOutA(HDC handle, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT* dx) {
  Guard lock(Lock());
  Dc* dc = nullptr;
  Font* f = DcFont(handle, &dc);
  // The count is capped before MakeRun allocates memory for it.
  if (!f || (text == nullptr && count > 0) || count > (1u << 24)) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Run run = MakeRun(*f, text ? text : "", count, dx);
  // TA_CENTER contains the TA_RIGHT bit, and TA_BASELINE the TA_BOTTOM bit, so the masked values
  // are compared whole instead of bit by bit.
  UINT horizontal = dc->textAlign & (TA_CENTER | TA_RIGHT);
  UINT vertical = dc->textAlign & TA_BASELINE;
  int left = horizontal == TA_CENTER ? x - run.width / 2 : horizontal == TA_RIGHT ? x - run.width : x;
  // With ascent 13, descent 3 and y 50, baseline alignment puts the top at 37 and bottom alignment
  // at 34.
  int top = vertical == TA_BASELINE ? y - f->ascent : vertical == TA_BOTTOM ? y - f->ascent - f->descent : y;
  // This fill depends only on the option, so it is painted even when the background mode is
  // transparent.
  QRect fill = rect && (options & ETO_OPAQUE) ? ToQRect(*rect) : QRect();
  QRect clip = rect && (options & ETO_CLIPPED) ? ToQRect(*rect) : QRect();
  // A zero-sized rectangle would reach DrawRun as a null clip and be read as no clipping, so it
  // has to stop here.
  if (clip.isEmpty() && rect && (options & ETO_CLIPPED)) return TRUE;  // nothing can show
  return DrawRun(handle, *dc, *f, run, left, top, fill, clip, dc->bkMode == OPAQUE) ? TRUE : FALSE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  // Tested before the cast, which would turn a negative count into a huge one.
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

int DrawTextA(HDC handle, LPCSTR text, int count, LPRECT rect, UINT format) {
  Guard lock(Lock());
  Dc* dc = nullptr;
  Font* f = DcFont(handle, &dc);
  if (!f || text == nullptr || rect == nullptr || count < -1) {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string source = count == -1 ? std::string(text) : std::string(text, static_cast<size_t>(count));

  // "&x" shows "x" (the mnemonic is not underlined here), "&&" shows "&".
  std::string shown;
  for (size_t i = 0; i < source.size(); ++i) {
    if (!(format & DT_NOPREFIX) && source[i] == '&') {
      // The character after "&" is taken as it is, so "A&&B&C" shows "A&BC"; an "&" at the very
      // end is dropped.
      if (i + 1 < source.size()) shown += source[++i];
      continue;
    }
    shown += source[i];
  }

  int tabWidth = 8 * f->aveCharWidth;
  auto widthOf = [&](const std::string& s) {
    int w = 0;
    for (unsigned char c : s) {
      // Moves to the next stop strictly beyond w: with stops every 48, both 48 and 50 go to 96.
      if (c == '\t' && (format & DT_EXPANDTABS)) w = (w / tabWidth + 1) * tabWidth;
      else w += f->advance[c];
    }
    return w;
  };

  std::vector<std::string> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(shown);
  } else {
    std::string line;
    // The extra round at the end stores the last line, so an empty text gives one empty line and
    // "a" followed by a line feed gives two lines.
    for (size_t i = 0; i <= shown.size(); ++i) {
      if (i == shown.size() || shown[i] == '\n' || shown[i] == '\r') {
        lines.push_back(line);
        line.clear();
        // A carriage return and line feed together make a single break.
        if (i + 1 < shown.size() && shown[i] == '\r' && shown[i + 1] == '\n') ++i;
      } else {
        line += shown[i];
      }
    }
    if (format & DT_WORDBREAK) {
      int limit = rect->right - rect->left;
      std::vector<std::string> wrapped;
      for (const std::string& l : lines) {
        std::string current;
        size_t i = 0;
        while (i <= l.size()) {
          size_t end = l.find(' ', i);
          if (end == std::string::npos) end = l.size();
          std::string word = l.substr(i, end - i);
          std::string candidate = current.empty() ? word : current + " " + word;
          // A line may fill the limit exactly. A single word wider than the limit is not split but
          // stays whole on its own line.
          if (!current.empty() && widthOf(candidate) > limit) {
            wrapped.push_back(current);
            current = word;
          } else {
            current = candidate;
          }
          i = end + 1;
        }
        wrapped.push_back(current);
      }
      lines = wrapped;
    }
  }

  int lineHeight = f->ascent + f->descent + ((format & DT_EXTERNALLEADING) ? f->externalLeading : 0);
  int total = lineHeight * static_cast<int>(lines.size());
  int maxWidth = 0;
  for (const std::string& l : lines) maxWidth = std::max(maxWidth, widthOf(l));

  if (format & DT_CALCRECT) {
    // Only the right and bottom edges move, and nothing is drawn.
    rect->right = rect->left + maxWidth;
    rect->bottom = rect->top + total;
    return total;
  }

  int top = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - total) / 2;
    else if (format & DT_BOTTOM) top = rect->bottom - total;
  }
  QRect clip = (format & DT_NOCLIP) ? QRect() : ToQRect(*rect);
  // An empty rectangle must not reach DrawRun, where it could pass for no clipping; the height is
  // still returned.
  if (!(format & DT_NOCLIP) && clip.isEmpty()) return (format & (DT_VCENTER | DT_BOTTOM)) ? top + total - rect->top : total;
  for (size_t n = 0; n < lines.size(); ++n) {
    // Tabs become the advance to the next stop.
    std::string drawn;
    std::vector<INT> advances;
    int w = 0;
    for (unsigned char c : lines[n]) {
      int next = (c == '\t' && (format & DT_EXPANDTABS)) ? (w / tabWidth + 1) * tabWidth : w + f->advance[c];
      // A tab is drawn as a space that carries the whole jump to the next stop, measured from the
      // start of the line as in widthOf.
      drawn += (c == '\t') ? ' ' : static_cast<char>(c);
      advances.push_back(next - w);
      w = next;
    }
    // An empty line draws nothing but keeps its place, since positions come from the line index.
    if (drawn.empty()) continue;
    int width = w;
    int left = rect->left;
    if (format & DT_CENTER) left = rect->left + (rect->right - rect->left - width) / 2;
    else if (format & DT_RIGHT) left = rect->right - width;
    Run run = MakeRun(*f, drawn.data(), drawn.size(), advances.data());
    // A failure returns 0, though earlier lines may already have been drawn.
    if (!DrawRun(handle, *dc, *f, run, left, top + lineHeight * static_cast<int>(n), QRect(), clip, dc->bkMode == OPAQUE)) return 0;
  }
  // Measured from the rectangle's top to the end of the text: a 16-high line centred in 40 returns
  // 12 + 16 = 28.
  return (format & (DT_VCENTER | DT_BOTTOM)) ? top + total - rect->top : total;
}

std::string win32::testing::FontFamily(HFONT font) {
  Guard lock(Lock());
  Object* object = FindObject(font);
  // Stock fonts may not have been realized yet, so this does it before the family is read.
  if (!object || !object->font || !Realize(*object->font)) return std::string();
  return object->font->family;
}
