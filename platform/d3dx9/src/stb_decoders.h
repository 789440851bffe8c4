// stb_image's decoders for the formats the texture loader documents (JPEG, PNG, BMP, TGA),
// built here rather than taken from the system's library; see stb_decoders.cpp.
#pragma once

namespace d3dx9::stb {

// As stbi_info_from_memory, stbi_load_from_memory and stbi_image_free.
bool Info(const unsigned char* data, int size, int* width, int* height, int* components);
unsigned char* Load(const unsigned char* data, int size, int* width, int* height, int* components, int wanted);
void Free(void* pixels);

}  // namespace d3dx9::stb
