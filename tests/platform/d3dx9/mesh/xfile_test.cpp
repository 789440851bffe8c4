// The .x reader on small hand-written files, broken input, and files from the wild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "d3dx9.h"
#include "d3dx9/src/xfile.h"
#include "../../../support/xfile_writer.h"

using d3dx9::ParseXFile;
using d3dx9::XMeshData;

namespace {

HRESULT Parse(const std::string& text, XMeshData* out) { return ParseXFile(text.data(), text.size(), out); }

const char kQuad[] = R"(xof 0303txt 0032
// a quad, one polygon of four corners
Mesh Quad {
  4;
  0.0; 0.0; 0.0;,
  1.0; 0.0; 0.0;,
  1.0; 1.0; 0.0;,
  0.0; 1.0; 0.0;;
  1;
  4; 0, 1, 2, 3;;
}
)";

TEST(XFile, PolygonsBecomeTriangleFans) {
  XMeshData m;
  ASSERT_EQ(Parse(kQuad, &m), S_OK);
  EXPECT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.indices, (std::vector<DWORD>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(m.Fvf(), DWORD(D3DFVF_XYZ));
  // No material list: one default material, used by every face.
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_FALSE(m.materials[0].hasTexture);
  EXPECT_EQ(m.attributes, (std::vector<DWORD>{0, 0}));

  // CR LF line ends read the same.
  std::string crlf;
  for (char c : std::string(kQuad)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  XMeshData again;
  ASSERT_EQ(Parse(crlf, &again), S_OK);
  EXPECT_EQ(again.indices, m.indices);
}

const char kFull[] = R"(xof 0303txt 0032
template Unused {
  <11111111-2222-3333-4444-555555555555>
  DWORD value;
}
Unused { 7; }
Header { 1; 0; 1; }
Material Red {
  1.0; 0.0; 0.0; 1.0;;
  8.0;
  0.5; 0.5; 0.5;;
  0.0; 0.0; 0.0;;
  TextureFileName { "tex\\red.png"; }
}
Frame Root {
  FrameTransformMatrix {
    1.0, 0.0, 0.0, 0.0,
    0.0, 1.0, 0.0, 0.0,
    0.0, 0.0, 1.0, 0.0,
    10.0, 0.0, 0.0, 1.0;;
  }
  Frame Child {
    FrameTransformMatrix {
      2.0, 0.0, 0.0, 0.0,  0.0, 2.0, 0.0, 0.0,  0.0, 0.0, 2.0, 0.0,  0.0, 5.0, 0.0, 1.0;;
    }
    Mesh Two {
      4;
      0.0; 0.0; 0.0;, 1.0; 0.0; 0.0;, 1.0; 1.0; 0.0;, 0.0; 1.0; 0.0;;
      2;
      3; 0, 1, 2;,
      3; 0, 2, 3;;
      MeshNormals {
        2;
        0.0; 0.0; -1.0;,
        0.0; 0.0; 1.0;;
        2;
        3; 0, 0, 0;,
        3; 1, 1, 1;;
      }
      MeshTextureCoords {
        4;
        0.0; 0.0;, 1.0; 0.0;, 1.0; 1.0;, 0.0; 1.0;;
      }
      MeshVertexColors {
        1;
        2; 0.0; 1.0; 0.0; 1.0;;
      }
      VertexDuplicationIndices {
        4; 3;
        0, 1, 2, 0;
      }
      SomethingElse { 1; 2; { Red } Nested { 3; } }
      MeshMaterialList {
        2;
        1;
        1;;
        Material Blue {
          0.0; 0.0; 1.0; 0.5;;
          0.0;
          0.0; 0.0; 0.0;;
          0.0; 0.0; 0.0;;
        }
        { Red }
      }
    }
  }
}
Mesh Loose {
  3;
  0.0; 0.0; 0.0;, 0.0; 0.0; 1.0;, 1.0; 0.0; 0.0;;
  1;
  3; 0, 1, 2;;
}
)";

TEST(XFile, FramesMaterialsAndVertexDataMerge) {
  XMeshData m;
  ASSERT_EQ(Parse(kFull, &m), S_OK);
  EXPECT_TRUE(m.hasNormals);
  EXPECT_TRUE(m.hasTexCoords);
  EXPECT_TRUE(m.hasColors);
  EXPECT_EQ(m.Fvf(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1));

  // Vertices 0 and 2 are met with both normals and are split: 4 + 2 + the loose triangle's 3.
  ASSERT_EQ(m.positions.size(), 9u);
  // Child's matrix applies first (scale 2, up 5), then Root's (right 10).
  EXPECT_EQ(m.positions[1], D3DXVECTOR3(12, 5, 0));
  EXPECT_EQ(m.positions[2], D3DXVECTOR3(12, 7, 0));
  EXPECT_EQ(m.normals[0], D3DXVECTOR3(0, 0, -1));  // renormalised after the scale
  EXPECT_EQ(m.indices[0], 0u);
  EXPECT_EQ(m.indices[3], 4u);  // second face: vertex 0 with the other normal
  EXPECT_EQ(m.indices[4], 5u);  // vertex 2 likewise
  EXPECT_EQ(m.indices[5], 3u);
  EXPECT_EQ(m.normals[4], D3DXVECTOR3(0, 0, 1));
  EXPECT_EQ(m.positions[4], m.positions[0]);
  EXPECT_EQ(m.texCoords[5], D3DXVECTOR2(1, 1));
  EXPECT_EQ(m.colors[2], 0xFF00FF00u);
  EXPECT_EQ(m.colors[5], 0xFF00FF00u);
  EXPECT_EQ(m.colors[0], 0xFFFFFFFFu);
  // Duplication indices: vertex 3 is a copy of vertex 0; split vertices point at their origin.
  EXPECT_EQ(m.pointReps[3], 0u);
  EXPECT_EQ(m.pointReps[4], 0u);
  EXPECT_EQ(m.pointReps[5], 2u);
  // The loose mesh has no normals or coordinates: zero-filled, and offset past the others.
  EXPECT_EQ(m.normals[6], D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(m.indices[6], 6u);

  // Blue inline, Red by reference, then the default for the loose mesh.
  ASSERT_EQ(m.materials.size(), 3u);
  EXPECT_EQ(m.materials[0].material.Diffuse.b, 1.0f);
  EXPECT_EQ(m.materials[0].material.Diffuse.a, 0.5f);
  EXPECT_FALSE(m.materials[0].hasTexture);
  EXPECT_EQ(m.materials[1].material.Diffuse.r, 1.0f);
  EXPECT_EQ(m.materials[1].material.Power, 8.0f);
  EXPECT_EQ(m.materials[1].material.Specular.g, 0.5f);
  EXPECT_EQ(m.materials[1].texture, "tex\\red.png");
  // One index for two faces: the last one carries on.
  EXPECT_EQ(m.attributes, (std::vector<DWORD>{1, 1, 2}));
}

TEST(XFile, DeclDataSuppliesTextureCoordinates) {
  // Two elements: a FLOAT3 tangent (dropped) and FLOAT2 texture coordinates 0.
  std::string text = R"(xof 0303txt 0032
Mesh {
  3; 0;0;0;, 1;0;0;, 0;1;0;;
  1; 3; 0, 1, 2;;
  DeclData {
    2;
    2; 0; 6; 0;,
    1; 0; 5; 0;;
    15;
    0, 0, 0, 0, 0,
    0, 0, 0, 1065353216, 0,
    0, 0, 0, 0, 1065353216;
  }
})";
  XMeshData m;
  ASSERT_EQ(Parse(text, &m), S_OK);
  EXPECT_EQ(m.Fvf(), DWORD(D3DFVF_XYZ | D3DFVF_TEX1));
  EXPECT_EQ(m.texCoords[1], D3DXVECTOR2(1, 0));
  EXPECT_EQ(m.texCoords[2], D3DXVECTOR2(0, 1));
}

using Binary = testsupport::XBinary;

template <class F>
std::string BinaryTriangle(const char* header) {
  Binary b(header);
  // template Thing { <guid> DWORD x; }
  b.Word(31).Name("Thing").Open().Word(5);
  b.bytes.append(16, '\x11');
  b.Word(41).Name("x").Word(20).Close();
  b.Name("Frame").Name("F").Open();
  b.Name("FrameTransformMatrix").Open().Floats<F>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1}).Close();
  b.Name("Mesh").Open();
  b.Ints({3}).Floats<F>({0, 0, 0, 1, 0, 0, 0, 1, 0}).Ints({1, 3, 0, 1, 2});
  b.Name("MeshMaterialList").Open().Ints({1, 1, 0});
  b.Name("Material").Open().Floats<F>({0.25, 0.5, 0.75, 1, 2, 0, 0, 0, 0, 0, 0});
  b.Name("TextureFilename").Open().String("wood.bmp").Close();
  b.Close().Close();
  b.Close().Close();
  return b.bytes;
}

void ExpectTriangle(const XMeshData& m) {
  ASSERT_EQ(m.positions.size(), 3u);
  EXPECT_EQ(m.positions[1], D3DXVECTOR3(1, 0, 3));
  EXPECT_EQ(m.indices, (std::vector<DWORD>{0, 1, 2}));
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_EQ(m.materials[0].material.Diffuse.g, 0.5f);
  EXPECT_EQ(m.materials[0].material.Power, 2.0f);
  EXPECT_EQ(m.materials[0].texture, "wood.bmp");
}

// The shared writer, checked: a failed deflate would leave the file empty.
std::string Compress(const std::string& file, char kind, size_t blockSize) {
  std::string zipped = testsupport::MszipCompress(file, kind, blockSize);
  EXPECT_FALSE(zipped.empty());
  return zipped;
}

TEST(XFile, BinaryCompressedAndDoublePrecisionForms) {
  XMeshData m;
  std::string bin32 = BinaryTriangle<float>("xof 0303bin 0032");
  ASSERT_EQ(Parse(bin32, &m), S_OK);
  ExpectTriangle(m);
  ASSERT_EQ(Parse(BinaryTriangle<double>("xof 0303bin 0064"), &m), S_OK);
  ExpectTriangle(m);
  // Small blocks so that later blocks lean on the earlier ones' output.
  ASSERT_EQ(Parse(Compress(bin32, 'b', 40), &m), S_OK);
  ExpectTriangle(m);
  ASSERT_EQ(Parse(Compress(kFull, 't', 100), &m), S_OK);
  EXPECT_EQ(m.materials.size(), 3u);
  std::string text64 = kQuad;
  text64.replace(12, 4, "0064");
  ASSERT_EQ(Parse(text64, &m), S_OK);
  EXPECT_EQ(m.FaceCount(), 2u);
}

TEST(XFile, BrokenInputFailsWithACode) {
  const std::string quad = kQuad;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = quad;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  std::string nested = "xof 0303txt 0032\n";
  for (int i = 0; i < 100000; ++i) nested += "Frame {";
  struct Case {
    const char* what;
    std::string file;
    HRESULT expected;
  };
  const Case cases[] = {
      {"empty", "", D3DXFERR_BADFILETYPE},
      {"not an x file", "hello world, this is not a mesh", D3DXFERR_BADFILETYPE},
      {"version", replaced("0303", "0101"), D3DXFERR_BADFILEVERSION},
      {"float size", replaced("0032", "0016"), D3DXFERR_BADFILEFLOATSIZE},
      {"format", replaced("txt ", "abc "), D3DXFERR_BADFILETYPE},
      {"no mesh", "xof 0303txt 0032\nHeader { 1; 0; 1; }\n", E_FAIL},
      {"index out of range", replaced("0, 1, 2, 3", "0, 1, 2, 4"), D3DXFERR_BADVALUE},
      {"absurd vertex count", replaced("  4;\n", "  4000000000;\n"), D3DXFERR_BADARRAYSIZE},
      {"count beyond the data", replaced("  4;\n", "  400000;\n"), D3DXFERR_PARSEERROR},
      {"truncated", quad.substr(0, quad.size() - 12), D3DXFERR_PARSEERROR},
      {"unterminated string", "xof 0303txt 0032\nMaterial { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; "
                              "TextureFilename { \"abc; } }", D3DXFERR_PARSEERROR},
      {"garbage token", replaced("Quad {", "Quad { ("), D3DXFERR_PARSEERROR},
      {"missing reference",
       replaced("4; 0, 1, 2, 3;;", "4; 0, 1, 2, 3;; MeshMaterialList { 1; 1; 0;; { Nowhere } }"),
       D3DXFERR_BADDATAREFERENCE},
      {"material index out of range",
       replaced("4; 0, 1, 2, 3;;", "4; 0, 1, 2, 3;; MeshMaterialList { 1; 1; 1;; }"), D3DXFERR_BADVALUE},
      {"normal faces disagree",
       replaced("4; 0, 1, 2, 3;;", "4; 0, 1, 2, 3;; MeshNormals { 1; 0;0;1;; 1; 3; 0,0,0;; }"),
       D3DXFERR_BADVALUE},
      {"deep nesting", nested, D3DXFERR_PARSEERROR},
      {"binary garbage", std::string("xof 0303bin 0032") + std::string("\xff\xff\x01\x00", 4),
       D3DXFERR_PARSEERROR},
      {"binary list longer than the file",
       std::string("xof 0303bin 0032") + std::string("\x06\x00\xff\xff\xff\x0f", 6), D3DXFERR_PARSEERROR},
      {"compressed size lies", std::string("xof 0303bzip0032") + std::string("\x00\x00\x00\x7f", 4) +
                                   std::string(8, '\0'), E_OUTOFMEMORY},
      {"compressed block corrupt", std::string("xof 0303bzip0032") + std::string("\x20\x00\x00\x00", 4) +
                                       std::string("\x10\x00\x06\x00" "CK\xff\xff\xff\xff", 10),
       D3DXFERR_BADFILE},
  };
  for (const Case& c : cases) {
    XMeshData m;
    EXPECT_EQ(Parse(c.file, &m), c.expected) << c.what;
    EXPECT_TRUE(m.positions.empty() && m.materials.empty()) << c.what;
  }
}

TEST(XFile, CountsOfTwoToTheThirtyFirstFailBeforeAllocating) {
  // A header claiming 2^31 vertices (or faces) in every encoding: refused from the count alone,
  // with the code of a count no mesh may have, however much data follows it.
  const std::string quad = kQuad;
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = quad;
    return s.replace(s.find(from), from.size(), to);
  };
  auto binary = [](uint32_t vertices, uint32_t faces) {
    Binary b("xof 0303bin 0032");
    b.Name("Mesh").Open();
    b.Ints({vertices}).Floats<float>({0, 0, 0, 1, 0, 0, 0, 1, 0}).Ints({faces, 3, 0, 1, 2});
    b.Close();
    return b.bytes;
  };
  const uint32_t huge = 0x80000000u;
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"text vertices", replaced("  4;\n", "  2147483648;\n")},
      {"text faces", replaced("  1;\n  4; 0", "  2147483648;\n  4; 0")},
      {"binary vertices", binary(huge, 1)},
      {"binary faces", binary(3, huge)},
      {"compressed binary vertices", Compress(binary(huge, 1), 'b', 64)},
  };
  for (const Case& c : cases) {
    XMeshData m;
    EXPECT_EQ(Parse(c.file, &m), D3DXFERR_BADARRAYSIZE) << c.what;
    EXPECT_TRUE(m.positions.empty()) << c.what;
  }
  XMeshData ok;
  EXPECT_EQ(Parse(binary(3, 1), &ok), S_OK);
}

TEST(XFile, TokenBudgetBoundsMemory) {
  // A file of more tokens than the budget fails before the reader allocates for them.
  d3dx9::XLimits small;
  small.maxTokens = 40;
  XMeshData m;
  const std::string full = kFull;
  EXPECT_EQ(ParseXFile(full.data(), full.size(), &m, small), E_OUTOFMEMORY);
  const std::string bin = BinaryTriangle<float>("xof 0303bin 0032");
  EXPECT_EQ(ParseXFile(bin.data(), bin.size(), &m, small), E_OUTOFMEMORY);
  small.maxTokens = 1000;
  EXPECT_EQ(ParseXFile(full.data(), full.size(), &m, small), S_OK);
}

TEST(XFile, EveryTruncationFailsCleanly) {
  // Each prefix of a valid file either loads (the cut fell after the last brace) or fails.
  for (const std::string& file : {std::string(kFull), BinaryTriangle<float>("xof 0303bin 0032"),
                                  Compress(BinaryTriangle<float>("xof 0303bin 0032"), 'b', 64)}) {
    for (size_t n = 0; n < file.size(); ++n) {
      XMeshData m;
      HRESULT hr = ParseXFile(file.data(), n, &m);
      if (FAILED(hr)) {
        EXPECT_TRUE(m.positions.empty());
      }
    }
  }
}

// Files from the wild, compared with what an independent loader made of them.
TEST(XFile, AgreesWithTheReferenceLoaderOnFilesFromTheWild) {
  const std::filesystem::path dir = std::filesystem::path(SHADOWMAP_SOURCE_DIR) / ".." / "shared" / "peer-x";
  std::ifstream table(dir / "reference.tsv");
  if (!table) GTEST_SKIP() << "no corpus at " << dir;
  // reference-full.tsv: one row per file, columns by the names in its first line.
  using Row = std::map<std::string, std::string>;
  std::map<std::string, Row> fullTable;
  std::ifstream full(dir / "reference-full.tsv");
  auto split = [](const std::string& line) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    return cols;
  };
  std::string line;
  std::getline(full, line);
  const std::vector<std::string> names = split(line);
  while (std::getline(full, line)) {
    std::vector<std::string> cols = split(line);
    Row row;
    for (size_t i = 0; i < cols.size() && i < names.size(); ++i) row[names[i]] = cols[i];
    if (!cols.empty()) fullTable[cols[0]] = row;
  }
  std::getline(table, line);  // header
  int files = 0;
  while (std::getline(table, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    ASSERT_GE(cols.size(), 2u) << line;
    std::ifstream in(dir / cols[0], std::ios::binary);
    ASSERT_TRUE(in) << cols[0];
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    XMeshData m;
    HRESULT hr = Parse(bytes, &m);
    if (cols[1] == "yes") {
      ASSERT_EQ(hr, S_OK) << cols[0];
      EXPECT_EQ(m.FaceCount(), std::stoul(cols[4])) << cols[0];
      // The file's own counts: every vertex kept (splits could only add), and its materials,
      // or the one default where it has none.
      const Row& full = fullTable[cols[0]];
      ASSERT_FALSE(full.empty()) << cols[0];
      EXPECT_EQ(m.positions.size(), std::stoul(full.at("file_nVertices_sum"))) << cols[0];
      EXPECT_EQ(m.materials.size(), std::max<size_t>(1, std::stoul(full.at("file_material_objects")))) << cols[0];
    } else {
      // "no", and "crash" for the file that brings the other loader down.
      EXPECT_TRUE(FAILED(hr)) << cols[0];
    }
    ++files;
  }
  EXPECT_GE(files, 14);
}

}  // namespace
