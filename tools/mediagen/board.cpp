// The chess board: 8 x 8 squares in two materials and a wooden frame, top face at y = 0, within
// |x|, |z| <= 2 so that the car's circle of radius 1 and its shadow stay on it.
#include <algorithm>

#include "geometry.h"

namespace mediagen {

const char* const kBoardTextureNames[3] = {"board_light.bmp", "board_dark.bmp", "board_frame.bmp"};

namespace {

constexpr double kSquare = 0.45;              // 8 squares: 3.6 across
constexpr double kInner = 4 * kSquare;        // half-size of the playing area
constexpr double kOuter = 2.0;                // half-size including the frame
constexpr double kBottom = -0.2;              // the board's thickness below its top at y = 0
enum { LIGHT = 0, DARK = 1, FRAME = 2 };

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return h;
}

// Tiling value noise over a period of `cells` cells; result in [0, 1).
double Noise(double x, double y, int cells, uint32_t seed) {
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  double fx = x - xi, fy = y - yi;
  auto corner = [&](int cx, int cy) {
    uint32_t wx = static_cast<uint32_t>(((cx % cells) + cells) % cells);
    uint32_t wy = static_cast<uint32_t>(((cy % cells) + cells) % cells);
    return (Hash(wx, wy, seed) >> 8) / 16777216.0;
  };
  double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  double top = corner(xi, yi) + (corner(xi + 1, yi) - corner(xi, yi)) * sx;
  double bottom = corner(xi, yi + 1) + (corner(xi + 1, yi + 1) - corner(xi, yi + 1)) * sx;
  return top + (bottom - top) * sy;
}

double Fbm(double x, double y, uint32_t seed) {
  double sum = 0, amplitude = 0.5;
  int cells = 4;
  for (int octave = 0; octave < 4; ++octave) {
    sum += amplitude * Noise(x * cells, y * cells, cells, seed + static_cast<uint32_t>(octave));
    amplitude *= 0.5;
    cells *= 2;
  }
  return sum;
}

uint32_t Rgb(double r, double g, double b) {
  auto c = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  return c(r) << 16 | c(g) << 8 | c(b);
}

}  // namespace

std::string BoardTexture(int which) {
  constexpr int kSize = 64;
  return WriteBmp(kSize, kSize, [which](int x, int y) {
    double u = x / double(kSize), v = y / double(kSize);
    if (which == FRAME) {
      // Wood: rings across the grain, bent by noise.
      double grain = 0.5 + 0.5 * std::sin((v * 10 + 3 * Fbm(u, v, 7)) * 6.283185307179586);
      double shade = 0.75 + 0.25 * grain;
      return Rgb(0.55 * shade, 0.34 * shade, 0.18 * shade);
    }
    // Marble: a light or dark base with soft veins.
    double vein = std::fabs(std::sin((u * 2 + v + 4 * Fbm(u, v, which == LIGHT ? 11 : 23)) * 3.141592653589793));
    double shade = 0.8 + 0.2 * std::pow(vein, 0.3);
    if (which == LIGHT) return Rgb(0.96 * shade, 0.92 * shade, 0.82 * shade);
    return Rgb(0.42 * shade, 0.27 * shade, 0.16 * shade);
  });
}

MeshBuilder MakeBoard() {
  MeshBuilder m;
  m.textured = true;
  // Diffuse colours chosen so that lit and shadowed squares differ clearly under the effect's
  // ambient-plus-diffuse lighting, on dark squares as well as light ones.
  m.materials = {
      {"LightSquare", 0.92, 0.88, 0.76, 1.0, 12.0, 0.2, 0.2, 0.2, kBoardTextureNames[LIGHT]},
      {"DarkSquare", 0.50, 0.32, 0.19, 1.0, 12.0, 0.2, 0.2, 0.2, kBoardTextureNames[DARK]},
      {"Frame", 0.45, 0.28, 0.15, 1.0, 8.0, 0.1, 0.1, 0.1, kBoardTextureNames[FRAME]},
  };
  const V3 up{0, 1, 0};
  const std::vector<std::pair<double, double>> unitUv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

  // Squares, row by row from the near edge (-z); a1 is dark.
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col) {
      double x0 = -kInner + col * kSquare, z0 = -kInner + row * kSquare;
      double x1 = x0 + kSquare, z1 = z0 + kSquare;
      int material = (row + col) % 2 == 0 ? DARK : LIGHT;
      m.AddPolygon({{x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}, {x0, 0, z0}}, up, material, unitUv);
    }

  // Frame top: four strips, the near and far ones full width. Grain runs along each strip.
  auto strip = [&](double x0, double z0, double x1, double z1, bool alongX) {
    std::vector<std::pair<double, double>> uv;
    for (V3 p : std::vector<V3>{{x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}, {x0, 0, z0}})
      uv.push_back(alongX ? std::pair{p.x, p.z * 4} : std::pair{p.z, p.x * 4});
    m.AddPolygon({{x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}, {x0, 0, z0}}, up, FRAME, uv);
  };
  strip(-kOuter, -kOuter, kOuter, -kInner, true);
  strip(-kOuter, kInner, kOuter, kOuter, true);
  strip(-kOuter, -kInner, -kInner, kInner, false);
  strip(kInner, -kInner, kOuter, kInner, false);

  // Sides and bottom give the board its thickness.
  const double o = kOuter, b = kBottom;
  const std::vector<std::pair<double, double>> sideUv = {{0, 0}, {4, 0}, {4, 0.2}, {0, 0.2}};
  m.AddPolygon({{-o, 0, -o}, {o, 0, -o}, {o, b, -o}, {-o, b, -o}}, {0, 0, -1}, FRAME, sideUv);
  m.AddPolygon({{o, 0, o}, {-o, 0, o}, {-o, b, o}, {o, b, o}}, {0, 0, 1}, FRAME, sideUv);
  m.AddPolygon({{-o, 0, o}, {-o, 0, -o}, {-o, b, -o}, {-o, b, o}}, {-1, 0, 0}, FRAME, sideUv);
  m.AddPolygon({{o, 0, -o}, {o, 0, o}, {o, b, o}, {o, b, -o}}, {1, 0, 0}, FRAME, sideUv);
  m.AddPolygon({{-o, b, -o}, {o, b, -o}, {o, b, o}, {-o, b, o}}, {0, -1, 0}, FRAME, unitUv);
  return m;
}

}  // namespace mediagen
