// Text .x and BMP writers. Output is byte-for-byte reproducible: fixed six-decimal numbers and
// no negative zeros.
#include <cstdio>

#include "geometry.h"

namespace mediagen {
namespace {

// Turns a finished mesh into .x text and a pixel callback into a bitmap, each built up in one
// string and returned whole, with no file access here. The mesh writer emits its arrays in stored
// order, because faces refer to vertices and materials by position. Its numbers go through one
// formatter, which keeps the text reproducible.
std::string Num(double v) {
  // Half a unit of the sixth decimal: -0.0000004 would otherwise print as -0.000000.
  if (std::fabs(v) < 5e-7) v = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

void Line(std::string& out, int indent, const std::string& text) {
  out.append(static_cast<size_t>(indent), ' ');
  out += text;
  out += '\n';
}

// Element separator of a .x array: ',' between elements, ';' after the last.
const char* Sep(size_t i, size_t n) { return i + 1 < n ? "," : ";"; }

}  // namespace

std::string MeshBuilder::WriteX(const std::string& meshName) const {
  // No comments in the file: the bare standard grammar, readable by any .x loader.
  std::string out = "xof 0303txt 0032\n\n";
  size_t nv = vertices.size(), nf = faces.size();
  Line(out, 0, "Mesh " + meshName + " {");
  Line(out, 1, std::to_string(nv) + ";");
  for (size_t i = 0; i < nv; ++i) {
    const V3& p = vertices[i].p;
    // The semicolon after z closes the vector and Sep then adds the array's own mark, so entries
    // end in ";," and the last in ";;".
    Line(out, 1, Num(p.x) + ";" + Num(p.y) + ";" + Num(p.z) + ";" + Sep(i, nv));
  }
  auto faceList = [&](int indent) {
    Line(out, indent, std::to_string(nf) + ";");
    for (size_t i = 0; i < nf; ++i)
      Line(out, indent,
           "3;" + std::to_string(faces[i].a) + "," + std::to_string(faces[i].b) + "," + std::to_string(faces[i].c) + ";" +
               Sep(i, nf));
  };
  faceList(1);
  out += "\n";
  Line(out, 1, "MeshNormals {");
  Line(out, 2, std::to_string(nv) + ";");
  for (size_t i = 0; i < nv; ++i) {
    const V3& n = vertices[i].n;
    Line(out, 2, Num(n.x) + ";" + Num(n.y) + ";" + Num(n.z) + ";" + Sep(i, nv));
  }
  // Each vertex carries exactly one normal, so the position indices serve for the normals too.
  faceList(2);
  Line(out, 1, "}");
  if (textured) {
    out += "\n";
    Line(out, 1, "MeshTextureCoords {");
    Line(out, 2, std::to_string(nv) + ";");
    for (size_t i = 0; i < nv; ++i)
      Line(out, 2, Num(vertices[i].u) + ";" + Num(vertices[i].v) + ";" + Sep(i, nv));
    Line(out, 1, "}");
  }
  out += "\n";
  Line(out, 1, "MeshMaterialList {");
  Line(out, 2, std::to_string(materials.size()) + ";");
  Line(out, 2, std::to_string(nf) + ";");
  // These numbers index the materials written below, whose order must therefore stay that of the
  // vector.
  for (size_t i = 0; i < nf; ++i) Line(out, 2, std::to_string(faces[i].material) + Sep(i, nf));
  for (const Material& m : materials) {
    out += "\n";
    Line(out, 2, "Material " + m.name + " {");
    Line(out, 3, Num(m.r) + ";" + Num(m.g) + ";" + Num(m.b) + ";" + Num(m.a) + ";;");
    Line(out, 3, Num(m.power) + ";");
    Line(out, 3, Num(m.sr) + ";" + Num(m.sg) + ";" + Num(m.sb) + ";;");
    // Emissive colour: black, so no material glows by itself.
    Line(out, 3, Num(0) + ";" + Num(0) + ";" + Num(0) + ";;");
    if (!m.texture.empty()) {
      Line(out, 3, "TextureFilename {");
      Line(out, 4, "\"" + m.texture + "\";");
      Line(out, 3, "}");
    }
    Line(out, 2, "}");
  }
  Line(out, 1, "}");
  Line(out, 0, "}");
  return out;
}

std::string WriteBmp(int width, int height, const std::function<uint32_t(int x, int y)>& pixel) {
  // Rows are padded to a multiple of four bytes: width 5 needs 15, and (15 + 3) & ~3 gives 16.
  int rowBytes = (width * 3 + 3) & ~3;
  uint32_t imageBytes = static_cast<uint32_t>(rowBytes * height);
  std::string out;
  // Low byte first, as BMP requires, whatever the host's byte order.
  auto u16 = [&](uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // BITMAPFILEHEADER
  out += "BM";
  u32(14 + 40 + imageBytes);
  u32(0);
  u32(14 + 40);
  // BITMAPINFOHEADER
  u32(40);
  u32(static_cast<uint32_t>(width));
  u32(static_cast<uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);  // BI_RGB
  u32(imageBytes);
  u32(2835);  // 72 dpi
  u32(2835);
  u32(0);
  u32(0);
  // A positive height in the header means bottom-up storage, so the picture's last row goes first.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      uint32_t c = pixel(x, y);
      // Stored as blue, green, red: 0xRRGGBB from its low byte up.
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>((c >> 8) & 0xFF);
      out += static_cast<char>((c >> 16) & 0xFF);
    }
    out.append(static_cast<size_t>(rowBytes - width * 3), '\0');
  }
  return out;
}

}  // namespace mediagen
