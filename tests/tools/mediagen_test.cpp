// The committed media are exactly what the generator makes, and the models keep the sizes the
// scene's transforms rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "geometry.h"
#include "media.h"

namespace {

// A path that cannot be opened gives an empty string rather than an error, so a missing media file
// shows up in the caller as a mismatch with the generated bytes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MediaGenerator, ReproducesCommittedFiles) {
  auto files = mediagen::GenerateMedia();
  ASSERT_EQ(files.size(), 6u);
  for (const auto& file : files) {
    std::string committed = ReadFile(std::string(SHADOWMAP_SOURCE_DIR) + "/media/" + file.name);
    // Not EXPECT_EQ on the bytes: a mismatch would print hundreds of kilobytes.
    EXPECT_TRUE(committed == file.bytes) << file.name << " differs from the generator's output; run "
                                         << "`mediagen media` from the repository root and commit the result";
  }
}

// The box starts inside out, so the first vertex replaces both corners. A mesh with no vertices
// keeps lo at 1e9 and hi at -1e9.
struct Bounds {
  mediagen::V3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
};
Bounds Measure(const mediagen::MeshBuilder& m) {
  Bounds b;
  for (const auto& v : m.vertices) {
    b.lo = {std::min(b.lo.x, v.p.x), std::min(b.lo.y, v.p.y), std::min(b.lo.z, v.p.z)};
    b.hi = {std::max(b.hi.x, v.p.x), std::max(b.hi.y, v.p.y), std::max(b.hi.z, v.p.z)};
  }
  return b;
}

// Checks that the indices stay in range: an index equal to the element count is already one too
// far, hence the strict comparisons. Material is signed, so its lower bound is tested before the
// cast to size_t.
void ExpectWellFormed(const mediagen::MeshBuilder& m) {
  for (const auto& f : m.faces) {
    ASSERT_LT(f.a, m.vertices.size());
    ASSERT_LT(f.b, m.vertices.size());
    ASSERT_LT(f.c, m.vertices.size());
    ASSERT_GE(f.material, 0);
    ASSERT_LT(static_cast<size_t>(f.material), m.materials.size());
  }
  // The dot product is the squared length, so this holds normals to unit length without a square
  // root.
  for (const auto& v : m.vertices) EXPECT_NEAR(mediagen::Dot(v.n, v.n), 1.0, 1e-9);
}

TEST(MediaGenerator, BoardIsFlatTopAtOriginWithinTwoUnits) {
  auto board = mediagen::MakeBoard();
  ExpectWellFormed(board);
  Bounds b = Measure(board);
  EXPECT_DOUBLE_EQ(b.hi.y, 0.0);
  EXPECT_LT(b.lo.y, 0.0);
  EXPECT_GE(b.lo.x, -2.0);
  EXPECT_LE(b.hi.x, 2.0);
  EXPECT_GE(b.lo.z, -2.0);
  EXPECT_LE(b.hi.z, 2.0);
  EXPECT_TRUE(board.textured);
  EXPECT_GE(board.materials.size(), 2u);
}

TEST(MediaGenerator, CarStandsOnGroundAboutTwelveLongFacingMinusZ) {
  auto car = mediagen::MakeCar();
  ExpectWellFormed(car);
  Bounds b = Measure(car);
  EXPECT_NEAR(b.lo.y, 0.0, 1e-9);  // the wheels rest on the board
  // The tolerance is one unit either way, so a length from 11 to 13 passes.
  EXPECT_NEAR(b.hi.z - b.lo.z, 12.0, 1.0);
  EXPECT_LT(b.hi.x - b.lo.x, b.hi.z - b.lo.z);
  EXPECT_GE(car.faces.size(), 2000u);
  EXPECT_LE(car.faces.size(), 8000u);
  // Headlights at the front, which travels toward -z at the start of the circle.
  double headlightZ = 0, taillightZ = 0;
  // Each face is judged by its first corner alone. Both extremes start at 0, so if a material is
  // missing or renamed its value stays 0 and the check against -5 or 5 fails.
  for (const auto& f : car.faces) {
    const std::string& name = car.materials[static_cast<size_t>(f.material)].name;
    if (name == "Headlight") headlightZ = std::min(headlightZ, car.vertices[f.a].p.z);
    if (name == "Taillight") taillightZ = std::max(taillightZ, car.vertices[f.a].p.z);
  }
  EXPECT_LT(headlightZ, -5.0);
  EXPECT_GT(taillightZ, 5.0);
}

}  // namespace
