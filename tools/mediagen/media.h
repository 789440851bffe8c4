// The media generator's output: car.x, chess.x, the board's textures and shadowmap.fx.
#pragma once

#include <string>
#include <vector>

namespace mediagen {

struct MediaFile {
  std::string name;
  std::string bytes;
};

// Deterministic: the same bytes on every run.
std::vector<MediaFile> GenerateMedia();

}  // namespace mediagen
