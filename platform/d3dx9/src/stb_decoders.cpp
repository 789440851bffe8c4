// The system's stb_image header, compiled here with two changes to how it is built, none to
// its code:
// - only the JPEG, PNG, BMP and TGA decoders: the others (GIF, PSD, PIC, HDR, PNM) read files
//   the loader does not take and only widen what hostile bytes can reach;
// - its blocks come zeroed. The JPEG decoder keeps its Huffman tables in a block it never
//   clears, so a scan that names a table no DHT segment defined indexes with whatever the heap
//   held there (reads far out of bounds); zeroed, such a table decodes every code as 0.
// The image reader also refuses the JPEGs whose tables overflow (image.cpp, JpegGuard).
#include "stb_decoders.h"

#include <cstdlib>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MALLOC(size) std::calloc(1, (size))
#define STBI_REALLOC(p, size) std::realloc((p), (size))
#define STBI_FREE(p) std::free(p)
#include <stb_image.h>

namespace d3dx9::stb {

bool Info(const unsigned char* data, int size, int* width, int* height, int* components) {
  return stbi_info_from_memory(data, size, width, height, components) != 0;
}

unsigned char* Load(const unsigned char* data, int size, int* width, int* height, int* components, int wanted) {
  return stbi_load_from_memory(data, size, width, height, components, wanted);
}

void Free(void* pixels) { stbi_image_free(pixels); }

}  // namespace d3dx9::stb
