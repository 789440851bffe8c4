// Image files: BMP, PNG, JPG and TGA through stb_image; DDS and PPM read here.
#include "image.h"

#include "d3d9/ref/dxt.h"
#include "stb_decoders.h"

#include <stb_dxt.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace d3dx9 {

namespace {

// ---- DDS --------------------------------------------------------------------------------

constexpr DWORD DDSD_MIPMAPCOUNT = 0x20000;
constexpr DWORD DDPF_ALPHAPIXELS = 0x1;
constexpr DWORD DDPF_ALPHA = 0x2;
constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_RGB = 0x40;
constexpr DWORD DDPF_LUMINANCE = 0x20000;
constexpr DWORD DDSCAPS2_CUBEMAP = 0x200;
constexpr DWORD DDSCAPS2_VOLUME = 0x200000;

// Mirrors the 124 bytes that follow the four magic bytes on disk. Reading and writing both copy it
// whole, so fields must not be added, moved or resized.
struct DdsHeader {
  DWORD size, flags, height, width, pitchOrLinearSize, depth, mipMapCount;
  DWORD reserved1[11];
  struct {
    DWORD size, flags, fourCC, rgbBitCount, rMask, gMask, bMask, aMask;
  } pf;
  DWORD caps, caps2, caps3, caps4, reserved2;
};
static_assert(sizeof(DdsHeader) == 124);

// Turns the file's pixel format description into a D3DFORMAT. A four-character code wins over
// masks, then RGB, luminance and alpha-only are tried in turn; D3DFMT_UNKNOWN makes ReadDds refuse
// the file.
D3DFORMAT DdsFormat(const DdsHeader& h) {
  const auto& pf = h.pf;
  if (pf.flags & DDPF_FOURCC) {
    switch (pf.fourCC) {
      case MAKEFOURCC('D', 'X', 'T', '1'): return D3DFMT_DXT1;
      case MAKEFOURCC('D', 'X', 'T', '2'): return D3DFMT_DXT2;
      case MAKEFOURCC('D', 'X', 'T', '3'): return D3DFMT_DXT3;
      case MAKEFOURCC('D', 'X', 'T', '4'): return D3DFMT_DXT4;
      case MAKEFOURCC('D', 'X', 'T', '5'): return D3DFMT_DXT5;
      // Formats without masks are written as their D3DFORMAT number.
      case D3DFMT_R16F:
      case D3DFMT_G16R16F:
      case D3DFMT_A16B16G16R16F:
      case D3DFMT_R32F:
      case D3DFMT_G32R32F:
      case D3DFMT_A32B32G32R32F:
      case D3DFMT_A16B16G16R16:
        return D3DFORMAT(pf.fourCC);
      default: return D3DFMT_UNKNOWN;
    }
  }
  bool alpha = (pf.flags & DDPF_ALPHAPIXELS) != 0;
  if (pf.flags & DDPF_RGB) {
    struct Known {
      DWORD bits, r, g, b, a;
      D3DFORMAT withAlpha, without;
    };
    // The colour masks must match a row exactly. With 16 bits and masks 7C00, 3E0 and 1F, a file
    // that flags alpha with mask 8000 gives A1R5G5B5, and one without the flag gives X1R5G5B5.
    static const Known kKnown[] = {
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8},
        {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8},
        {24, 0xFF0000, 0xFF00, 0xFF, 0, D3DFMT_UNKNOWN, D3DFMT_R8G8B8},
        {16, 0xF800, 0x7E0, 0x1F, 0, D3DFMT_UNKNOWN, D3DFMT_R5G6B5},
        {16, 0x7C00, 0x3E0, 0x1F, 0x8000, D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5},
        {16, 0xF00, 0xF0, 0xF, 0xF000, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4},
    };
    for (const Known& k : kKnown) {
      if (pf.rgbBitCount != k.bits || pf.rMask != k.r || pf.gMask != k.g || pf.bMask != k.b) continue;
      // When alpha is flagged but the mask differs or the row has no alpha format, the search goes
      // on and ends in D3DFMT_UNKNOWN, rather than dropping the alpha silently.
      if (alpha && pf.aMask == k.a && k.withAlpha != D3DFMT_UNKNOWN) return k.withAlpha;
      if (!alpha) return k.without;
    }
    return D3DFMT_UNKNOWN;
  }
  if (pf.flags & DDPF_LUMINANCE) {
    if (pf.rgbBitCount == 8 && !alpha) return D3DFMT_L8;
    if (pf.rgbBitCount == 16 && alpha && pf.rMask == 0xFF && pf.aMask == 0xFF00) return D3DFMT_A8L8;
    if (pf.rgbBitCount == 16 && !alpha && pf.rMask == 0xFFFF) return D3DFMT_L16;
    return D3DFMT_UNKNOWN;
  }
  if ((pf.flags & DDPF_ALPHA) && pf.rgbBitCount == 8) return D3DFMT_A8;
  return D3DFMT_UNKNOWN;
}

// Counts the levels down to 1 x 1, halving each side with truncation and holding it at 1. 256 x 64
// has 9 levels; 5 x 3 goes to 2 x 1 and 1 x 1, so 3.
UINT FullChain(UINT w, UINT h) {
  UINT n = 1;
  while (w > 1 || h > 1) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    ++n;
  }
  return n;
}

// Checks the header, then walks the levels in file order, largest first. The walk runs for
// header-only reads too, so a plain texture cut short is refused even when only its information is
// wanted.
HRESULT ReadDds(const unsigned char* p, size_t n, Image* img, bool headerOnly, const ImageLimits& limits) {
  if (n < 4 + sizeof(DdsHeader)) return D3DXERR_INVALIDDATA;
  DdsHeader h;
  std::memcpy(&h, p + 4, sizeof(h));
  if (h.size != 124 || h.pf.size != 32) return D3DXERR_INVALIDDATA;
  // Checked before any storage is sized from these numbers. The product is taken in 64 bits
  // because two 32-bit sides could wrap.
  if (h.width == 0 || h.height == 0 || h.width > limits.maxDimension || h.height > limits.maxDimension ||
      (unsigned long long)h.width * h.height > limits.maxPixels)
    return D3DXERR_INVALIDDATA;
  D3DFORMAT f = DdsFormat(h);
  if (f == D3DFMT_UNKNOWN || FormatBits(f) == 0) return D3DXERR_INVALIDDATA;
  // The count holds only when its flag is set, and a count of zero still means the one top level.
  UINT levels = (h.flags & DDSD_MIPMAPCOUNT) && h.mipMapCount ? h.mipMapCount : 1;
  // Also bounds the resize below, since the count comes straight from the file.
  if (levels > FullChain(h.width, h.height)) return D3DXERR_INVALIDDATA;
  img->fileFormat = D3DXIFF_DDS;
  img->format = f;
  img->width = h.width;
  img->height = h.height;
  img->resourceType = (h.caps2 & DDSCAPS2_CUBEMAP)   ? D3DRTYPE_CUBETEXTURE
                      : (h.caps2 & DDSCAPS2_VOLUME) ? D3DRTYPE_VOLUMETEXTURE
                                                    : D3DRTYPE_TEXTURE;
  // Only plain textures are decoded; a cube or volume file gives its header and no pixels,
  // so decoding one fails rather than hand out levels without storage.
  if (img->resourceType != D3DRTYPE_TEXTURE && !headerOnly) return D3DXERR_INVALIDDATA;
  img->levels.resize(levels);
  size_t at = 4 + sizeof(DdsHeader);
  UINT w = h.width, hh = h.height;
  for (UINT i = 0; i < levels; ++i) {
    ImageLevel& l = img->levels[i];
    l.width = w;
    l.height = hh;
    LevelLayout(f, w, hh, &l.pitch, &l.rows);
    size_t bytes = size_t(l.pitch) * l.rows;
    if (img->resourceType == D3DRTYPE_TEXTURE) {
      // The offset never passes n, because each level is checked before it is added, so this
      // subtraction cannot wrap.
      if (n - at < bytes) return D3DXERR_INVALIDDATA;
      if (!headerOnly) l.bits.assign(p + at, p + at + bytes);
      at += bytes;
    }
    // Sides halve as in FullChain, but block formats still store whole blocks: the levels of an 8
    // x 8 DXT1 texture take 32, 8, 8 and 8 bytes.
    w = w > 1 ? w / 2 : 1;
    hh = hh > 1 ? hh / 2 : 1;
  }
  return D3D_OK;
}

// ---- PPM --------------------------------------------------------------------------------

// P6 (binary) and P3 (text) colour, P5 and P2 grey; samples up to 16 bits.
HRESULT ReadPpm(const unsigned char* p, size_t n, Image* img, bool headerOnly, const ImageLimits& limits) {
  if (n < 2 || p[0] != 'P' || (p[1] != '3' && p[1] != '6' && p[1] != '2' && p[1] != '5')) return D3DXERR_INVALIDDATA;
  bool binary = p[1] == '6' || p[1] == '5';
  int channels = (p[1] == '6' || p[1] == '3') ? 3 : 1;
  size_t i = 2;
  // Moves past white space and comments. A comment runs up to its newline, which the next turn of
  // the loop consumes as white space. Text samples are read through this as well.
  auto skipSpace = [&]() {
    while (i < n) {
      if (p[i] == '#') {
        while (i < n && p[i] != '\n') ++i;
      } else if (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n') {
        ++i;
      } else {
        break;
      }
    }
  };
  // Reads one decimal number, failing when no digit follows the white space. Stopping above 32
  // bits keeps the 64-bit accumulator from wrapping and lets w * h be multiplied below without
  // overflow.
  auto number = [&](unsigned long long& v) {
    skipSpace();
    if (i >= n || p[i] < '0' || p[i] > '9') return false;
    v = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      v = v * 10 + (p[i++] - '0');
      if (v > 0xFFFFFFFFull) return false;
    }
    return true;
  };
  unsigned long long w, h, maxval;
  if (!number(w) || !number(h) || !number(maxval)) return D3DXERR_INVALIDDATA;
  if (w == 0 || h == 0 || w > limits.maxDimension || h > limits.maxDimension || w * h > limits.maxPixels ||
      maxval == 0 || maxval > 65535)
    return D3DXERR_INVALIDDATA;
  img->fileFormat = D3DXIFF_PPM;
  img->format = D3DFMT_X8R8G8B8;
  img->width = UINT(w);
  img->height = UINT(h);
  img->levels.resize(1);
  ImageLevel& l = img->levels[0];
  l.width = UINT(w);
  l.height = UINT(h);
  l.pitch = UINT(w) * 4;
  l.rows = UINT(h);
  size_t samples = size_t(w * h) * channels;
  // Binary samples take one byte up to a maximum of 255 and two bytes above it.
  int sampleBytes = maxval > 255 ? 2 : 1;
  if (binary) {
    if (i >= n) return D3DXERR_INVALIDDATA;
    // skipSpace would be wrong here, since the first sample bytes may themselves have the value of
    // a space or '#'.
    ++i;  // exactly one whitespace byte ends the header
    // The whole raster is checked once, so the binary branch of the pixel loop can index without
    // testing the end. Text samples have no fixed length and are checked one at a time by
    // number().
    if (n - i < samples * sampleBytes) return D3DXERR_INVALIDDATA;
  }
  if (headerOnly) return D3D_OK;
  l.bits.resize(size_t(l.pitch) * l.rows);
  DWORD* out = reinterpret_cast<DWORD*>(l.bits.data());
  for (size_t px = 0; px < size_t(w * h); ++px) {
    unsigned c[3];
    for (int k = 0; k < channels; ++k) {
      unsigned long long v;
      if (binary) {
        // Two-byte samples are stored with the high byte first.
        v = sampleBytes == 2 ? (unsigned(p[i]) << 8) | p[i + 1] : p[i];
        i += sampleBytes;
      } else if (!number(v)) {
        return D3DXERR_INVALIDDATA;
      }
      // A sample above the declared maximum would scale past 255 and spill into the neighbouring
      // channel.
      if (v > maxval) v = maxval;
      // Scales to 0..255 with rounding to nearest: sample 20 of maximum 31 gives (5100 + 15) / 31
      // = 165, where plain division would give 164.
      c[k] = unsigned((v * 255 + maxval / 2) / maxval);
    }
    if (channels == 1) c[1] = c[2] = c[0];
    out[px] = 0xFF000000u | (c[0] << 16) | (c[1] << 8) | c[2];
  }
  return D3D_OK;
}

// ---- stb --------------------------------------------------------------------------------

D3DXIMAGE_FILEFORMAT SniffStb(const unsigned char* p, size_t n) {
  // ReadStb asks this only after stb has accepted the data, so it names the format and does not
  // validate it.
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') return D3DXIFF_BMP;
  if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return D3DXIFF_PNG;
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return D3DXIFF_JPG;
  return D3DXIFF_TGA;  // the one format without a signature
}

// stb_image (2.27, the system's header) writes past its Huffman tables when a JPEG table declares more
// than 256 codes, so such files never reach it. Its decoder reads a table wherever the bytes
// FF C4 stand (after FF fill bytes, in the entropy-coded data too), so every such place is
// checked as a table, except inside the APPn and comment segments before the frame header,
// which it skips by their length and where metadata (ICC profiles, EXIF) may hold those bytes.
// The reads follow stb's: bytes beyond the end read as 0. Tables at many places can overlap,
// so the bytes read in all are bounded: a file that needs more (no real one comes near) is
// refused as well.
class JpegGuard {
 public:
  // The allowance is 16 bytes read per file byte plus 4 MiB, so a 1 MiB file may cost 20 MiB of
  // table reads. It is signed so that overspending shows as a negative number.
  JpegGuard(const unsigned char* p, size_t n) : p_(p), n_(n), budget_(16 * (long long)n + (4 << 20)) {}

  // Works in two passes: a walk over the header segments collects the payloads to ignore, then a
  // scan of the whole file tests each FF C4 outside them. The scan moves on by one byte, not past
  // the table, so overlapping tables are tested too.
  bool Refuses() {
    if (Marker() != 0xD8) return false;  // no start of image: stb does not read it as a JPEG
    SkipHeaderSegments();
    size_t range = 0;  // the ranges are in file order and apart
    for (size_t i = 0; i + 1 < n_; ++i) {
      if (p_[i] != 0xFF || p_[i + 1] != 0xC4) continue;
      while (range < skipped_.size() && skipped_[range].second <= i + 1) ++range;
      // Ranges ending at or before the second marker byte were dropped just above, so a pair is
      // ignored only when both of its bytes lie inside a payload. One that straddles the end is
      // still tested.
      if (range < skipped_.size() && i >= skipped_[range].first) continue;
      at_ = i + 2;
      if (TableOverflows() || budget_ < 0) return true;
    }
    return false;
  }

 private:
  // Past the end this returns 0 and leaves the position alone. Callers may push the position
  // beyond the file, which the comparison also handles.
  unsigned Get8() { return at_ < n_ ? p_[at_++] : 0; }
  // Two statements fix the order of the reads; within one expression the compiler could fetch the
  // low byte first.
  unsigned Get16() {
    unsigned hi = Get8();
    return hi << 8 | Get8();
  }
  // Returns the marker code after any run of FF fill bytes, or 0xFF when the next byte does not
  // start a marker. The zero read past the end stops the run.
  unsigned Marker() {
    unsigned x = Get8();
    if (x != 0xFF) return 0xFF;  // none
    while (x == 0xFF) x = Get8();
    return x;
  }
  // One DHT segment, from its length on; true when a table has more than 256 codes.
  bool TableOverflows() {
    // The segment length counts its own two bytes. A length of 31 leaves 29, which one table with
    // 12 codes uses up exactly: one byte for class and number, 16 counts and 12 values.
    long left = long(Get16()) - 2;
    while (left > 0) {
      unsigned q = Get8();
      if ((q >> 4) > 1 || (q & 15) > 3) return false;  // stb refuses the segment here
      long codes = 0;
      // The 16 bytes give the number of codes of each length from 1 to 16 bits, so their sum can
      // reach 4080.
      for (int i = 0; i < 16; ++i) codes += long(Get8());
      if (codes > 256) return true;
      at_ += size_t(codes);
      // Each turn takes at least 17 off, so the loop ends even when the reads past the end yield
      // only zeros.
      left -= 17 + codes;
      budget_ -= 17 + codes;
    }
    return false;
  }
  // The segments before the frame header, as stb walks them, noting the APPn/COM payloads it
  // skips. Where stb would stop with an error the walk stops: nothing later is skipped.
  void SkipHeaderSegments() {
    unsigned m = Marker();
    // C0, C1 and C2 are the frame headers that end the walk. Every early return keeps the ranges
    // found so far, and whatever follows is scanned in full.
    while (m != 0xC0 && m != 0xC1 && m != 0xC2) {
      if (m == 0xDD) {
        // A restart interval segment has a fixed length of 4: the length itself and a two-byte
        // interval.
        if (Get16() != 4) return;
        Get16();
      } else if (m == 0xDB) {
        long left = long(Get16()) - 2;
        while (left > 0) {
          unsigned q = Get8();
          if ((q >> 4) > 1 || (q & 15) > 3) return;
          // A quantisation table has 64 entries of one or two bytes after its leading byte, hence
          // 64 or 128 here and 65 or 129 off the length. A segment of length 67 holds exactly one
          // 8-bit table.
          at_ += (q >> 4) ? 128 : 64;
          left -= (q >> 4) ? 129 : 65;
        }
        if (left != 0) return;
      } else if (m == 0xC4) {  // a table too large is found by the scan; here only its length
        long left = long(Get16()) - 2;
        while (left > 0) {
          unsigned q = Get8();
          if ((q >> 4) > 1 || (q & 15) > 3) return;
          long codes = 0;
          for (int i = 0; i < 16; ++i) codes += long(Get8());
          at_ += size_t(codes);
          left -= 17 + codes;
        }
        if (left != 0) return;
      } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
        unsigned length = Get16();
        if (length < 2) return;
        // The length includes its own two bytes, which are already read, so a segment of length 16
        // skips 14. Lengths below 2 were turned away above, as the subtraction would wrap.
        skipped_.emplace_back(at_, at_ + length - 2);
        at_ += length - 2;
      } else {
        return;  // no marker, or one stb does not know here
      }
      m = Marker();
      while (m == 0xFF) {  // padding between segments
        // Past the end Marker() reports 0xFF again and again, so without this test the loop would
        // never finish.
        if (at_ >= n_) return;
        m = Marker();
      }
    }
  }

  // Borrowed from the caller, who must keep the bytes alive while the guard is in use.
  const unsigned char* p_;
  size_t n_;
  size_t at_ = 0;
  long long budget_;
  std::vector<std::pair<size_t, size_t>> skipped_;  // [first, second): payload bytes
};

// Decodes through stb in a fixed order: guard, header, size limits, pixels. The guard has to come
// before the first stb call, and a header-only read stops before the pixels are decoded.
HRESULT ReadStb(const unsigned char* p, size_t n, Image* img, bool headerOnly, const ImageLimits& limits) {
  // stb takes the length as an int, so a larger size would turn negative in the casts below.
  if (n > 0x7FFFFFFF) return D3DXERR_INVALIDDATA;
  if (JpegGuard(p, n).Refuses()) return D3DXERR_INVALIDDATA;
  int w = 0, h = 0, comp = 0;
  // The header first, so that an absurd size is refused before anything is allocated.
  if (!stb::Info(p, int(n), &w, &h, &comp)) return D3DXERR_INVALIDDATA;
  if (w <= 0 || h <= 0 || UINT(w) > limits.maxDimension || UINT(h) > limits.maxDimension ||
      (unsigned long long)w * h > limits.maxPixels)
    return D3DXERR_INVALIDDATA;
  img->fileFormat = SniffStb(p, n);
  // Two components are grey with alpha and four are colour with alpha; one and three have none.
  bool alpha = comp == 2 || comp == 4;
  img->format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  img->width = UINT(w);
  img->height = UINT(h);
  img->levels.resize(1);
  ImageLevel& l = img->levels[0];
  l.width = UINT(w);
  l.height = UINT(h);
  l.pitch = UINT(w) * 4;
  l.rows = UINT(h);
  if (headerOnly) return D3D_OK;
  int dw = 0, dh = 0, dc = 0;
  // Asks for four channels whatever the file has, so grey arrives with three equal colour bytes
  // and the loop below needs one layout. The buffer is stb's and each way out from here must free
  // it.
  unsigned char* rgba = stb::Load(p, int(n), &dw, &dh, &dc, 4);
  if (!rgba) return D3DXERR_INVALIDDATA;
  // The limits were checked against the first size, and the storage and loop use it too, so the
  // decoded size has to agree.
  if (dw != w || dh != h) {
    stb::Free(rgba);
    return D3DXERR_INVALIDDATA;
  }
  // Caught here as well as in Read, because the outer handler has no access to the stb buffer and
  // could not free it.
  try {
    l.bits.resize(size_t(w) * h * 4);
  } catch (const std::bad_alloc&) {
    stb::Free(rgba);
    return E_OUTOFMEMORY;
  }
  DWORD* out = reinterpret_cast<DWORD*>(l.bits.data());
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const unsigned char* s = rgba + i * 4;
    DWORD a = alpha ? s[3] : 0xFF;
    // stb gives bytes in the order R, G, B, A; the pixel wants alpha on top. Bytes 10 20 30 FF
    // (hex) become 0xFF102030.
    out[i] = (a << 24) | (DWORD(s[0]) << 16) | (DWORD(s[1]) << 8) | s[2];
  }
  stb::Free(rgba);
  return D3D_OK;
}

// The shared entry of ReadImageInfo and DecodeImage. The reader is chosen by the leading bytes,
// never by a file name, and stb comes last because TGA has no signature to test for.
HRESULT Read(const void* data, size_t size, Image* img, bool headerOnly, const ImageLimits& limits) {
  if (!img) return D3DERR_INVALIDCALL;
  *img = Image();
  if (!data || size == 0) return D3DXERR_INVALIDDATA;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  HRESULT hr;
  // Sizes come from the file, so a failed allocation is an expected result and is turned into an
  // HRESULT for the callers.
  try {
    if (size >= 4 && std::memcmp(p, "DDS ", 4) == 0) {
      hr = ReadDds(p, size, img, headerOnly, limits);
    } else if (size >= 2 && p[0] == 'P' && (p[1] == '2' || p[1] == '3' || p[1] == '5' || p[1] == '6')) {
      hr = ReadPpm(p, size, img, headerOnly, limits);
    } else {
      hr = ReadStb(p, size, img, headerOnly, limits);
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // The readers fill the image as they go, so a failure part of the way would otherwise leave a
  // size or levels without pixels.
  if (FAILED(hr)) *img = Image();
  return hr;
}

// ---- DXT --------------------------------------------------------------------------------

DWORD Expand565(WORD c) {
  // Widens 5 and 6 bits to 8 with rounding to nearest: red 16 gives (4080 + 15) / 31 = 132, and
  // the full values 31 and 63 both give 255.
  DWORD r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | ((b * 255 + 15) / 31);
}

// D3DX's arithmetic for DXT blocks: 8-bit channels, blends that truncate.
struct ByteDxt {
  using Color = DWORD;  // X8R8G8B8 with X = 0
  using Alpha = DWORD;
  static Color Endpoint(WORD c) { return Expand565(c); }
  // Blends each channel on its own so that no carry crosses into the next. The division truncates:
  // channels 10 and 0 with weights 2 and 1 over 3 give 20 / 3 = 6.
  static Color Blend(Color c0, Color c1, int w0, int w1, int divisor) {
    DWORD out = 0;
    for (int s = 0; s < 24; s += 8) {
      DWORD ca = (c0 >> s) & 0xFF, cb = (c1 >> s) & 0xFF;
      out |= ((ca * w0 + cb * w1) / divisor) << s;
    }
    return out;
  }
  // Multiplying by 17 repeats the four bits, so 0 stays 0 and 15 becomes 255.
  static Alpha Alpha4(UINT v) { return v * 17; }
  static Alpha Alpha8(UINT v) { return v; }
  // Truncates like Blend: 255 and 0 with weights 6 and 1 over 7 give 1530 / 7 = 218.
  static Alpha BlendAlpha(Alpha a0, Alpha a1, int w0, int w1, int divisor) { return (w0 * a0 + w1 * a1) / divisor; }
  static Alpha Transparent() { return 0; }
  static Alpha Opaque() { return 255; }
};

// One 4 x 4 block into 16 ARGB pixels, each palette computed once.
void DecodeBlock(D3DFORMAT f, const unsigned char* bytes, DWORD out[16]) {
  using namespace d3d9::ref;
  const DxtBlock block = ReadDxtBlock(f, bytes);
  const DWORD c0 = ByteDxt::Endpoint(block.color0), c1 = ByteDxt::Endpoint(block.color1);
  DWORD palette[4];
  for (UINT k = 0; k < 4; ++k)
    palette[k] = DxtColor<ByteDxt>(block, k, c0, c1) | DxtColorAlpha<ByteDxt>(block, k) << 24;
  // The palette entries already carry an alpha from the colour block. For formats with an alpha
  // block of their own, the branches below replace that byte and keep the colour.
  for (UINT i = 0; i < 16; ++i) out[i] = palette[block.ColorIndex(i)];
  if (block.alpha == DxtAlpha::kExplicit) {
    for (UINT i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFF) | ByteDxt::Alpha4(block.ExplicitAlpha(i)) << 24;
  } else if (block.alpha == DxtAlpha::kInterpolated) {
    // Eight alphas are worked out once, and each pixel then picks one by its index.
    DWORD alphas[8];
    for (UINT k = 0; k < 8; ++k) alphas[k] = DxtInterpolatedAlpha<ByteDxt>(block, k, block.alpha0, block.alpha1);
    for (UINT i = 0; i < 16; ++i) out[i] = (out[i] & 0xFFFFFF) | alphas[block.AlphaIndex(i)] << 24;
  }
}

}  // namespace

// Runs the same reader as DecodeImage with headerOnly set, so both apply the same limits. The
// caller's structure is written only on success.
HRESULT ReadImageInfo(const void* data, size_t size, D3DXIMAGE_INFO* info, const ImageLimits& limits) {
  if (!info) return D3DERR_INVALIDCALL;
  Image img;
  HRESULT hr = Read(data, size, &img, true, limits);
  if (FAILED(hr)) return hr;
  info->Width = img.width;
  info->Height = img.height;
  info->Depth = 1;
  // The readers size the level list even when they store no pixels, which is what makes this count
  // available here.
  info->MipLevels = UINT(img.levels.size());
  info->Format = img.format;
  info->ResourceType = img.resourceType;
  info->ImageFileFormat = img.fileFormat;
  return D3D_OK;
}

// A null `out` gives D3DERR_INVALIDCALL; after any other failure the image is reset to empty.
HRESULT DecodeImage(const void* data, size_t size, Image* out, const ImageLimits& limits) {
  return Read(data, size, out, false, limits);
}

bool IsBlockFormat(D3DFORMAT f) { return d3d9::ref::IsDxtFormat(f); }

// Bits per pixel, averaged over the block for DXT: a DXT1 block has 8 bytes for 16 pixels, so 4.
// Zero marks a format with no known layout, which ReadDds refuses. LevelLayout needs a nonzero
// answer for formats that are not blocks.
UINT FormatBits(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_DXT1: return 4;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_A8:
    case D3DFMT_L8: return 8;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_L16:
    case D3DFMT_R16F: return 16;
    case D3DFMT_R8G8B8: return 24;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_G16R16F:
    case D3DFMT_R32F: return 32;
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_G32R32F: return 64;
    case D3DFMT_A32B32G32R32F: return 128;
    default: return 0;
  }
}

// DXT1 counts as having alpha because its blocks can hold a transparent palette entry.
bool FormatHasAlpha(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_A8:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_A32B32G32R32F: return true;
    default: return false;
  }
}

// Gives the bytes per row and the number of rows, with no padding. For block formats a row is a
// row of blocks and partial blocks round up: 5 x 5 DXT1 has pitch 16 and 2 rows, while 5 pixels of
// R8G8B8 have pitch 15.
void LevelLayout(D3DFORMAT f, UINT w, UINT h, UINT* pitch, UINT* rows) {
  if (IsBlockFormat(f)) {
    *pitch = ((w + 3) / 4) * (f == D3DFMT_DXT1 ? 8 : 16);
    *rows = (h + 3) / 4;
  } else {
    *pitch = w * (FormatBits(f) / 8);
    *rows = h;
  }
}

// Converts a level to tightly packed A8R8G8B8, missing alpha becoming 255. `src` must hold the
// rows that LevelLayout describes at the given pitch. False means a format with no case below,
// such as the float ones.
bool UnpackToArgb(D3DFORMAT f, const unsigned char* src, UINT pitch, UINT w, UINT h, std::vector<DWORD>& out) {
  out.assign(size_t(w) * h, 0);
  if (IsBlockFormat(f)) {
    UINT bytes = f == D3DFMT_DXT1 ? 8 : 16;
    for (UINT by = 0; by < (h + 3) / 4; ++by)
      for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
        // A block always decodes to 16 pixels, and those beyond the image are dropped: at width 5
        // the second block supplies only column 4.
        DWORD px[16];
        DecodeBlock(f, src + size_t(by) * pitch + size_t(bx) * bytes, px);
        for (UINT y = 0; y < 4; ++y)
          for (UINT x = 0; x < 4; ++x)
            if (bx * 4 + x < w && by * 4 + y < h) out[size_t(by * 4 + y) * w + bx * 4 + x] = px[y * 4 + x];
      }
    return true;
  }
  auto scale = [](DWORD v, int bits) { return bits == 0 ? 0xFFu : (v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1); };
  for (UINT y = 0; y < h; ++y) {
    const unsigned char* row = src + size_t(y) * pitch;
    DWORD* o = out.data() + size_t(y) * w;
    for (UINT x = 0; x < w; ++x) {
      DWORD v = 0;
      switch (f) {
        // The copies go through memcpy because a row may start at an address not aligned for a
        // DWORD or WORD.
        case D3DFMT_A8R8G8B8: std::memcpy(&v, row + x * 4, 4); break;
        case D3DFMT_X8R8G8B8: std::memcpy(&v, row + x * 4, 4); v |= 0xFF000000u; break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8: {
          std::memcpy(&v, row + x * 4, 4);
          // Swaps red and blue and leaves alpha and green in place: 0x80112233 becomes 0x80332211.
          v = (v & 0xFF00FF00u) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
          if (f == D3DFMT_X8B8G8R8) v |= 0xFF000000u;
          break;
        }
        case D3DFMT_R8G8B8:
          // The three bytes lie in memory as blue, green, red.
          v = 0xFF000000u | (DWORD(row[x * 3 + 2]) << 16) | (DWORD(row[x * 3 + 1]) << 8) | row[x * 3];
          break;
        case D3DFMT_R5G6B5: {
          WORD c;
          std::memcpy(&c, row + x * 2, 2);
          v = 0xFF000000u | Expand565(c);
          break;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
          WORD c;
          std::memcpy(&c, row + x * 2, 2);
          // One bit of alpha can only mean 0 or 255, and the X format ignores the bit.
          DWORD a = (f == D3DFMT_X1R5G5B5 || (c & 0x8000)) ? 0xFF : 0;
          v = (a << 24) | (scale((c >> 10) & 31, 5) << 16) | (scale((c >> 5) & 31, 5) << 8) | scale(c & 31, 5);
          break;
        }
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4: {
          WORD c;
          std::memcpy(&c, row + x * 2, 2);
          DWORD a = f == D3DFMT_X4R4G4B4 ? 0xFF : ((c >> 12) & 15) * 17;
          v = (a << 24) | ((((c >> 8) & 15) * 17) << 16) | ((((c >> 4) & 15) * 17) << 8) | ((c & 15) * 17);
          break;
        }
        // The multiplication copies the grey into all three channels: 0x40 becomes 0x404040.
        case D3DFMT_L8: v = 0xFF000000u | row[x] * 0x010101u; break;
        // An alpha-only format has no colour, so the pixel is black with the stored alpha.
        case D3DFMT_A8: v = DWORD(row[x]) << 24; break;
        case D3DFMT_A8L8: v = (DWORD(row[x * 2 + 1]) << 24) | row[x * 2] * 0x010101u; break;
        // Keeps only the high byte, which is the second in memory, so 0x12F0 becomes grey 0x12.
        case D3DFMT_L16: v = 0xFF000000u | row[x * 2 + 1] * 0x010101u; break;
        default: return false;
      }
      o[x] = v;
    }
  }
  return true;
}

// The formats PackFromArgb can write. It must stay in step with the switch there: L16 and the
// 16-bit and float formats can be read from a DDS file but are absent from both.
bool CanPack(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_L8:
    case D3DFMT_A8:
    case D3DFMT_A8L8: return true;
    default: return false;
  }
}

namespace {

// 4 x 4 blocks through stb_dxt; edge blocks repeat the last row and column.
void PackBlocks(D3DFORMAT f, const DWORD* src, UINT w, UINT h, unsigned char* dst, UINT pitch) {
  // DXT2 and DXT4 hold colours already multiplied by alpha, so that is done before compression:
  // red 200 at alpha 128 is stored as 100.
  bool premultiply = f == D3DFMT_DXT2 || f == D3DFMT_DXT4;
  UINT bytes = f == D3DFMT_DXT1 ? 8 : 16;
  for (UINT by = 0; by < (h + 3) / 4; ++by)
    for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
      unsigned char rgba[64];
      for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) {
          // The clamped coordinates keep the reads inside the image: at width 5 the second block
          // uses column 4 four times. The copies add no new colours for the compressor to fit.
          DWORD c = src[size_t(std::min(by * 4 + y, h - 1)) * w + std::min(bx * 4 + x, w - 1)];
          DWORD a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
          if (premultiply) {
            r = (r * a + 127) / 255;
            g = (g * a + 127) / 255;
            b = (b * a + 127) / 255;
          }
          unsigned char* p = rgba + (y * 4 + x) * 4;
          p[0] = BYTE(r);
          p[1] = BYTE(g);
          p[2] = BYTE(b);
          p[3] = BYTE(a);
        }
      unsigned char* out = dst + size_t(by) * pitch + size_t(bx) * bytes;
      if (f == D3DFMT_DXT1) {
        stb_compress_dxt_block(out, rgba, 0, STB_DXT_HIGHQUAL);
      } else if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3) {
        // Explicit 4-bit alpha, then the colour block.
        std::memset(out, 0, 8);
        // Two pixels share a byte, the even one in the low half. Pixel 3 with alpha 128 rounds to
        // 8 and sets 0x80 in byte 1. The bits are ORed in, hence the clearing before the loop.
        for (int i = 0; i < 16; ++i) out[i / 2] |= BYTE(((rgba[i * 4 + 3] * 15 + 127) / 255) << ((i & 1) * 4));
        stb_compress_dxt_block(out + 8, rgba, 0, STB_DXT_HIGHQUAL);
      } else {
        // With the alpha argument set, stb writes all 16 bytes: interpolated alpha first, then
        // colour. With 0, as above, it writes only the 8 colour bytes.
        stb_compress_dxt_block(out, rgba, 1, STB_DXT_HIGHQUAL);
      }
    }
}

}  // namespace

// The reverse of UnpackToArgb. `dst` must have room for the rows LevelLayout gives at this pitch,
// and an unsupported format is refused before anything is written.
bool PackFromArgb(D3DFORMAT f, const DWORD* src, UINT w, UINT h, unsigned char* dst, UINT pitch) {
  if (!CanPack(f)) return false;
  if (IsBlockFormat(f)) {
    PackBlocks(f, src, w, h, dst, pitch);
    return true;
  }
  // Narrows 8 bits with rounding to nearest, so a value widened on reading returns to itself:
  // 5-bit 16 was read as 132, and (4092 + 127) / 255 is 16 again.
  auto q = [](DWORD v, int bits) { return (v * ((1u << bits) - 1) + 127) / 255; };
  for (UINT y = 0; y < h; ++y) {
    unsigned char* row = dst + size_t(y) * pitch;
    const DWORD* s = src + size_t(y) * w;
    for (UINT x = 0; x < w; ++x) {
      DWORD c = s[x], a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      // The weights add up to 256, so the shift by 8 divides them out and white stays 255. The 128
      // rounds to nearest.
      DWORD lum = (r * 77 + g * 150 + b * 29 + 128) >> 8;
      WORD w16;
      switch (f) {
        case D3DFMT_A8R8G8B8: std::memcpy(row + x * 4, &c, 4); break;
        case D3DFMT_X8R8G8B8: c |= 0xFF000000u; std::memcpy(row + x * 4, &c, 4); break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8: {
          // Red moves to the low byte and blue to bits 16 to 23, the same swap as on reading.
          DWORD v = (c & 0xFF00FF00u) | (r) | (b << 16);
          if (f == D3DFMT_X8B8G8R8) v |= 0xFF000000u;
          std::memcpy(row + x * 4, &v, 4);
          break;
        }
        case D3DFMT_R8G8B8: row[x * 3] = BYTE(b); row[x * 3 + 1] = BYTE(g); row[x * 3 + 2] = BYTE(r); break;
        case D3DFMT_R5G6B5:
          w16 = WORD((q(r, 5) << 11) | (q(g, 6) << 5) | q(b, 5));
          std::memcpy(row + x * 2, &w16, 2);
          break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
          // The single alpha bit is set from 128 upwards; the X format always has it set.
          w16 = WORD(((f == D3DFMT_X1R5G5B5 || a >= 128) ? 0x8000 : 0) | (q(r, 5) << 10) | (q(g, 5) << 5) | q(b, 5));
          std::memcpy(row + x * 2, &w16, 2);
          break;
        case D3DFMT_A4R4G4B4:
        case D3DFMT_X4R4G4B4:
          w16 = WORD(((f == D3DFMT_X4R4G4B4 ? 15 : q(a, 4)) << 12) | (q(r, 4) << 8) | (q(g, 4) << 4) | q(b, 4));
          std::memcpy(row + x * 2, &w16, 2);
          break;
        case D3DFMT_L8: row[x] = BYTE(lum); break;
        case D3DFMT_A8: row[x] = BYTE(a); break;
        case D3DFMT_A8L8: row[x * 2] = BYTE(lum); row[x * 2 + 1] = BYTE(a); break;
        default: return false;
      }
    }
  }
  return true;
}

// Only the low byte of the filter picks the method, and the flags above it have no effect here.
// NONE copies, POINT takes one pixel, and any other kind averages an area. Both sizes must be
// nonzero and `src` must hold sw * sh pixels.
std::vector<DWORD> Resample(const std::vector<DWORD>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter) {
  std::vector<DWORD> out(size_t(dw) * dh, 0);
  DWORD kind = filter & 0xFF;
  if (kind == D3DX_FILTER_NONE) {
    // Copies the top left part that both sizes share; the rest of a larger target stays
    // transparent black.
    for (UINT y = 0; y < std::min(sh, dh); ++y)
      std::copy_n(src.begin() + size_t(y) * sw, std::min(sw, dw), out.begin() + size_t(y) * dw);
    return out;
  }
  for (UINT y = 0; y < dh; ++y) {
    for (UINT x = 0; x < dw; ++x) {
      if (kind == D3DX_FILTER_POINT) {
        // Samples at the centre of the target pixel, so 4 pixels to 2 takes columns 1 and 3. The
        // centre lies below dw, which keeps the index below sw.
        out[size_t(y) * dw + x] = src[size_t(UINT((y + 0.5) * sh / dh)) * sw + UINT((x + 0.5) * sw / dw)];
        continue;
      }
      // Average the source area under the destination pixel (at least the nearest pixel).
      double x0 = double(x) * sw / dw, x1 = double(x + 1) * sw / dw;
      double y0 = double(y) * sh / dh, y1 = double(y + 1) * sh / dh;
      // Rounds the end up to take in a pixel touched in part, while a whole number stays as it is.
      // From 5 to 2 the ranges are 0..3 and 2..5, so column 2 counts fully in both. When
      // enlarging, the minimum of one pixel keeps the range from being empty.
      UINT ix0 = UINT(x0), ix1 = std::max(ix0 + 1, std::min(sw, UINT(x1 + 0.999999)));
      UINT iy0 = UINT(y0), iy1 = std::max(iy0 + 1, std::min(sh, UINT(y1 + 0.999999)));
      unsigned long long sum[4] = {0, 0, 0, 0}, n = 0;
      for (UINT sy = iy0; sy < iy1; ++sy)
        for (UINT sx = ix0; sx < ix1; ++sx) {
          DWORD c = src[size_t(sy) * sw + sx];
          for (int k = 0; k < 4; ++k) sum[k] += (c >> (8 * k)) & 0xFF;
          ++n;
        }
      DWORD c = 0;
      // Each channel, alpha included, is averaged alone and rounded to nearest: 0, 0, 255 and 255
      // give (510 + 2) / 4 = 128. The count is at least 1, so the division is defined.
      for (int k = 0; k < 4; ++k) c |= DWORD((sum[k] + n / 2) / n) << (8 * k);
      out[size_t(y) * dw + x] = c;
    }
  }
  return out;
}

// Makes the next mip level. The sides halve by the same rule as FullChain, so repeated calls reach
// 1 x 1 in the number of levels it counts; at 1 x 1 the size no longer changes.
std::vector<DWORD> BoxDown(const std::vector<DWORD>& src, UINT w, UINT h, UINT* nw, UINT* nh) {
  *nw = w > 1 ? w / 2 : 1;
  *nh = h > 1 ? h / 2 : 1;
  return Resample(src, w, h, *nw, *nh, D3DX_FILTER_BOX);
}

// Writes one level of A8R8G8B8 pixels as a file in memory, replacing what `out` held. DDS and PPM
// are built here and the others go through stb's writers.
HRESULT EncodeImage(D3DXIMAGE_FILEFORMAT format, const std::vector<DWORD>& argb, UINT w, UINT h, bool alpha,
                    std::vector<unsigned char>& out) {
  out.clear();
  if (w == 0 || h == 0 || argb.size() < size_t(w) * h) return D3DERR_INVALIDCALL;
  if (format == D3DXIFF_DDS) {
    // Starts zeroed, so caps2 marks neither a cube nor a volume and no mipmap count is flagged:
    // ReadDds takes the result as a plain texture with one level.
    DdsHeader hd{};
    hd.size = 124;
    hd.flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x8;  // caps, height, width, pixel format, pitch
    hd.height = h;
    hd.width = w;
    hd.pitchOrLinearSize = w * 4;
    hd.pf.size = 32;
    hd.pf.flags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
    hd.pf.rgbBitCount = 32;
    // These masks match the first row of DdsFormat's table, so the file reads back as A8R8G8B8 or
    // X8R8G8B8.
    hd.pf.rMask = 0xFF0000;
    hd.pf.gMask = 0xFF00;
    hd.pf.bMask = 0xFF;
    hd.pf.aMask = alpha ? 0xFF000000u : 0;
    hd.caps = 0x1000;  // texture
    // One insert of magic and header: GCC 12 at -O3 warns falsely on a 4-byte insert before it.
    unsigned char magicAndHeader[4 + sizeof(hd)] = {'D', 'D', 'S', ' '};
    std::memcpy(magicAndHeader + 4, &hd, sizeof(hd));
    out.insert(out.end(), magicAndHeader, magicAndHeader + sizeof(magicAndHeader));
    // The pixels are copied as they lie in memory, which is the layout the masks describe, with no
    // row padding.
    const unsigned char* px = reinterpret_cast<const unsigned char*>(argb.data());
    out.insert(out.end(), px, px + size_t(w) * h * 4);
    return D3D_OK;
  }
  if (format == D3DXIFF_PPM) {
    char header[64];
    // The longest header is 29 characters, with two ten-digit sizes, so the buffer cannot cut it
    // short. PPM has no alpha, and the loop below drops it.
    int n = std::snprintf(header, sizeof(header), "P6\n%u %u\n255\n", w, h);
    out.assign(header, header + n);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      DWORD c = argb[i];
      out.push_back(BYTE(c >> 16));
      out.push_back(BYTE(c >> 8));
      out.push_back(BYTE(c));
    }
    return D3D_OK;
  }
  // stb's writers take R, G, B bytes with an optional A, so each pixel is taken apart and alpha is
  // left out when it is not wanted.
  int comp = alpha ? 4 : 3;
  std::vector<unsigned char> rgba(size_t(w) * h * comp);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    DWORD c = argb[i];
    rgba[i * comp] = BYTE(c >> 16);
    rgba[i * comp + 1] = BYTE(c >> 8);
    rgba[i * comp + 2] = BYTE(c);
    if (alpha) rgba[i * comp + 3] = BYTE(c >> 24);
  }
  // stb may hand over the file in many pieces, so each call appends to the vector passed as the
  // context.
  auto sink = [](void* context, void* data, int size) {
    auto* v = static_cast<std::vector<unsigned char>*>(context);
    v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  };
  int ok = 0;
  switch (format) {
    case D3DXIFF_BMP:
    case D3DXIFF_DIB: ok = stbi_write_bmp_to_func(sink, &out, int(w), int(h), comp, rgba.data()); break;
    // PNG alone takes a row stride, here the tightly packed width in bytes.
    case D3DXIFF_PNG: ok = stbi_write_png_to_func(sink, &out, int(w), int(h), comp, rgba.data(), int(w) * comp); break;
    case D3DXIFF_TGA: ok = stbi_write_tga_to_func(sink, &out, int(w), int(h), comp, rgba.data()); break;
    // 90 is the quality on stb's scale of 1 to 100. The JPEG writer ignores an alpha channel.
    case D3DXIFF_JPG: ok = stbi_write_jpg_to_func(sink, &out, int(w), int(h), comp, rgba.data(), 90); break;
    // Formats without a writer, such as HDR and PFM, end here with `out` still empty.
    default: return D3DERR_INVALIDCALL;
  }
  return ok ? D3D_OK : E_FAIL;
}

}  // namespace d3dx9
