// Every image decoder behind DecodeImage (DDS, PPM, and the stb-backed BMP, PNG, JPG, TGA...):
// any bytes give a code; an image it accepts has levels whose storage matches their layout.
#include <cstdint>
#include <cstdlib>

#include "d3dx9/src/image.h"

// Smaller limits than the texture loader's, so that the fuzzer spends its time on decoding
// paths, not on filling 256 MB images from a few RLE bytes (which the loader's limits allow).
const d3dx9::ImageLimits kLimits{4096, 1ull << 22};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  D3DXIMAGE_INFO info{};
  HRESULT infoResult = d3dx9::ReadImageInfo(data, size, &info, kLimits);
  d3dx9::Image image;
  HRESULT hr = d3dx9::DecodeImage(data, size, &image, kLimits);
  if (FAILED(hr)) return 0;
  // A file that decodes has a header that reads, with the same size.
  if (FAILED(infoResult) || info.Width != image.width || info.Height != image.height) std::abort();
  if (image.levels.empty()) std::abort();
  for (const d3dx9::ImageLevel& level : image.levels) {
    UINT pitch = 0, rows = 0;
    d3dx9::LevelLayout(image.format, level.width, level.height, &pitch, &rows);
    if (pitch != level.pitch || rows != level.rows) std::abort();
    if (level.bits.size() < size_t(level.pitch) * level.rows) std::abort();
  }
  // The texture loader unpacks the top level; it must read only what is there.
  const d3dx9::ImageLevel& top = image.levels[0];
  if (!d3dx9::IsBlockFormat(image.format)) {
    std::vector<DWORD> argb;
    d3dx9::UnpackToArgb(image.format, top.bits.data(), top.pitch, top.width, top.height, argb);
  }
  return 0;
}
