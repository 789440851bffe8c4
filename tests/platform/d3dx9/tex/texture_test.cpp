// Texture files of each format into textures on a fake device; broken files; saving.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../testing/fake_device.h"
#include "d3dx9.h"

using d3dx9_testing::FakeDevice;
using d3dx9_testing::FakeTexture;

namespace {

using Bytes = std::vector<unsigned char>;

// Pixels given as ARGB; written with the file's channel count (3 drops alpha).
Bytes Encode(const char* kind, const std::vector<DWORD>& argb, int w, int h, int comp) {
  // The stb writers take bytes in the order R, G, B, A, so each DWORD is taken apart from its red
  // byte down: 0x80FF0000 becomes FF 00 00 80.
  std::vector<unsigned char> px;
  for (DWORD c : argb) {
    px.push_back(BYTE(c >> 16));
    px.push_back(BYTE(c >> 8));
    px.push_back(BYTE(c));
    if (comp == 4) px.push_back(BYTE(c >> 24));
  }
  Bytes out;
  // Appends, because a writer may deliver the file in several pieces. It captures nothing, so it
  // converts to the plain function pointer stb wants, and the output vector travels through ctx.
  auto sink = [](void* ctx, void* data, int size) {
    auto* v = static_cast<Bytes*>(ctx);
    v->insert(v->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
  };
  std::string k = kind;
  if (k == "png") stbi_write_png_to_func(sink, &out, w, h, comp, px.data(), w * comp);
  if (k == "bmp") stbi_write_bmp_to_func(sink, &out, w, h, comp, px.data());
  if (k == "tga") stbi_write_tga_to_func(sink, &out, w, h, comp, px.data());
  // Quality 100 keeps the loss small, though the pixels still don't come back exactly.
  if (k == "jpg") stbi_write_jpg_to_func(sink, &out, w, h, comp, px.data(), 100);
  return out;
}

// The members follow the order of header words 20 to 26, which lets a test write a format as a
// short initialiser list.
struct DdsPixelFormat {
  DWORD flags, fourCC, bits, r, g, b, a;
};

// Builds a 128-byte header and appends data without comparing the two. A test can therefore claim
// more levels or a larger size than the bytes provide.
Bytes Dds(UINT w, UINT h, UINT mips, DdsPixelFormat pf, const Bytes& data) {
  DWORD header[32] = {};
  std::memcpy(header, "DDS ", 4);
  header[1] = 124;
  // The bits that announce a mip chain are set only for more than one level, both here and in word
  // 27.
  header[2] = 0x1007 | (mips > 1 ? 0x20000 : 0);
  header[3] = h;
  header[4] = w;
  header[7] = mips;
  header[19] = 32;
  header[20] = pf.flags;
  header[21] = pf.fourCC;
  header[22] = pf.bits;
  header[23] = pf.r;
  header[24] = pf.g;
  header[25] = pf.b;
  header[26] = pf.a;
  header[27] = 0x1000 | (mips > 1 ? 0x400008 : 0);
  Bytes out(reinterpret_cast<unsigned char*>(header), reinterpret_cast<unsigned char*>(header) + 128);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
// On a little-endian machine these masks match a DWORD written as 0xAARRGGBB, so pixel data can be
// copied straight from DWORDs.
const DdsPixelFormat kArgb = {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each test gets a device of its own. Textures go into keep as soon as they are created, so they
// are released even when an ASSERT leaves the test early.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override { device = FakeDevice::Create(); }
  void TearDown() override {
    // The textures must go first: each holds a reference on the device, and the count below would
    // not reach 0 while one is alive.
    keep.clear();
    EXPECT_EQ(device->Release(), 0u);  // every texture released: no leak
  }

  // Loads with the defaults; the texture comes back for inspection, released by the fixture.
  FakeTexture* Load(const Bytes& file, HRESULT expected = D3D_OK) {
    IDirect3DTexture9* tex = nullptr;
    // EXPECT is used because ASSERT can't appear in a function that returns a value. Callers
    // therefore have to check the returned pointer before they use it.
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, file.data(), UINT(file.size()), &tex), expected);
    if (FAILED(expected)) {
      EXPECT_EQ(tex, nullptr);
    }
    if (tex) keep.emplace_back(tex);
    // The cast holds because the fake device creates no other kind of texture.
    return static_cast<FakeTexture*>(tex);
  }
  // Works only for formats of 4 bytes per pixel. In a level 4 pixels wide, pixel (3, 1) lies at 1
  // * 16 + 3 * 4 = 28.
  static DWORD Pixel(FakeTexture* t, UINT level, UINT x, UINT y) {
    DWORD v;
    std::memcpy(&v, t->levels[level].bits.data() + y * t->levels[level].pitch + x * 4, 4);
    return v;
  }

  struct Holder {
    explicit Holder(IDirect3DTexture9* t) : t(t) {}
    // The vector moves its elements when it grows. Clearing the source keeps its destructor from
    // releasing the same texture a second time.
    Holder(Holder&& o) noexcept : t(o.t) { o.t = nullptr; }
    ~Holder() {
      if (t) t->Release();
    }
    IDirect3DTexture9* t;
  };
  FakeDevice* device = nullptr;
  std::vector<Holder> keep;

 public:
  ~TextureTest() override = default;
};

TEST_F(TextureTest, EachFileFormatLoadsWithTheFilesAlphaChoice) {
  const std::vector<DWORD> px = {0x80FF0000, 0xFF00FF00, 0x400000FF, 0xFFFFFFFF};
  struct Case {
    const char* kind;
    int comp;
    D3DFORMAT format;
    D3DXIMAGE_FILEFORMAT fileFormat;
    bool exact;
  };
  const Case cases[] = {
      {"png", 4, D3DFMT_A8R8G8B8, D3DXIFF_PNG, true},  {"png", 3, D3DFMT_X8R8G8B8, D3DXIFF_PNG, true},
      {"bmp", 3, D3DFMT_X8R8G8B8, D3DXIFF_BMP, true},  {"tga", 4, D3DFMT_A8R8G8B8, D3DXIFF_TGA, true},
      {"tga", 3, D3DFMT_X8R8G8B8, D3DXIFF_TGA, true},  {"jpg", 3, D3DFMT_X8R8G8B8, D3DXIFF_JPG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + std::to_string(c.comp));
    Bytes file = Encode(c.kind, px, 2, 2, c.comp);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.Width, 2u);
    EXPECT_EQ(info.Height, 2u);
    // The file has a single level; the second level checked further down is generated during
    // loading.
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.Format, c.format);
    EXPECT_EQ(info.ImageFileFormat, c.fileFormat);
    FakeTexture* t = Load(file);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, c.format);
    EXPECT_EQ(t->pool, D3DPOOL_MANAGED);
    ASSERT_EQ(t->levels.size(), 2u);  // 2 x 2 and 1 x 1
    for (UINT i = 0; i < 4; ++i) {
      // A three-channel file has no alpha, so the top byte is expected to be full: 0x400000FF
      // comes back as 0xFF0000FF.
      DWORD want = c.comp == 4 ? px[i] : (px[i] | 0xFF000000u);
      DWORD got = Pixel(t, 0, i % 2, i / 2);
      if (c.exact) {
        EXPECT_EQ(got, want) << i;
      } else {
        // JPEG is lossy, so each of the four bytes may differ by up to 40 from the pixel that went
        // in.
        for (int s = 0; s < 32; s += 8) EXPECT_NEAR(int((got >> s) & 0xFF), int((want >> s) & 0xFF), 40) << i;
      }
    }
  }
}

TEST_F(TextureTest, FullMipChainByBoxFilterAndPowerOfTwoSizes) {
  FakeTexture* t = Load(Encode("png", {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}, 2, 2, 4));
  ASSERT_NE(t, nullptr);
  // 255 / 4 is 63.75, which rounds to 64, or 0x40; cutting off the fraction would give 0x3F.
  EXPECT_EQ(Pixel(t, 1, 0, 0), 0xFF404040u);  // each channel: (0 + 255 + 0 + 0) / 4, rounded
  // 3 x 5 becomes 4 x 8 with four levels below it: 4x8, 2x4, 1x2, 1x1.
  t = Load(Encode("png", std::vector<DWORD>(15, 0xFF102030), 3, 5, 3));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->levels[0].width, 4u);
  EXPECT_EQ(t->levels[0].height, 8u);
  EXPECT_EQ(t->levels.size(), 4u);
  // The source has one colour throughout, so resizing may not change it. The far corner shows that
  // the enlarged level was filled to its end.
  EXPECT_EQ(Pixel(t, 0, 3, 7), 0xFF102030u);
  EXPECT_EQ(Pixel(t, 3, 0, 0), 0xFF102030u);

  // Ex: exact size, one level, another format, a colour key.
  Bytes file = Encode("png", {0xFFFF00FF, 0xFF00FF00, 0xFFFF00FF}, 3, 1, 3);
  IDirect3DTexture9* tex = nullptr;
  D3DXIMAGE_INFO info{};
  // The key includes an alpha of 0xFF, which is what the pixels of a three-channel file carry once
  // they are read.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT_NONPOW2,
                                                D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A1R5G5B5, D3DPOOL_SYSTEMMEM,
                                                D3DX_FILTER_NONE, D3DX_DEFAULT, 0xFFFF00FF, &info, nullptr, &tex),
            D3D_OK);
  keep.emplace_back(tex);
  auto* ft = static_cast<FakeTexture*>(tex);
  EXPECT_EQ(ft->format, D3DFMT_A1R5G5B5);
  EXPECT_EQ(ft->pool, D3DPOOL_SYSTEMMEM);
  ASSERT_EQ(ft->levels.size(), 1u);
  EXPECT_EQ(ft->levels[0].width, 3u);
  WORD w[3];
  std::memcpy(w, ft->levels[0].bits.data(), 6);
  EXPECT_EQ(w[0], 0x0000);  // keyed out: transparent black
  // The top bit is alpha and the five bits from bit 5 are green: 0x8000 + 31 * 32 = 0x83E0.
  EXPECT_EQ(w[1], 0x83E0);  // opaque green
  EXPECT_EQ(info.Width, 3u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);

  // The default pool cannot be locked: the pixels travel through a system-memory copy.
  Bytes red = Encode("png", {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}, 2, 2, 3);
  tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, red.data(), UINT(red.size()), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                D3DPOOL_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &tex),
            D3D_OK);
  keep.emplace_back(tex);
  // A single UpdateTexture call carries the whole chain, and the check of level 1 below shows that
  // the lower level came along.
  EXPECT_EQ(device->updates, 1);
  EXPECT_EQ(static_cast<FakeTexture*>(tex)->pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(Pixel(static_cast<FakeTexture*>(tex), 1, 0, 0), 0xFFFF0000u);
}

TEST_F(TextureTest, PortablePixmaps) {
  // The same two pixels, red then blue, once as decimal text with a comment line and once as raw
  // bytes. Swapped channels would show in either form.
  for (const Bytes& file : {Text("P3\n# a comment\n2 1\n255\n255 0 0  0 0 255\n"),
                            [] {
                              Bytes b = Text("P6 2 1 255\n");
                              // Added by hand because Text takes a string literal, which would end
                              // at the first zero byte.
                              b.insert(b.end(), {255, 0, 0, 0, 0, 255});
                              return b;
                            }()}) {
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PPM);
    FakeTexture* t = Load(file);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Pixel(t, 0, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(t, 0, 1, 0), 0xFF0000FFu);
  }
}

TEST_F(TextureTest, DdsKeepsFormatAndLevels) {
  // 4 x 4, 2 x 2, 1 x 1 with a different value per level, so that generated levels would show.
  Bytes data;
  // n runs through 16, 4 and 1, the pixel counts of the three levels, which makes 21 pixels or 84
  // bytes in all.
  for (int level = 0, n = 16; level < 3; ++level, n /= 4)
    for (int i = 0; i < n; ++i) {
      DWORD v = 0x11223300u + level;
      data.insert(data.end(), reinterpret_cast<unsigned char*>(&v), reinterpret_cast<unsigned char*>(&v) + 4);
    }
  Bytes file = Dds(4, 4, 3, kArgb, data);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3D_OK);
  EXPECT_EQ(info.MipLevels, 3u);
  EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
  FakeTexture* t = Load(file);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->levels.size(), 3u);
  // The last pixel of each level is checked, so a wrong offset or size for a level would bring in
  // a neighbour's value.
  EXPECT_EQ(Pixel(t, 0, 3, 3), 0x11223300u);
  EXPECT_EQ(Pixel(t, 1, 1, 1), 0x11223301u);
  EXPECT_EQ(Pixel(t, 2, 0, 0), 0x11223302u);

  // DXT1: one 4 x 4 block, red and blue end points, every pixel index 0 (red) but the last (blue).
  Bytes block = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0xC0};
  Bytes dxt1 = Dds(4, 4, 1, {0x4, MAKEFOURCC('D', 'X', 'T', '1'), 0, 0, 0, 0, 0}, block);
  t = Load(dxt1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->format, D3DFMT_DXT1);
  ASSERT_EQ(t->levels.size(), 3u);  // the file's level as it is, the rest compressed anew
  EXPECT_EQ(t->levels[0].bits, block);
  // A 1 x 1 level still takes one whole block of 8 bytes.
  EXPECT_EQ(t->levels[2].bits.size(), 8u);

  // An uncompressed file asked for as DXT5: compressed, and close to the original when read back.
  Bytes png = Encode("png", std::vector<DWORD>(16, 0x80C04020), 4, 4, 4);
  IDirect3DTexture9* packed = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, png.data(), UINT(png.size()), 0, 0, 0, 0, D3DFMT_DXT5,
                                                D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                &packed),
            D3D_OK);
  keep.emplace_back(packed);
  auto* pt = static_cast<FakeTexture*>(packed);
  EXPECT_EQ(pt->format, D3DFMT_DXT5);
  ASSERT_EQ(pt->levels.size(), 3u);
  IDirect3DTexture9* unpacked = nullptr;
  // Wraps the compressed level in a DDS header of its own, so that the loader can decode what it
  // has just encoded.
  Bytes dds5 = Dds(4, 4, 1, {0x4, MAKEFOURCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0}, pt->levels[0].bits);
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, dds5.data(), UINT(dds5.size()), 0, 0, 1, 0, D3DFMT_A8R8G8B8,
                                                D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                &unpacked),
            D3D_OK);
  keep.emplace_back(unpacked);
  DWORD back = Pixel(static_cast<FakeTexture*>(unpacked), 0, 2, 1);
  // DXT5 keeps colour end points in 5, 6 and 5 bits, so some loss is normal. Red 0xC0 (192)
  // becomes 23 of 31, which expands to 189.
  for (int shift = 0; shift < 32; shift += 8)
    EXPECT_NEAR(int((back >> shift) & 0xFF), int((0x80C04020u >> shift) & 0xFF), 8) << shift;

  // Asked for ARGB, a DXT5 file is decompressed: alpha end points 255 and 0, colour as above.
  Bytes dxt5block = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};  // last pixel: alpha index 1 (0)
  // The end points are stored low byte first: 0xF800 is red and 0x001F is blue. The top two bits
  // of the last byte, 01, belong to the last pixel.
  const Bytes colour = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x40};   // last pixel: colour 1 (blue)
  // A DXT5 block has its 8 alpha bytes first and its 8 colour bytes after them.
  dxt5block.insert(dxt5block.end(), colour.begin(), colour.end());
  Bytes dxt5 = Dds(4, 4, 1, {0x4, MAKEFOURCC('D', 'X', 'T', '5'), 0, 0, 0, 0, 0}, dxt5block);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, dxt5.data(), UINT(dxt5.size()), 0, 0, 1, 0,
                                                D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                nullptr, nullptr, &tex),
            D3D_OK);
  keep.emplace_back(tex);
  auto* ft = static_cast<FakeTexture*>(tex);
  // Index 0 in both halves picks the first end points, alpha 255 and red.
  EXPECT_EQ(Pixel(ft, 0, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(ft, 0, 3, 3), 0x000000FFu);
}

TEST_F(TextureTest, BrokenFilesFailWithACodeAndLeaveNothing) {
  Bytes png = Encode("png", {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}, 2, 2, 4);
  Bytes hugePng = Encode("png", {0xFF000000}, 1, 1, 4);
  // IHDR width and height at bytes 16..23, big-endian: 65536 x 65536.
  const unsigned char big[8] = {0, 1, 0, 0, 0, 1, 0, 0};
  // Only the claimed size changes and the data stays that of a single pixel, so the refusal has to
  // come from the size in the header. The bytes 0, 1, 0, 0 read as 65536.
  std::copy(big, big + 8, hugePng.begin() + 16);
  Bytes hugeBmp = Encode("bmp", {0xFF000000}, 1, 1, 3);
  const int32_t dims[2] = {65536, 65536};
  // BMP keeps width and height as two 32-bit little-endian numbers from byte 18 on.
  std::memcpy(hugeBmp.data() + 18, dims, 8);
  // TGA and JPEG hold 16-bit sizes: 65535 x 65535 is their largest claim.
  Bytes hugeTga = Encode("tga", {0xFF000000}, 1, 1, 3);
  const unsigned char tgaSize[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Bytes 12 to 15 hold the width and the height, two bytes each.
  std::copy(tgaSize, tgaSize + 4, hugeTga.begin() + 12);
  Bytes hugeJpg = Encode("jpg", {0xFF000000}, 1, 1, 3);
  // The search starts after the two-byte start marker, and the bound keeps the four size bytes at
  // +5 to +8 inside the file.
  for (size_t i = 2; i + 9 < hugeJpg.size(); ++i) {
    if (hugeJpg[i] == 0xFF && hugeJpg[i + 1] == 0xC0) {  // start of frame: height, width at +5
      std::fill(hugeJpg.begin() + long(i) + 5, hugeJpg.begin() + long(i) + 9, 0xFF);
      break;
    }
  }
  // These 64 bytes are exactly one 4 x 4 level of 32-bit pixels. Three levels would need 84 bytes,
  // and a 4 x 4 chain has no more than three levels.
  Bytes dds(4 * 4 * 4, 0);
  struct Case {
    const char* what;
    Bytes file;
    bool headerReadable;  // the information functions read no further than the header
  };
  const Case cases[] = {
      {"garbage", Text("this is not an image at all"), false},
      {"truncated png", Bytes(png.begin(), png.begin() + long(png.size() / 2)), true},
      {"png of 65536 x 65536", hugePng, false},
      {"bmp of 65536 x 65536", hugeBmp, false},
      {"tga of 65535 x 65535", hugeTga, false},
      {"jpg of 65535 x 65535", hugeJpg, false},
      {"dds of 65536 x 65536", Dds(65536, 65536, 1, kArgb, dds), false},
      {"dds missing its levels", Dds(4, 4, 3, kArgb, dds), false},
      {"dds with more levels than the chain", Dds(4, 4, 9, kArgb, dds), false},
      {"dds of an unknown format", Dds(4, 4, 1, {0x4, MAKEFOURCC('A', 'B', 'C', 'D'), 0, 0, 0, 0, 0}, dds), false},
      {"ppm cut short", Text("P6 4 4 255\n\x01\x02"), false},
      {"ppm of 65536 x 65536", Text("P6 65536 65536 255\n"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, so that a texture created by an earlier one can't be mistaken for a new
    // one.
    device->lastTexture = nullptr;
    Load(c.file, D3DXERR_INVALIDDATA);
    EXPECT_EQ(device->lastTexture, nullptr);  // nothing was even created
    D3DXIMAGE_INFO info;
    EXPECT_EQ(SUCCEEDED(D3DXGetImageInfoFromFileInMemory(c.file.data(), UINT(c.file.size()), &info)),
              c.headerReadable);
  }
  // Starts as a junk value that is not null, so the check below proves that a failing call clears
  // the output pointer.
  IDirect3DTexture9* tex = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, "no/such/texture.png", &tex), D3DXERR_INVALIDDATA);
  EXPECT_EQ(tex, nullptr);
  // An empty buffer or a missing device is a wrong call and gives D3DERR_INVALIDCALL, while
  // unusable contents give D3DXERR_INVALIDDATA.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, png.data(), 0, &tex), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, png.data(), UINT(png.size()), &tex), D3DERR_INVALIDCALL);
  // With 0 the very next creation fails, and the loader is expected to pass the device's own error
  // code on.
  device->FailCreationAfter(0);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device, png.data(), UINT(png.size()), &tex), E_OUTOFMEMORY);
  EXPECT_EQ(tex, nullptr);
}

TEST_F(TextureTest, JpegHuffmanTablesTooLargeOrNeverDefinedAreHandledSafely) {
  // The JPEG decoder writes past its tables for such a table; the file must not reach it. The
  // same bytes inside an application segment, which the decoder skips, leave a file that loads.
  const Bytes jpg = Encode("jpg", std::vector<DWORD>(16, 0xFF808080), 4, 4, 3);
  ASSERT_GT(jpg.size(), 2u);
  // 0x0123 is 291, the sum given here; the 17 covers the table's class and number byte and its 16
  // counts. Symbols are single bytes, so a table has room for 256 codes at most.
  Bytes table = {0xFF, 0xC4, 0x01, 0x23, 0x00};  // length 2 + 17 + 272, class 0 table 0
  table.insert(table.end(), 16, 17);              // 16 x 17 = 272 codes
  table.insert(table.end(), 272, 0);
  // Inserts the segment right behind the two-byte start marker, which has to stay first in the
  // file.
  auto afterStart = [&](const Bytes& segment) {
    Bytes file(jpg.begin(), jpg.begin() + 2);
    file.insert(file.end(), segment.begin(), segment.end());
    file.insert(file.end(), jpg.begin() + 2, jpg.end());
    return file;
  };
  // The stored length counts its own two bytes but not the marker: the table takes 293 bytes, so
  // the length is 295, written high byte first as 01 27.
  Bytes app = {0xFF, 0xEF, BYTE((table.size() + 2) >> 8), BYTE(table.size() + 2)};
  app.insert(app.end(), table.begin(), table.end());
  Load(afterStart(table), D3DXERR_INVALIDDATA);
  D3DXIMAGE_INFO info;
  const Bytes bad = afterStart(table);
  // The information function has to refuse the file as well, not just the loader.
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(bad.data(), UINT(bad.size()), &info), D3DXERR_INVALIDDATA);
  // The table's marker bytes are in this file too, but as the contents of another segment. A check
  // that searched for FF C4 without stepping over segments would wrongly refuse it.
  FakeTexture* t = Load(afterStart(app));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->levels[0].width, 4u);

  // A scan naming Huffman tables that no segment defined (3 of each class): the decoder must
  // not index through tables it never filled (the sanitizer run sees it if it does).
  Bytes undefinedTables = jpg;
  for (size_t i = 2; i + 5 < undefinedTables.size(); ++i) {
    if (undefinedTables[i] != 0xFF || undefinedTables[i + 1] != 0xDA) continue;
    // The marker and the length take 2 bytes each, so the component count is at +4. Pairs of
    // component id and table numbers follow, which puts the first table byte at +6 and the next
    // ones 2 apart.
    const size_t components = undefinedTables[i + 4];
    for (size_t c = 0; c < components && i + 6 + 2 * c < undefinedTables.size(); ++c)
      undefinedTables[i + 6 + 2 * c] = 0x33;
    break;
  }
  // Fails if no scan header was found and changed, since the rest would then test an intact file.
  ASSERT_NE(undefinedTables, jpg);
  IDirect3DTexture9* tex = nullptr;
  const HRESULT hr = D3DXCreateTextureFromFileInMemory(device, undefinedTables.data(), UINT(undefinedTables.size()), &tex);
  // Both decoding and refusing are accepted, which is why Load, with its one expected code, isn't
  // used here.
  EXPECT_TRUE(hr == D3D_OK || hr == D3DXERR_INVALIDDATA) << std::hex << hr;
  if (tex) keep.emplace_back(tex);
}

TEST_F(TextureTest, SaveAndReloadAndFilter) {
  const std::vector<DWORD> px = {0xFF102030, 0x80405060, 0xFF708090, 0x00A0B0C0};
  FakeTexture* t = Load(Encode("png", px, 2, 2, 4));
  ASSERT_NE(t, nullptr);
  const auto dir = std::filesystem::temp_directory_path() / ("d3dx9_tex_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    D3DXIMAGE_FILEFORMAT format;
    const char* name;
    bool keepsAlpha;
  };
  // These formats keep colours without loss, so pixels are compared exactly. PPM has no alpha, so
  // 0x80405060 is expected back as 0xFF405060.
  for (const Case& c : {Case{D3DXIFF_PNG, "a.png", true}, Case{D3DXIFF_BMP, "a.bmp", true},
                        Case{D3DXIFF_DDS, "a.dds", true}, Case{D3DXIFF_TGA, "a.tga", true},
                        Case{D3DXIFF_PPM, "a.ppm", false}}) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / c.name).string();
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), c.format, t, nullptr), D3D_OK);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, c.format);
    IDirect3DTexture9* back = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &back), D3D_OK);
    keep.emplace_back(back);
    for (UINT i = 0; i < 4; ++i)
      EXPECT_EQ(Pixel(static_cast<FakeTexture*>(back), 0, i % 2, i / 2), c.keepsAlpha ? px[i] : px[i] | 0xFF000000u);
  }
  // Part of a surface.
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
  // The right and bottom edges are exclusive, so this is the right-hand column: 1 wide and 2 high.
  RECT r = {1, 0, 2, 2};
  std::string path = (dir / "part.png").string();
  ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, &r), D3D_OK);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
  EXPECT_EQ(info.Width, 1u);
  EXPECT_EQ(info.Height, 2u);
  // Reaches one pixel beyond the 2 x 2 surface on both sides, which must be refused rather than
  // clipped.
  RECT outside = {0, 0, 3, 3};
  EXPECT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, s, nullptr, &outside), D3DERR_INVALIDCALL);
  // The surface holds a reference on the device, and keep doesn't cover surfaces, so it has to be
  // released by hand before the fixture counts.
  s->Release();
  std::filesystem::remove_all(dir);

  // Filtering rebuilds the lower levels from level 0.
  std::fill(t->levels[1].bits.begin(), t->levels[1].bits.end(), 0);
  // Loading had already built a correct level 1. Since it was zeroed just above, the right value
  // can come only from this call.
  ASSERT_EQ(D3DXFilterTexture(t, nullptr, 0, D3DX_FILTER_BOX), D3D_OK);
  // Alpha is (255 + 128 + 255 + 0) / 4 = 159.5, rounded to 0xA0. Red is (16 + 64 + 112 + 160) / 4
  // = 88, or 0x58, so colours are averaged without weighting by alpha.
  EXPECT_EQ(Pixel(t, 1, 0, 0), 0xA0586878u);  // the 2 x 2 average, rounded
  // The texture has only levels 0 and 1, so level 5 can't serve as the source.
  EXPECT_EQ(D3DXFilterTexture(t, nullptr, 5, D3DX_DEFAULT), D3DERR_INVALIDCALL);
}

}  // namespace

namespace {

// Textures that came with .x files from the wild.
TEST_F(TextureTest, TexturesFromTheWild) {
  const auto dir = std::filesystem::path(SHADOWMAP_SOURCE_DIR) / ".." / "shared" / "peer-x";
  // The corpus lies outside this source directory, so the test is skipped where it isn't present.
  if (!std::filesystem::exists(dir / "test.png")) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* name;
    D3DXIMAGE_FILEFORMAT format;
  };
  for (const Case& c : {Case{"test.png", D3DXIFF_PNG}, Case{"bottom.tga", D3DXIFF_TGA}, Case{"top.tga", D3DXIFF_TGA},
                        Case{"updown.tga", D3DXIFF_TGA}, Case{"dwarf.jpg", D3DXIFF_JPG},
                        Case{"axe.jpg", D3DXIFF_JPG}}) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / c.name).string();
    D3DXIMAGE_INFO info{};
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                           D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info,
                                           nullptr, &tex),
              D3D_OK);
    keep.emplace_back(tex);
    EXPECT_EQ(info.ImageFileFormat, c.format);
    EXPECT_GT(info.Width, 0u);
    // Rounded up to a power of two, with the whole chain below it.
    UINT side = 1, levels = 1;
    while (side < std::max(info.Width, info.Height)) side *= 2, ++levels;
    // The longer side decides the length of the chain: a side of 300 would round up to 512 and
    // give 10 levels.
    EXPECT_EQ(tex->GetLevelCount(), levels);
  }
}

}  // namespace

namespace {

TEST_F(TextureTest, RequirementsAndSurfaceLoading) {
  // A width of 0 asks for the default of 256, and the height of 300 is kept without rounding to a
  // power of two. The 20 levels are cut to the length of the full chain: 300, 150, 75, 37, 18, 9,
  // 4, 2, 1.
  UINT w = 0, h = 300, levels = 20;
  D3DFORMAT f = D3DFMT_UNKNOWN;
  ASSERT_EQ(D3DXCheckTextureRequirements(device, &w, &h, &levels, 0, &f, D3DPOOL_MANAGED), D3D_OK);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 300u);
  EXPECT_EQ(levels, 9u);  // 300 needs nine halvings to reach 1
  EXPECT_EQ(f, D3DFMT_A8R8G8B8);

  IDirect3DTexture9* tex = nullptr;
  // Nothing is loaded into this texture yet, so it still has the fake's 0xCD fill, which the check
  // of the left half relies on.
  ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
  keep.emplace_back(tex);
  auto* t = static_cast<FakeTexture*>(tex);
  ASSERT_EQ(t->levels.size(), 1u);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &surface), D3D_OK);

  // 2 x 2 R5G6B5 pixels into the right half, doubled in height by the point filter.
  const WORD src[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  RECT from = {0, 0, 2, 2}, to = {2, 0, 4, 4};
  // The source pitch is 4 bytes, two pixels of 2 bytes. Each source row fills two target rows, so
  // target pixel (3, 1) comes from source pixel (1, 0), the green one.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, &to, src, D3DFMT_R5G6B5, 4, nullptr, &from,
                                      D3DX_FILTER_POINT, 0),
            D3D_OK);
  EXPECT_EQ(Pixel(t, 0, 2, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(t, 0, 3, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel(t, 0, 2, 3), 0xFF0000FFu);
  EXPECT_EQ(Pixel(t, 0, 0, 0), 0xCDCDCDCDu);  // left half untouched

  // A file into the left half, one pixel keyed out.
  Bytes png = Encode("png", {0xFF123456, 0xFFFF00FF, 0xFF123456, 0xFF123456, 0xFF123456, 0xFF123456, 0xFF123456,
                             0xFF123456},
                     2, 4, 3);
  // Has exactly the size of the 2 x 4 image, so with D3DX_FILTER_NONE each pixel is copied one to
  // one.
  RECT left = {0, 0, 2, 4};
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &left, png.data(), UINT(png.size()), nullptr,
                                            D3DX_FILTER_NONE, 0xFFFF00FF, &info),
            D3D_OK);
  EXPECT_EQ(info.Height, 4u);
  EXPECT_EQ(Pixel(t, 0, 0, 0), 0xFF123456u);
  EXPECT_EQ(Pixel(t, 0, 1, 0) & 0xFFFFFF, 0u);  // keyed: black (no alpha in X8R8G8B8)

  // Surface to surface, whole.
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &other), D3D_OK);
  keep.emplace_back(other);
  IDirect3DSurface9* otherSurface = nullptr;
  ASSERT_EQ(other->GetSurfaceLevel(0, &otherSurface), D3D_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromSurface(otherSurface, nullptr, nullptr, surface, nullptr, nullptr, D3DX_DEFAULT, 0),
            D3D_OK);
  // This green pixel was written by the load from memory. Finding it here also shows that the file
  // loaded into the left half didn't touch the right one.
  EXPECT_EQ(Pixel(static_cast<FakeTexture*>(other), 0, 3, 1), 0xFF00FF00u);
  RECT outside = {0, 0, 5, 5};
  EXPECT_EQ(D3DXLoadSurfaceFromSurface(otherSurface, nullptr, &outside, surface, nullptr, nullptr, D3DX_DEFAULT, 0),
            D3DERR_INVALIDCALL);
  // Both surfaces hold references on the device, so they have to go before TearDown expects its
  // count to reach 0.
  otherSurface->Release();
  surface->Release();
}

}  // namespace
