// The car: about 12 units long along z with its front toward -z (the way the scene's circle
// carries it at the start), 4.6 wide, wheels of radius 1 resting on y = 0.
#include <algorithm>

#include "geometry.h"

namespace mediagen {
namespace {

constexpr double kPi = 3.141592653589793;
enum { PAINT = 0, GLASS = 1, TYRE = 2, RIM = 3, HEADLIGHT = 4, TAILLIGHT = 5, TRIM = 6 };

constexpr double kHalfLength = 6.0;
constexpr double kBodyBottom = 0.7;

double Smooth(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Body half-width and top height along z; the nose (-z) is lower than the tail.
double BodyHalfWidth(double z) {
  double t = std::fabs(z) / kHalfLength;
  return 2.3 * (1 - 0.15 * std::pow(t, 6));
}
double BodyTop(double z) {
  if (z < 0) return 2.0 - 0.6 * Smooth((-z - 4.2) / 1.8);
  return 2.15 - 0.45 * Smooth((z - 4.6) / 1.4);
}

// Signed power keeping the sign: the superellipse of the body's cross-section.
double SPow(double v, double e) { return v < 0 ? -std::pow(-v, e) : std::pow(v, e); }

void AddBody(MeshBuilder& m) {
  constexpr int kStations = 32, kAround = 24;
  auto point = [&](int r, int c) {
    double z = -kHalfLength + 2 * kHalfLength * r / kStations;
    double a = 2 * kPi * c / kAround;
    double w = BodyHalfWidth(z), top = BodyTop(z);
    double h = (top - kBodyBottom) / 2, yc = (top + kBodyBottom) / 2;
    return V3{w * SPow(std::cos(a), 0.4), yc + h * SPow(std::sin(a), 0.4), z};
  };
  m.AddSurface(
      kStations, kAround, true, point, [](int, int) { return PAINT; },
      [](V3 centre) {
        double yc = (BodyTop(centre.z) + kBodyBottom) / 2;
        return V3{centre.x, centre.y - yc, 0};
      });
  // Flat nose and tail, where the lights and bumpers sit.
  for (int end = 0; end < 2; ++end) {
    std::vector<V3> ring;
    for (int c = 0; c < kAround; ++c) ring.push_back(point(end ? kStations : 0, c));
    m.AddPolygon(ring, {0, 0, end ? 1.0 : -1.0}, PAINT);
  }
}

// The cabin: a side profile with a raked windscreen and rear window, sides leaning inwards, and
// two side windows each side split by a pillar.
void AddCabin(MeshBuilder& m) {
  struct P {
    double z, y;
  };
  const P front{-2.2, 1.95}, frontTop{-0.9, 3.55}, rearTop{2.2, 3.55}, rear{3.4, 1.95};
  auto halfWidth = [](double y) { return 2.0 - 0.3 * (y - 1.95) / 1.6; };
  auto at = [&](P p, double side) { return V3{side * halfWidth(p.y), p.y, p.z}; };
  auto quad = [&](P a, P b, int material) {
    V3 p0 = at(a, -1), p1 = at(a, 1), p2 = at(b, 1), p3 = at(b, -1);
    V3 mid = (p0 + p1 + p2 + p3) * 0.25;
    V3 n = Normalize(Cross(p1 - p0, p3 - p0));
    if (Dot(n, mid - V3{0, 2.6, 0.6}) < 0) n = n * -1;
    m.AddPolygon({p0, p1, p2, p3}, n, material);
  };
  quad(front, frontTop, GLASS);
  quad(frontTop, rearTop, PAINT);
  quad(rearTop, rear, GLASS);

  // z of the windscreen and rear-window lines at height y.
  auto frontZ = [&](double y) { return front.z + (y - front.y) * (frontTop.z - front.z) / (frontTop.y - front.y); };
  auto rearZ = [&](double y) { return rear.z + (y - rear.y) * (rearTop.z - rear.z) / (rearTop.y - rear.y); };
  for (double side : {-1.0, 1.0}) {
    V3 n = Normalize(V3{side * 1.6, 0.3, 0});
    m.AddPolygon({at(front, side), at(frontTop, side), at(rearTop, side), at(rear, side)}, n, PAINT);
    // Windows stand a little proud of the side so that they never fight it in the depth test.
    const double y0 = 2.35, y1 = 3.3, inset = 0.25, pillar = 0.55, gap = 0.12;
    auto win = [&](double z, double y) { return V3{side * halfWidth(y), y, z} + n * 0.02; };
    m.AddPolygon({win(frontZ(y0) + inset, y0), win(frontZ(y1) + inset, y1), win(pillar - gap, y1), win(pillar - gap, y0)},
                 n, GLASS);
    m.AddPolygon({win(pillar + gap, y0), win(pillar + gap, y1), win(rearZ(y1) - inset, y1), win(rearZ(y0) - inset, y0)},
                 n, GLASS);
  }
}

// A wheel turning about the x axis: a tyre of rounded section around a recessed rim.
void AddWheel(MeshBuilder& m, V3 centre, double outwardSide) {
  constexpr int kAround = 32;
  // Tyre section (radius, offset across the tyre), closed through the bore.
  const std::vector<std::pair<double, double>> section = {
      {0.62, -0.45}, {0.90, -0.45}, {0.97, -0.41}, {1.0, -0.32}, {1.0, 0.32}, {0.97, 0.41},
      {0.90, 0.45},  {0.62, 0.45},  {0.62, 0.0},
  };
  int rows = static_cast<int>(section.size());
  auto point = [&](int r, int c) {
    auto [radius, across] = section[static_cast<size_t>(r % rows)];
    double a = 2 * kPi * c / kAround;
    return centre + V3{across, radius * std::cos(a), radius * std::sin(a)};
  };
  m.AddSurface(
      rows, kAround, true, point, [](int, int) { return TYRE; },
      [&](V3 p) {
        V3 d = p - centre;
        double radius = std::sqrt(d.y * d.y + d.z * d.z);
        V3 ring = V3{0, d.y, d.z} * (0.81 / radius);
        return d - ring;
      });
  // Rims on both faces, recessed into the tyre; the outer one has a hub.
  for (double face : {-1.0, 1.0}) {
    std::vector<V3> disc;
    double x = face * 0.36;
    for (int c = 0; c < kAround; ++c) {
      double a = 2 * kPi * c / kAround;
      disc.push_back(centre + V3{x, 0.62 * std::cos(a), 0.62 * std::sin(a)});
    }
    m.AddPolygon(disc, {face, 0, 0}, RIM);
    if (face == outwardSide) {
      std::vector<V3> hub;
      for (int c = 0; c < 12; ++c) {
        double a = 2 * kPi * c / 12;
        hub.push_back(centre + V3{face * 0.42, 0.2 * std::cos(a), 0.2 * std::sin(a)});
      }
      m.AddPolygon(hub, {face, 0, 0}, TRIM);
    }
  }
}

// A lamp: a short disc-shaped lens standing out of the nose or tail.
void AddLamp(MeshBuilder& m, V3 centre, double radiusX, double radiusY, double facing, int material) {
  constexpr int kAround = 16;
  const double depth = 0.08;
  auto point = [&](int r, int c) {
    double a = 2 * kPi * c / kAround;
    return centre + V3{radiusX * std::cos(a), radiusY * std::sin(a), facing * depth * r};
  };
  m.AddSurface(
      1, kAround, true, point, [&](int, int) { return material; },
      [&](V3 p) { return V3{p.x - centre.x, p.y - centre.y, 0}; });
  std::vector<V3> lens;
  for (int c = 0; c < kAround; ++c) lens.push_back(point(1, c));
  m.AddPolygon(lens, {0, 0, facing}, material);
}

// A box, flat-shaded, for the bumpers.
void AddBox(MeshBuilder& m, V3 lo, V3 hi, int material) {
  auto P = [&](int x, int y, int z) { return V3{x ? hi.x : lo.x, y ? hi.y : lo.y, z ? hi.z : lo.z}; };
  m.AddPolygon({P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0)}, {0, 0, -1}, material);
  m.AddPolygon({P(0, 0, 1), P(1, 0, 1), P(1, 1, 1), P(0, 1, 1)}, {0, 0, 1}, material);
  m.AddPolygon({P(0, 0, 0), P(0, 1, 0), P(0, 1, 1), P(0, 0, 1)}, {-1, 0, 0}, material);
  m.AddPolygon({P(1, 0, 0), P(1, 1, 0), P(1, 1, 1), P(1, 0, 1)}, {1, 0, 0}, material);
  m.AddPolygon({P(0, 1, 0), P(1, 1, 0), P(1, 1, 1), P(0, 1, 1)}, {0, 1, 0}, material);
  m.AddPolygon({P(0, 0, 0), P(1, 0, 0), P(1, 0, 1), P(0, 0, 1)}, {0, -1, 0}, material);
}

}  // namespace

MeshBuilder MakeCar() {
  MeshBuilder m;
  m.materials = {
      {"Paint", 0.85, 0.12, 0.08, 1.0, 40.0, 0.6, 0.6, 0.6, ""},
      {"Glass", 0.28, 0.40, 0.55, 1.0, 60.0, 0.9, 0.9, 0.9, ""},
      {"Tyre", 0.10, 0.10, 0.10, 1.0, 4.0, 0.05, 0.05, 0.05, ""},
      {"Rim", 0.75, 0.75, 0.78, 1.0, 30.0, 0.8, 0.8, 0.8, ""},
      {"Headlight", 1.0, 0.98, 0.80, 1.0, 60.0, 1.0, 1.0, 1.0, ""},
      {"Taillight", 1.0, 0.45, 0.05, 1.0, 60.0, 1.0, 1.0, 1.0, ""},
      {"Trim", 0.22, 0.22, 0.24, 1.0, 10.0, 0.2, 0.2, 0.2, ""},
  };
  AddBody(m);
  AddCabin(m);
  for (double side : {-1.0, 1.0})
    for (double z : {-3.8, 3.9}) AddWheel(m, {side * 2.1, 1.0, z}, side);
  for (double side : {-1.0, 1.0}) {
    AddLamp(m, {side * 1.35, 1.12, -kHalfLength}, 0.38, 0.2, -1, HEADLIGHT);
    AddLamp(m, {side * 1.45, 1.35, kHalfLength}, 0.35, 0.18, 1, TAILLIGHT);
  }
  AddBox(m, {-2.05, 0.55, -kHalfLength - 0.25}, {2.05, 0.85, -kHalfLength + 0.1}, TRIM);
  AddBox(m, {-2.05, 0.6, kHalfLength - 0.1}, {2.05, 0.9, kHalfLength + 0.25}, TRIM);
  return m;
}

}  // namespace mediagen
