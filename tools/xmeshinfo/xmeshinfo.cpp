// xmeshinfo FILE...: what the .x loader makes of each file, one "key: value" line per field,
// a blank line between files. Exit code 0 when every file loads, 1 otherwise.
#include <cstdio>
#include <set>
#include <vector>

#include "d3dx9/src/fileio.h"
#include "d3dx9/src/xfile.h"
#include "d3dx9.h"

namespace {

// Labels only the codes listed here; "other" is still useful because Describe prints the
// hexadecimal value beside the name.
const char* CodeName(HRESULT hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case E_FAIL: return "E_FAIL";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    case D3DXFERR_FILENOTFOUND: return "D3DXFERR_FILENOTFOUND";
    case D3DXFERR_BADFILETYPE: return "D3DXFERR_BADFILETYPE";
    case D3DXFERR_BADFILEVERSION: return "D3DXFERR_BADFILEVERSION";
    case D3DXFERR_BADFILEFLOATSIZE: return "D3DXFERR_BADFILEFLOATSIZE";
    case D3DXFERR_BADFILE: return "D3DXFERR_BADFILE";
    case D3DXFERR_PARSEERROR: return "D3DXFERR_PARSEERROR";
    case D3DXFERR_BADVALUE: return "D3DXFERR_BADVALUE";
    case D3DXFERR_BADARRAYSIZE: return "D3DXFERR_BADARRAYSIZE";
    case D3DXFERR_BADDATAREFERENCE: return "D3DXFERR_BADDATAREFERENCE";
    default: return "other";
  }
}

bool Describe(const char* path) {
  std::printf("file: %s\n", path);
  // As the loader reads: a file on disk of at most its size bound; a folder, a device or a pipe
  // is a file not found.
  std::vector<unsigned char> bytes;
  d3dx9::XMeshData mesh;
  HRESULT hr = d3dx9::ReadWholeFile(path, bytes, d3dx9::kMaxDataFileBytes, D3DXFERR_FILENOTFOUND);
  if (SUCCEEDED(hr)) hr = d3dx9::ParseXFile(bytes.data(), bytes.size(), &mesh);
  std::printf("loads: %s\n", SUCCEEDED(hr) ? "yes" : "no");
  std::printf("result: 0x%08X %s\n", unsigned(hr), CodeName(hr));
  if (FAILED(hr)) return false;
  std::set<DWORD> used(mesh.attributes.begin(), mesh.attributes.end());
  std::printf("vertices: %zu\n", mesh.positions.size());
  std::printf("faces: %zu\n", mesh.FaceCount());
  std::printf("subsets: %zu\n", used.size());
  std::printf("materials: %zu\n", mesh.materials.size());
  for (size_t i = 0; i < mesh.materials.size(); ++i) {
    const D3DCOLORVALUE& d = mesh.materials[i].material.Diffuse;
    std::printf("material %zu diffuse: %.6f %.6f %.6f %.6f\n", i, d.r, d.g, d.b, d.a);
    std::printf("material %zu texture: %s\n", i,
                mesh.materials[i].hasTexture ? mesh.materials[i].texture.c_str() : "(none)");
  }
  std::printf("fvf: 0x%03X\n", unsigned(mesh.Fvf()));
  D3DXVECTOR3 lo = mesh.positions[0], hi = lo;
  for (const auto& p : mesh.positions) {
    D3DXVec3Minimize(&lo, &lo, &p);
    D3DXVec3Maximize(&hi, &hi, &p);
  }
  std::printf("bbox min: %.6f %.6f %.6f\n", lo.x, lo.y, lo.z);
  std::printf("bbox max: %.6f %.6f %.6f\n", hi.x, hi.y, hi.z);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xmeshinfo FILE...\n");
    return 2;
  }
  bool all = true;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) std::printf("\n");
    // Describe stands left of && so that it still runs after an earlier file has failed.
    all = Describe(argv[i]) && all;
  }
  return all ? 0 : 1;
}
