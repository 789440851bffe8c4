// tools/xmeshinfo: its line-per-field report, for a good file and a broken one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs the xmeshinfo binary through a shell pipe and compares everything it prints with one
// expected report. The test writes two small .x files into a directory named after its process id,
// and RunTool returns the printed text and passes the exit status back through its pointer. If the
// pipe can't be opened, the status keeps the caller's value and the text is empty.
std::string RunTool(const std::string& args, int* status) {
  std::string out;
  FILE* pipe = popen((std::string(XMESHINFO_PATH) + " " + args).c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buf;
  while (fgets(buf.data(), int(buf.size()), pipe)) out += buf.data();
  *status = pclose(pipe);
  return out;
}

TEST(XMeshInfo, ReportsEachFileInAStableForm) {
  const auto dir = std::filesystem::temp_directory_path() / ("xmeshinfo_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "quad.x", bad = dir / "bad.x";
  // The single four-cornered face is reported as 2 faces, because it is split into triangles. The
  // -3 of the last vertex becomes the smallest z of the box.
  std::ofstream(good) << "xof 0303txt 0032\n"
                         "Mesh { 4; 0;0;0;, 2;0;0;, 2;1;0;, 0;1;-3;; 1; 4; 0,1,2,3;;\n"
                         " MeshMaterialList { 1; 1; 0;;\n"
                         "  Material { 1;0.5;0;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"wood.bmp\"; } } } }\n";
  // Announces three vertices and then ends, so parsing has to fail.
  std::ofstream(bad) << "xof 0303txt 0032\nMesh { 3;";
  int status = 0;
  std::string out = RunTool(good.string() + " " + bad.string(), &status);
  EXPECT_EQ(out, "file: " + good.string() +
                     "\n"
                     "loads: yes\n"
                     "result: 0x00000000 S_OK\n"
                     "vertices: 4\n"
                     "faces: 2\n"
                     "subsets: 1\n"
                     "materials: 1\n"
                     "material 0 diffuse: 1.000000 0.500000 0.000000 1.000000\n"
                     "material 0 texture: wood.bmp\n"
                     "fvf: 0x002\n"
                     "bbox min: 0.000000 0.000000 -3.000000\n"
                     "bbox max: 2.000000 1.000000 0.000000\n"
                     "\n"
                     "file: " + bad.string() +
                     "\n"
                     "loads: no\n"
                     "result: 0x88760390 D3DXFERR_PARSEERROR\n");
  EXPECT_NE(status, 0);  // not every file loaded
  std::filesystem::remove_all(dir);
}

}  // namespace
