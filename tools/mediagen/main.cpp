// mediagen OUTPUT_DIR: writes the demonstration's media files into OUTPUT_DIR (normally media/).
#include <cstdio>
#include <fstream>

#include "media.h"

// Builds all the media in memory before the first file is opened, then writes each in binary mode
// so that no newline is translated. OUTPUT_DIR must already exist, since opening a stream creates
// no directory.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mediagen OUTPUT_DIR\n");
    return 2;
  }
  for (const mediagen::MediaFile& file : mediagen::GenerateMedia()) {
    std::string path = std::string(argv[1]) + "/" + file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "mediagen: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), file.bytes.size());
  }
  return 0;
}
