// Mesh building blocks for the media generator: a triangle list with per-vertex normals and
// texture coordinates, one material per face, written as a text .x file.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mediagen {

struct V3 {
  double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline V3 Normalize(V3 a) {
  double l = std::sqrt(Dot(a, a));
  return l > 0 ? a * (1.0 / l) : V3{0, 1, 0};
}

struct Material {
  std::string name;
  double r, g, b, a;
  double power;
  double sr, sg, sb;
  std::string texture;  // empty: none
};

struct Vertex {
  V3 p, n;
  double u = 0, v = 0;
};

struct Face {
  uint32_t a, b, c;
  int material;
};

// Triangles are stored clockwise as seen from outside (the left-handed front-face rule), so the
// outward normal is Cross(b - a, c - a).
class MeshBuilder {
 public:
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  std::vector<Material> materials;
  bool textured = false;

  uint32_t AddVertex(V3 p, V3 n, double u = 0, double v = 0) {
    vertices.push_back({p, n, u, v});
    return static_cast<uint32_t>(vertices.size() - 1);
  }

  // Adds a triangle, turning it so that its front faces `outward`.
  void AddTriangle(uint32_t a, uint32_t b, uint32_t c, V3 outward, int material) {
    V3 n = Cross(vertices[b].p - vertices[a].p, vertices[c].p - vertices[a].p);
    if (Dot(n, outward) < 0) std::swap(b, c);
    faces.push_back({a, b, c, material});
  }

  // A flat convex polygon (points in order around it) with one normal, as a fan.
  void AddPolygon(const std::vector<V3>& points, V3 normal, int material,
                  const std::vector<std::pair<double, double>>& uv = {}) {
    normal = Normalize(normal);
    uint32_t first = static_cast<uint32_t>(vertices.size());
    for (size_t i = 0; i < points.size(); ++i)
      AddVertex(points[i], normal, uv.empty() ? 0 : uv[i].first, uv.empty() ? 0 : uv[i].second);
    for (uint32_t i = 1; i + 1 < points.size(); ++i) AddTriangle(first, first + i, first + i + 1, normal, material);
  }

  // A smooth surface over a grid of rows x cols cells; with wrapCols the last column joins the
  // first. Normals are the area-weighted average of the faces around each vertex, after the faces
  // have been turned toward outward(cell centre).
  void AddSurface(int rows, int cols, bool wrapCols, const std::function<V3(int r, int c)>& position,
                  const std::function<int(int r, int c)>& material, const std::function<V3(V3 centre)>& outward,
                  const std::function<std::pair<double, double>(int r, int c)>& uv = {}) {
    int columns = wrapCols ? cols : cols + 1;
    uint32_t first = static_cast<uint32_t>(vertices.size());
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c < columns; ++c) {
        auto t = uv ? uv(r, c) : std::pair<double, double>{0, 0};
        AddVertex(position(r, c), V3{}, t.first, t.second);
      }
    auto index = [&](int r, int c) { return first + static_cast<uint32_t>(r * columns + (c % columns)); };
    size_t firstFace = faces.size();
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        uint32_t i00 = index(r, c), i01 = index(r, c + 1), i10 = index(r + 1, c), i11 = index(r + 1, c + 1);
        V3 centre = (vertices[i00].p + vertices[i01].p + vertices[i10].p + vertices[i11].p) * 0.25;
        V3 out = outward(centre);
        int m = material(r, c);
        AddTriangle(i00, i01, i11, out, m);
        AddTriangle(i00, i11, i10, out, m);
      }
    for (size_t f = firstFace; f < faces.size(); ++f) {
      const Face& face = faces[f];
      V3 n = Cross(vertices[face.b].p - vertices[face.a].p, vertices[face.c].p - vertices[face.a].p);
      for (uint32_t i : {face.a, face.b, face.c}) vertices[i].n = vertices[i].n + n;
    }
    for (uint32_t i = first; i < vertices.size(); ++i) vertices[i].n = Normalize(vertices[i].n);
  }

  // The mesh as a text .x file.
  std::string WriteX(const std::string& meshName) const;
};

// A 24-bit bottom-up BMP file of width x height pixels; pixel(x, y) gives 0xRRGGBB with y = 0 at
// the top of the picture.
std::string WriteBmp(int width, int height, const std::function<uint32_t(int x, int y)>& pixel);

MeshBuilder MakeBoard();
MeshBuilder MakeCar();
std::string BoardTexture(int which);  // 0 light squares, 1 dark squares, 2 frame
extern const char* const kBoardTextureNames[3];
extern const char* const kShadowEffect;

}  // namespace mediagen
