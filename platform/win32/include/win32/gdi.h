// GDI: device contexts, bitmaps and DIB sections, brushes, fonts and text, cursors and icons.
//
// Handles are table entries, never pointers into memory: a stale or foreign handle is refused
// with a failure result (and GetLastError), not dereferenced. Drawing goes through Qt on images
// of 32-bit pixels (memory order B, G, R, x); text is anti-aliased in grey levels, so white text
// on black carries the same coverage in every channel.
//
// Device contexts:
//   - memory contexts (CreateCompatibleDC) draw into the bitmap selected into them; a new one
//     holds the 1 x 1 monochrome stock bitmap, as on the platform;
//   - window contexts (GetDC(window)) draw into the window's client area: each drawing call reads
//     the current picture, draws, and shows the result;
//   - the screen context (GetDC(nullptr)) draws into an off-screen picture of the primary screen.
#pragma once

#include "win32/base.h"

// ---------------------------------------------------------------------------------------------
// Resource names (also defined by the windowing header; either may come first)

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#endif
#ifndef MAKEINTRESOURCE
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif
#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#endif

// ---------------------------------------------------------------------------------------------
// Objects and results

#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)
#define GDI_ERROR (0xFFFFFFFFL)
#define CLR_INVALID 0xFFFFFFFF

// GetObjectType
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_METADC 4
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_METAFILE 9
#define OBJ_MEMDC 10
#define OBJ_EXTPEN 11
#define OBJ_ENHMETADC 12
#define OBJ_ENHMETAFILE 13

// GetStockObject
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

// Brush styles (LOGBRUSH)
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL

// Pen styles (LOGPEN)
#define PS_SOLID 0
#define PS_NULL 5

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH, *PLOGBRUSH, *LPLOGBRUSH;

typedef struct tagLOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *PLOGPEN, *LPLOGPEN;

HGDIOBJ GetStockObject(int index);
// Returns the object the new one replaces in the context (of the same kind), or null on failure.
// A bitmap goes only into a memory context, and into one context at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Stock objects are never deleted (TRUE all the same); an object still selected into a context
// is not deleted (FALSE), as on the platform.
BOOL DeleteObject(HGDIOBJ object);
DWORD GetObjectType(HGDIOBJ object);
// BITMAP (or DIBSECTION) for a bitmap, LOGFONTA for a font, LOGBRUSH for a brush, LOGPEN for a
// pen. With a null buffer returns the size needed; returns the bytes written, 0 on failure.
int GetObjectA(HANDLE object, int bufferSize, LPVOID buffer);
#define GetObject GetObjectA
HBRUSH CreateSolidBrush(COLORREF color);
BOOL GdiFlush();

// ---------------------------------------------------------------------------------------------
// Device contexts

HDC GetDC(HWND window);  // null window: the screen
int ReleaseDC(HWND window, HDC dc);  // 1 when released, 0 otherwise
HDC CreateCompatibleDC(HDC dc);  // null: compatible with the screen
BOOL DeleteDC(HDC dc);  // memory contexts only; window contexts go back with ReleaseDC

#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8
// Only MM_TEXT (one logical unit = one pixel, y down) is drawn; other modes are refused (0).
int SetMapMode(HDC dc, int mode);
int GetMapMode(HDC dc);

// GetDeviceCaps
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define VREFRESH 116
#define DESKTOPVERTRES 117
#define DESKTOPHORZRES 118
#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
// Memory contexts report the screen they are compatible with. LOGPIXELSX/Y are 96 unless a test
// sets another value (win32/testing_gdi.h).
int GetDeviceCaps(HDC dc, int index);

// ---------------------------------------------------------------------------------------------
// Bitmaps and DIB sections

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: rows stored bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION, *PDIBSECTION, *LPDIBSECTION;

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

// 32 bits per pixel, BI_RGB, DIB_RGB_COLORS; top-down (negative height) or bottom-up. The pixel
// memory (zero-filled, rows of width * 4 bytes) is handed back in *bits and lives until the
// bitmap is deleted. File mappings (section) are not supported and refused.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section,
                         DWORD offset);
// Device-dependent bitmaps of 1 bit per pixel (rows padded to 16 bits, most significant bit
// first, 1 = white) or 32 bits per pixel (B, G, R, x). bits may be null (black).
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const VOID* bits);
// Monochrome when the context holds a monochrome bitmap (a fresh memory context does), else 32 bpp.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// Reads rows of the bitmap as 24 or 32 bits per pixel, BI_RGB (monochrome pixels read as black
// 0x000000 or white 0xFFFFFF). A positive biHeight asks for rows bottom-up, `start` counting from
// the bottom row; a negative one for rows top-down. With null bits and biBitCount 0 the header
// is filled in with the bitmap's description. Returns the rows copied (non-zero when only the
// header was filled), 0 on failure. The bitmap may be selected into a context.
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info,
              UINT usage);

COLORREF GetPixel(HDC dc, int x, int y);  // CLR_INVALID outside the bitmap
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

#define SRCCOPY 0x00CC0020
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062
// SRCCOPY, BLACKNESS and WHITENESS; no stretching.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            DWORD rop);

// ---------------------------------------------------------------------------------------------
// Colours, brushes, rectangles

COLORREF SetTextColor(HDC dc, COLORREF color);  // returns the previous colour, CLR_INVALID on failure
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
#define TRANSPARENT 1
#define OPAQUE 2
int SetBkMode(HDC dc, int mode);  // returns the previous mode, 0 on failure
int GetBkMode(HDC dc);

// Fills left..right-1, top..bottom-1 with the brush (a null brush paints nothing).
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// ---------------------------------------------------------------------------------------------
// Fonts and text

#define LF_FACESIZE 32

typedef struct tagLOGFONTA {
  LONG lfHeight;  // > 0: cell height (ascent + descent); < 0: character height; 0: default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *PLOGFONTA, *LPLOGFONTA;
typedef LOGFONTA LOGFONT;

typedef struct tagTEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICA, *PTEXTMETRICA, *LPTEXTMETRICA;
typedef TEXTMETRICA TEXTMETRIC;

// tmPitchAndFamily's low bits; TMPF_FIXED_PITCH set means a variable-pitch font, as on the platform.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04
#define TMPF_DEVICE 0x08

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_EXTRALIGHT 200
#define FW_ULTRALIGHT FW_EXTRALIGHT
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_REGULAR FW_NORMAL
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_DEMIBOLD FW_SEMIBOLD
#define FW_BOLD 700
#define FW_EXTRABOLD 800
#define FW_ULTRABOLD FW_EXTRABOLD
#define FW_HEAVY 900
#define FW_BLACK FW_HEAVY

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define OEM_CHARSET 255

#define OUT_DEFAULT_PRECIS 0
#define OUT_STRING_PRECIS 1
#define OUT_CHARACTER_PRECIS 2
#define OUT_STROKE_PRECIS 3
#define OUT_TT_PRECIS 4
#define OUT_DEVICE_PRECIS 5
#define OUT_RASTER_PRECIS 6
#define OUT_TT_ONLY_PRECIS 7
#define OUT_OUTLINE_PRECIS 8

#define CLIP_DEFAULT_PRECIS 0
#define CLIP_CHARACTER_PRECIS 1
#define CLIP_STROKE_PRECIS 2

#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5

#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50

// The face name is mapped to an installed font through the font configuration ("Arial" to a
// metric-compatible face where Arial itself is absent, "MS Shell Dlg" to a sans face). Every
// quality but NONANTIALIASED_QUALITY draws grey-level anti-aliased text. Escapement and
// orientation are not supported (text is always horizontal).
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight,
                  DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                  DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                  LPCSTR faceName);
HFONT CreateFontIndirectA(const LOGFONTA* font);
#define CreateFont CreateFontA
#define CreateFontIndirect CreateFontIndirectA

// Metrics as GDI reports them: tmHeight = tmAscent + tmDescent (the cell height), integer
// advance widths without kerning. Text is 8-bit in the ANSI code page (Windows-1252).
BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
#define GetTextMetrics GetTextMetricsA
// cx: the sum of the advance widths; cy: the cell height.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
#define GetTextExtentPoint32 GetTextExtentPoint32A
int GetTextFaceA(HDC dc, int count, LPSTR face);  // the installed face actually used
#define GetTextFace GetTextFaceA

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
// TA_UPDATECP is accepted and ignored: text is always placed at the given point.
UINT SetTextAlign(HDC dc, UINT align);  // returns the previous alignment, GDI_ERROR on failure
UINT GetTextAlign(HDC dc);

#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
// Draws in the text colour; with OPAQUE background mode the text's cells are filled with the
// background colour first; ETO_OPAQUE fills `rect` with it, ETO_CLIPPED clips to `rect`.
// `dx`, when given, holds the advance of each character.
BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                 const INT* dx);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
#define ExtTextOut ExtTextOutA
#define TextOut TextOutA

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_INTERNAL 0x00001000
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
#define DT_MODIFYSTRING 0x00010000
#define DT_RTLREADING 0x00020000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_NOFULLWIDTHCHARBREAK 0x00080000
#define DT_HIDEPREFIX 0x00100000
#define DT_PREFIXONLY 0x00200000
// count -1: the text is terminated. Honours DT_SINGLELINE, the horizontal and vertical
// alignments, DT_WORDBREAK, DT_EXPANDTABS, DT_CALCRECT, DT_NOCLIP and DT_NOPREFIX ("&" marks
// are removed, "&&" draws "&"; the mnemonic is not underlined). The ellipsis, tab-stop and
// right-to-left flags are accepted and ignored. Returns the height of the text; with DT_VCENTER or
// DT_BOTTOM the offset from rect->top to the bottom of the drawn text; 0 on failure.
int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format);
#define DrawText DrawTextA

// ---------------------------------------------------------------------------------------------
// Cursors and icons

typedef struct _ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZE MAKEINTRESOURCEA(32640)
#define IDC_ICON MAKEINTRESOURCEA(32641)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)
#define IDC_HELP MAKEINTRESOURCEA(32651)

#ifndef ERROR_INVALID_CURSOR_HANDLE
#define ERROR_INVALID_CURSOR_HANDLE 1402L
#endif
#ifndef ERROR_INVALID_ICON_HANDLE
#define ERROR_INVALID_ICON_HANDLE 1403L
#endif

// With a null instance, the system cursors IDC_*: monochrome 32 x 32 cursors (a 32 x 64 mask
// bitmap, AND mask above XOR mask, no colour bitmap). They are shared: the same handle every time,
// and DestroyCursor leaves them alone. Named cursors of an instance are not supported (null,
// ERROR_RESOURCE_NAME_NOT_FOUND).
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
#define LoadCursor LoadCursorA
// Copies the bitmaps, which stay the caller's. Without a colour bitmap, the mask holds the AND
// mask above the XOR mask (twice the image height).
HICON CreateIconIndirect(PICONINFO info);
// Hands out new copies of the bitmaps, which the caller deletes. Icons report their centre as
// the hot spot.
BOOL GetIconInfo(HICON icon, PICONINFO info);
HICON CopyIcon(HICON icon);
#define CopyCursor(c) ((HCURSOR)CopyIcon((HICON)(c)))
BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
