// Image files as plain functions from bytes to pixels, and the pixel conversions the texture
// functions need. No device here, so that it can be fuzzed and tested on its own.
#pragma once

#include <cstddef>
#include <vector>

#include "d3d9.h"
#include "d3dx9tex.h"

namespace d3dx9 {

struct ImageLevel {
  UINT width = 0, height = 0;
  UINT pitch = 0;  // bytes per row, or per row of 4 x 4 blocks
  UINT rows = 0;   // rows, or rows of blocks
  std::vector<unsigned char> bits;
};

struct Image {
  D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
  D3DFORMAT format = D3DFMT_UNKNOWN;  // of `levels`; decoded files come as A8R8G8B8 or X8R8G8B8
  D3DRESOURCETYPE resourceType = D3DRTYPE_TEXTURE;
  UINT width = 0, height = 0;
  std::vector<ImageLevel> levels;     // the file's mip levels (one for all but DDS)
};

struct ImageLimits {
  UINT maxDimension = 16384;                 // no Direct3D 9 device takes more
  unsigned long long maxPixels = 1ull << 26;  // 8192 x 8192
};

// Header only: size, levels, format and file type, without decoding.
HRESULT ReadImageInfo(const void* data, size_t size, D3DXIMAGE_INFO* info, const ImageLimits& limits = {});
// D3D_OK, D3DXERR_INVALIDDATA for anything unreadable or beyond the limits, E_OUTOFMEMORY.
HRESULT DecodeImage(const void* data, size_t size, Image* out, const ImageLimits& limits = {});

// Pixel formats this layer reads and writes.
bool IsBlockFormat(D3DFORMAT f);
UINT FormatBits(D3DFORMAT f);  // bits per pixel, 0 for an unknown format
bool FormatHasAlpha(D3DFORMAT f);
// `pitch` and `rows` of one level of `f` at w x h.
void LevelLayout(D3DFORMAT f, UINT w, UINT h, UINT* pitch, UINT* rows);
// To 32-bit ARGB (one DWORD per pixel, rows of w); false for formats it cannot read.
bool UnpackToArgb(D3DFORMAT f, const unsigned char* src, UINT pitch, UINT w, UINT h, std::vector<DWORD>& out);
// From 32-bit ARGB; false for formats it cannot write.
bool PackFromArgb(D3DFORMAT f, const DWORD* src, UINT w, UINT h, unsigned char* dst, UINT pitch);
bool CanPack(D3DFORMAT f);

// Resamples ARGB pixels; D3DX_FILTER_NONE copies into the corner and leaves the rest
// transparent black, POINT takes the nearest pixel, the others average.
std::vector<DWORD> Resample(const std::vector<DWORD>& src, UINT sw, UINT sh, UINT dw, UINT dh, DWORD filter);
// The next smaller mip level by 2 x 2 box averaging.
std::vector<DWORD> BoxDown(const std::vector<DWORD>& src, UINT w, UINT h, UINT* nw, UINT* nh);

// File bytes of a 32-bit ARGB image in the given file format.
HRESULT EncodeImage(D3DXIMAGE_FILEFORMAT format, const std::vector<DWORD>& argb, UINT w, UINT h, bool alpha,
                    std::vector<unsigned char>& out);

}  // namespace d3dx9
