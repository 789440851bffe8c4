// Every reader of outside files against names that are not files of data: a folder, a device
// that never ends, a pipe without a writer, a file larger than any the reader takes, a missing
// and an unreadable name. Each answers at once with its documented failure, and still reads a
// regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "d3dx9.h"
#include "win32.h"
#include "win32/testing.h"
#include "../../../support/device_fixture.h"

namespace {

namespace fs = std::filesystem;

// Feeds awkward file names to each reader of outside files and checks the result code and the time
// taken. SetUp makes one file system entry for most kinds, PathFor turns a kind into a name, and
// Timed runs a reader while publishing its start time in callStart. A watchdog thread polls that
// time and frees a reader stuck on the pipe, so a hang becomes a failed time check. The single
// test crosses a table of readers with the kinds and ends by counting open file handles.
enum class Kind { Regular, Folder, Device, Pipe, Oversized, Missing, Unreadable };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Regular: return "a regular file";
    case Kind::Folder: return "a folder";
    case Kind::Device: return "/dev/zero";
    case Kind::Pipe: return "a pipe without a writer";
    case Kind::Oversized: return "a 300 MB sparse file";
    case Kind::Missing: return "a missing file";
    case Kind::Unreadable: return "an unreadable file";
  }
  // Reached only by a value outside the enumeration. Without a default label, a compiler can still
  // warn about an enumerator the switch leaves out.
  return "?";
}

// A complete effect, also used as the text that the #include case pulls in and as the content of
// the unreadable file.
const char kEffect[] =
    "float4 c;\n"
    "float4 vs(float4 p : POSITION) : POSITION { return p; }\n"
    "float4 ps() : COLOR { return c; }\n"
    "technique T { pass P { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
const char kShader[] = "float4 main(float4 p : POSITION) : POSITION { return p; }\n";
// One triangle: three vertices, then one face with the indices 0, 1, 2.
const char kMesh[] =
    "xof 0303txt 0032\n"
    "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3; 0,1,2;; }\n";
// The section must name the same key that the registry reader opens below, or its regular file
// case would not succeed.
const char kStore[] = "[Software\\Microsoft\\DirectX SDK]\n\"DX9SDK Samples Path\"=\"/tmp\"\n";

// A 2 x 2 24-bit BMP.
std::string Bmp() {
  std::string b = {'B', 'M'};
  // Writes the low byte first, as BMP requires: 70 becomes 46 00 00 00 in hex.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
  };
  // The pixels start after a 14-byte file header and a 40-byte info header, at 54. Two pixels of
  // three bytes make 6, padded to a multiple of four gives 8 a row, so two rows take 16 bytes.
  u32(54 + 16), u32(0), u32(54);
  u32(40), u32(2), u32(2), u16(1), u16(24), u32(0), u32(16), u32(2835), u32(2835), u32(0), u32(0);
  // The explicit length of 8 is needed because the row holds zero bytes, which would end a plain C
  // string after the first one. In BGR order it is a blue pixel, a green pixel and two bytes of
  // padding.
  for (int row = 0; row < 2; ++row) b += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8);
  return b;
}

class FileReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/d3dx9_readers_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and is copied into dir only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directory(dir + "/folder");
    // Opening a pipe for reading normally waits until someone opens it for writing, and here
    // nobody does.
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
    {
      int fd = open((dir + "/big").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, off_t(300) << 20), 0);  // sparse: no disk used
      close(fd);
    }
    // The content is written before the mode is cleared, since afterwards an ordinary user could
    // not open the file. The temporary stream closes at the end of this statement.
    std::ofstream(dir + "/closed") << kEffect;
    chmod((dir + "/closed").c_str(), 0);

    window = testsupport::MakeWindow(64, 64);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp = testsupport::WindowedParameters(window, 64, 64);
    ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                &device),
              D3D_OK);

    // Should a reader block on the pipe, opening its other end lets it go, so that the test
    // reports the wait instead of hanging.
    watchdog = std::thread([this] {
      while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Zero means that no read is running. The 3000 ms lie above the test's limit of 2000 ms,
        // so a reader freed from here has already failed its time check.
        if (callStart.load() != 0 && Now() - callStart.load() > 3000) {
          // O_NONBLOCK keeps the watchdog from blocking in turn: without a reader on the pipe the
          // open fails at once. With one it succeeds, and the close then gives that reader an end
          // of file.
          int fd = open((dir + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) close(fd);
        }
      }
    });
  }
  void TearDown() override {
    // The thread uses dir and the atomics, so it has to end before the folder and the fixture go
    // away. It sees the flag after at most one sleep of about 100 ms.
    stop = true;
    if (watchdog.joinable()) watchdog.join();
    if (device) {
      // A count of zero shows that no reader left an object behind that still holds the device.
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
    if (window) DestroyWindow(window);
    win32::testing::SetRegistryFolder("");
    // Removes the unreadable file too, because deleting needs rights on the folder and not on the
    // file.
    fs::remove_all(dir);
  }
  // A steady clock, so that a change of the system time can neither fail a read nor wake the
  // watchdog.
  static long long Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // The name for `kind`, with `regular` as the content of the regular file.
  std::string PathFor(Kind kind, const std::string& regular, const char* name) {
    // Only the regular kind writes anything; the others ignore `regular` and `name`.
    switch (kind) {
      case Kind::Regular: {
        std::string p = dir + "/" + name;
        // The stream truncates what the previous reader's case left under the same name, and it is
        // flushed and closed before the path is returned.
        std::ofstream(p, std::ios::binary) << regular;
        return p;
      }
      case Kind::Folder: return dir + "/folder";
      case Kind::Device: return "/dev/zero";
      case Kind::Pipe: return dir + "/pipe";
      case Kind::Oversized: return dir + "/big";
      case Kind::Missing: return dir + "/nothing.here";
      case Kind::Unreadable: return dir + "/closed";
    }
    return "";
  }

  // Runs one read, timing it.
  HRESULT Timed(const std::function<HRESULT()>& read, long long* ms) {
    // Arms the watchdog for the length of this one read; setting the value back to zero below
    // disarms it.
    callStart = Now();
    HRESULT hr = read();
    *ms = Now() - callStart.load();
    callStart = 0;
    return hr;
  }

  std::string dir;
  HWND window = nullptr;
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::thread watchdog;
  // Written by the test's thread and read by the watchdog, as is callStart, hence the atomics.
  std::atomic<bool> stop{false};
  std::atomic<long long> callStart{0};
};

std::string RunXMeshInfo(const std::string& path, int* status) {
  std::string out;
  // The quotes keep the path one shell word, and 2>&1 puts error messages into the same text as
  // the results. If popen fails, the text is empty and *status is left as it was.
  FILE* pipe = popen((std::string(XMESHINFO_PATH) + " '" + path + "' 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buf;
  while (fgets(buf.data(), int(buf.size()), pipe)) out += buf.data();
  *status = pclose(pipe);
  return out;
}

TEST_F(FileReaders, EachAnswersAtOnceWithItsDocumentedCode) {
  const bool root = geteuid() == 0;  // root reads a file whatever its mode
  // One row of the table. cannotRead is the code for every bad kind except the oversized file,
  // which has its own code because some readers report it as a lack of memory.
  struct Reader {
    const char* name;
    std::string regular;  // the content of a file the reader takes
    HRESULT cannotRead, tooLarge;
    std::function<HRESULT(const std::string&)> read;
  };
  // A local copy lets the lambdas capture the pointer by value; a member could only be reached
  // through `this`.
  IDirect3DDevice9* dev = device;
  const std::vector<Reader> readers = {
      {"D3DXCreateEffectFromFile", kEffect, E_FAIL, E_FAIL,
       [dev](const std::string& p) {
         ID3DXEffect* effect = nullptr;
         ID3DXBuffer* errors = nullptr;
         HRESULT hr = D3DXCreateEffectFromFileA(dev, p.c_str(), nullptr, nullptr, 0, nullptr, &effect, &errors);
         if (effect) effect->Release();
         if (errors) errors->Release();
         return hr;
       }},
      {"#include in an effect", kEffect, E_FAIL, E_FAIL,
       [dev](const std::string& p) {
         std::string src = "#include \"" + p + "\"\n";
         ID3DXEffect* effect = nullptr;
         ID3DXBuffer* errors = nullptr;
         HRESULT hr = D3DXCreateEffect(dev, src.data(), UINT(src.size()), nullptr, nullptr, 0, nullptr, &effect, &errors);
         // The result code alone cannot tell a failed include from a syntax error, so the message
         // is checked as well.
         if (FAILED(hr) && errors) {
           std::string text(static_cast<const char*>(errors->GetBufferPointer()));
           EXPECT_NE(text.find("cannot open include file"), std::string::npos) << text;
         }
         if (effect) effect->Release();
         if (errors) errors->Release();
         return hr;
       }},
      {"D3DXCompileShaderFromFile", kShader, E_FAIL, E_FAIL,
       [](const std::string& p) {
         ID3DXBuffer* code = nullptr;
         HRESULT hr = D3DXCompileShaderFromFileA(p.c_str(), nullptr, nullptr, "main", "vs_2_0", 0, &code, nullptr, nullptr);
         if (code) code->Release();
         return hr;
       }},
      {"D3DXLoadMeshFromX", kMesh, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_OUTOFMEMORY,
       [dev](const std::string& p) {
         ID3DXMesh* mesh = nullptr;
         HRESULT hr = D3DXLoadMeshFromXA(p.c_str(), D3DXMESH_SYSTEMMEM, dev, nullptr, nullptr, nullptr, nullptr, &mesh);
         if (mesh) mesh->Release();
         return hr;
       }},
      {"D3DXCreateTextureFromFile", Bmp(), D3DXERR_INVALIDDATA, E_OUTOFMEMORY,
       [dev](const std::string& p) {
         IDirect3DTexture9* texture = nullptr;
         HRESULT hr = D3DXCreateTextureFromFileA(dev, p.c_str(), &texture);
         if (texture) texture->Release();
         return hr;
       }},
      {"D3DXGetImageInfoFromFile", Bmp(), D3DXERR_INVALIDDATA, E_OUTOFMEMORY,
       [](const std::string& p) {
         D3DXIMAGE_INFO info{};
         return D3DXGetImageInfoFromFileA(p.c_str(), &info);
       }},
      {"D3DXLoadSurfaceFromFile", Bmp(), D3DXERR_INVALIDDATA, E_OUTOFMEMORY,
       [dev](const std::string& p) {
         IDirect3DSurface9* surface = nullptr;
         // The surface has the size of the BMP because D3DX_FILTER_NONE does not scale. A failure
         // here returns a code that no row expects, so it cannot pass for an answer of the reader.
         if (FAILED(dev->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr)))
           return E_UNEXPECTED;
         HRESULT hr = D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, p.c_str(), nullptr, D3DX_FILTER_NONE, 0, nullptr);
         surface->Release();
         return hr;
       }},
#ifdef XMESHINFO_PATH
      {"xmeshinfo", kMesh, D3DXFERR_FILENOTFOUND, E_OUTOFMEMORY,
       [](const std::string& p) {
         int status = 0;
         std::string out = RunXMeshInfo(p, &status);
         size_t at = out.find("result: 0x");
         if (at == std::string::npos) return E_UNEXPECTED;
         // "result: 0x" is 10 characters long, and the 8 hex digits follow. They are parsed as
         // unsigned because failure codes have the top bit set: 80004005 becomes E_FAIL.
         HRESULT hr = HRESULT(std::stoul(out.substr(at + 10, 8), nullptr, 16));
         // The exit status must agree with the printed code: zero exactly when the code is a
         // success.
         EXPECT_EQ(status == 0, SUCCEEDED(hr)) << out;
         return hr;
       }},
#endif
      // The registry's store: the folder's store file stands for the name.
      {"registry store", kStore, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       [this](const std::string& p) {
         const std::string folder = dir + "/registry";
         // Removes the link left by the previous kind, not the file it points to.
         fs::remove_all(folder);
         fs::create_directory(folder);
         // A link can be made even when its target does not exist, so the missing file is tested
         // in the same way as the others.
         EXPECT_EQ(symlink(p.c_str(), (folder + "/HKEY_LOCAL_MACHINE.txt").c_str()), 0);
         win32::testing::SetRegistryFolder(folder);
         HKEY key = nullptr;
         LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\DirectX SDK", 0, KEY_READ, &key);
         if (key) RegCloseKey(key);
         win32::testing::SetRegistryFolder("");
         // Maps a status of 0 to S_OK, so the regular file fits the common expectation, and file
         // not found to 0x80070002.
         return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
       }},
  };
  const Kind kinds[] = {Kind::Regular, Kind::Folder, Kind::Device, Kind::Pipe,
                        Kind::Oversized, Kind::Missing, Kind::Unreadable};
  for (const Reader& reader : readers) {
    for (Kind kind : kinds) {
      if (kind == Kind::Unreadable && root) continue;
      const std::string path = PathFor(kind, reader.regular, "regular");
      long long ms = 0;
      const HRESULT hr = Timed([&] { return reader.read(path); }, &ms);
      const HRESULT expected = kind == Kind::Regular     ? S_OK
                               : kind == Kind::Oversized ? reader.tooLarge
                                                         : reader.cannotRead;
      EXPECT_EQ(hr, expected) << reader.name << " of " << KindName(kind) << ": 0x" << std::hex << unsigned(hr);
      // Checked apart from the code, since a reader that the watchdog had to free could still
      // return the right failure.
      EXPECT_LT(ms, 2000) << reader.name << " of " << KindName(kind) << " took " << ms << " ms";
    }
  }
  // Counted after all reads, so a handle that any failure path forgot to close shows up here.
  EXPECT_EQ(win32::testing::LiveFileHandles(), 0);
}

}  // namespace
