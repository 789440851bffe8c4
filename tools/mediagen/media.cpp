// Everything the generator produces, by file name.
#include "media.h"

#include "geometry.h"

namespace mediagen {

std::vector<MediaFile> GenerateMedia() {
  std::vector<MediaFile> files;
  files.push_back({"car.x", MakeCar().WriteX("Car")});
  files.push_back({"chess.x", MakeBoard().WriteX("Board")});
  for (int i = 0; i < 3; ++i) files.push_back({kBoardTextureNames[i], BoardTexture(i)});
  files.push_back({"shadowmap.fx", kShadowEffect});
  return files;
}

}  // namespace mediagen
