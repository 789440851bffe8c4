// Writes the seed corpora under fuzz/corpus/ from media/ and small inputs made here, using the
// layer's own compiler and assembler for bytecode. Run from the fuzz build:
//   build/fuzz/fuzz/fuzz_seedgen <repo root>
// The output is committed; rerun it when the formats change.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "d3dx9shader.h"
#include "../tests/support/xfile_writer.h"

namespace {

// Prefix for the paths in Read and Write. main sets it before the first seed is made, to the
// argument or to "." (the current directory).
std::string root;

// Binary mode keeps CR LF and NUL bytes as they are on disk. A file that can't be opened gives an
// empty string and no message, so its seed comes out empty.
std::string Read(const std::string& path) {
  std::ifstream in(root + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the target's directory on the way, so seeds can be written in whatever order; the quotes
// let the root hold spaces. An existing seed of the same name is replaced. If mkdir fails, the
// seed is skipped without a message and the run goes on.
void Write(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string dir = root + "/fuzz/corpus/" + target;
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return;
  std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

using Binary = testsupport::XBinary;

// F is the width of the floats written and must agree with the header: float for "0032", double
// for "0064". The calls nest, so each Open needs its Close; a missing one would put later objects
// inside the wrong parent.
template <class F>
std::string BinaryMesh(const char* header) {
  Binary b(header);
  // A template declaration for the reader to step over. In the binary .x tokens 31 starts a
  // template, 5 is a GUID whose 16 raw bytes follow, 41 is the DWORD type and 20 a semicolon.
  b.Word(31).Name("Thing").Open().Word(5);
  b.bytes.append(16, '\x11');
  b.Word(41).Name("x").Word(20).Close();
  b.Name("Frame").Name("F").Open();
  b.Name("FrameTransformMatrix").Open().Floats<F>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 1}).Close();
  b.Name("Mesh").Open();
  // Four positions, then two faces, each led by its own index count: 3 with 0, 1, 2 and 3 with 1,
  // 3, 2.
  b.Ints({4}).Floats<F>({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}).Ints({2, 3, 0, 1, 2, 3, 1, 3, 2});
  b.Name("MeshNormals").Open().Ints({1}).Floats<F>({0, 0, 1}).Ints({2, 3, 0, 0, 0, 3, 0, 0, 0}).Close();
  b.Name("MeshTextureCoords").Open().Ints({4}).Floats<F>({0, 0, 1, 0, 0, 1, 1, 1}).Close();
  // Two materials, two face entries, then the entries: face 0 takes material 0 and face 1 takes
  // material 1. The two Material objects below are numbered by their order.
  b.Name("MeshMaterialList").Open().Ints({2, 2, 0, 1});
  // Eleven floats: four of diffuse colour, the power (2), three of specular and three of emissive.
  b.Name("Material").Open().Floats<F>({0.25, 0.5, 0.75, 1, 2, 0, 0, 0, 0, 0, 0});
  b.Name("TextureFilename").Open().String("wood.bmp").Close().Close();
  b.Name("Material").Open().Floats<F>({1, 1, 1, 1, 8, 1, 1, 1, 0, 0, 0}).Close();
  // Ends MeshMaterialList and then Mesh; the Close after it ends Frame.
  b.Close().Close();
  b.Close();
  return b.bytes;
}


// Covers what BinaryMesh doesn't: a material shared by reference ({Red}), nested frames, a
// four-cornered face next to a triangle, colours for just vertices 0 and 3, and duplication
// indices. With the child's matrix applied first, corner (1, 1, 0) becomes (2, 7, 0) in Root and
// (12, 7, 0) outside it.
const char kTextMesh[] = R"(xof 0303txt 0032
template Unused {
  <11111111-2222-3333-4444-555555555555>
  DWORD value;
  array FLOAT f[value];
}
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
    1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, 0.0, 0.0, 1.0;;
  }
  Frame Child {
    FrameTransformMatrix { 2.0,0.0,0.0,0.0, 0.0,2.0,0.0,0.0, 0.0,0.0,2.0,0.0, 0.0,5.0,0.0,1.0;; }
    Mesh Quad {
      4;
      0.0; 0.0; 0.0;, 1.0; 0.0; 0.0;, 1.0; 1.0; 0.0;, 0.0; 1.0; 0.0;;
      2;
      3; 0, 1, 2;, 4; 0, 2, 3, 1;;
      MeshNormals { 1; 0.0; 0.0; 1.0;; 2; 3; 0, 0, 0;, 4; 0, 0, 0, 0;; }
      MeshTextureCoords { 4; 0.0; 0.0;, 1.0; 0.0;, 1.0; 1.0;, 0.0; 1.0;; }
      MeshVertexColors { 2; 0; 1.0; 0.0; 0.0; 1.0;;, 3; 0.0; 1.0; 0.0; 1.0;;; }
      MeshMaterialList { 2; 2; 0, 1;; {Red} Material { 0.0; 1.0; 0.0; 1.0;; 2.0; 0.0; 0.0; 0.0;; 0.0; 0.0; 0.0;; } }
      VertexDuplicationIndices { 4; 4; 0, 1, 2, 3; }
    }
  }
}
)";

// A 4 x 4 picture with alpha, as stb writes it.
void Sink(void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); }

// Builds a DDS file as 32 DWORDs (the magic and a 124-byte header) followed by dataBytes of
// pattern. The payload length isn't derived from the size, format or mips, so a caller can declare
// more than follows; for a well-formed file the caller has to add up the levels itself.
std::string Dds(uint32_t flags, uint32_t w, uint32_t h, uint32_t mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits,
                uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t caps2, size_t dataBytes) {
  std::vector<uint32_t> d(32, 0);
  d[0] = 0x20534444;  // "DDS "
  d[1] = 124;
  d[2] = flags;
  d[3] = h;
  d[4] = w;
  d[7] = mips;
  d[19] = 32;
  d[20] = pfFlags;
  d[21] = fourCC;
  d[22] = bits;
  d[23] = r;
  d[24] = g;
  d[25] = b;
  d[26] = a;
  // The capability bits follow from the other arguments: 0x1000 marks a texture, more than one mip
  // adds 0x400008, and a cube adds 8. Three mips give 0x401008, a cube without mips 0x1008.
  d[27] = 0x1000 | (mips > 1 ? 0x400008 : 0) | (caps2 ? 8 : 0);
  d[28] = caps2;
  std::string out(reinterpret_cast<char*>(d.data()), 128);
  // 37 is odd, so the pattern runs through 256 different bytes before it repeats.
  for (size_t i = 0; i < dataBytes; ++i) out += char(i * 37);
  return out;
}

// Shared by the compiled, assembled and hand-made programs, which all land in one corpus; names
// must differ or the later one replaces the earlier.
void Bytecode(const std::string& name, const std::vector<unsigned char>& code) {
  Write("fuzz_bytecode", name, std::string(code.begin(), code.end()));
}

// One source gives up to two seeds. The text goes out first, under a line with profile and entry,
// so it is kept even when compiling fails; the bytecode follows on success. A failure is printed
// and the run goes on.
void CompileSeed(const std::string& source, const char* entry, const char* profile, const std::string& name) {
  Write("fuzz_compile", name, std::string(profile) + " " + entry + "\n" + source);
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  if (SUCCEEDED(D3DXCompileShader(source.data(), UINT(source.size()), nullptr, nullptr, entry, profile, 0, &code, &errors,
                                  nullptr))) {
    // The bytes belong to the buffer, so they are copied into the vector before code is released.
    auto* p = static_cast<unsigned char*>(code->GetBufferPointer());
    Bytecode(name + ".bin", std::vector<unsigned char>(p, p + code->GetBufferSize()));
    code->Release();
  } else if (errors) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), static_cast<const char*>(errors->GetBufferPointer()));
  }
  // Outside both branches, since a compile that succeeds may still hand back warnings.
  if (errors) errors->Release();
}

// Like CompileSeed, but the text carries its own version line and no error buffer is asked for: a
// source that doesn't assemble leaves its text seed and no message.
void AssembleSeed(const std::string& source, const std::string& name) {
  Write("fuzz_assemble", name, source);
  ID3DXBuffer* code = nullptr;
  if (SUCCEEDED(D3DXAssembleShader(source.data(), UINT(source.size()), nullptr, nullptr, 0, &code, nullptr))) {
    auto* p = static_cast<unsigned char*>(code->GetBufferPointer());
    Bytecode(name + ".bin", std::vector<unsigned char>(p, p + code->GetBufferSize()));
    code->Release();
  }
}

// Little-endian 32-bit value at `at`.
void Put32(std::string& s, size_t at, uint32_t v) {
  // Overwrites four bytes in place, lowest first, without growing the string; at + 3 must lie
  // inside it.
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Derives damaged seeds from the good ones main has made, so that the fuzzer starts close to the
// length and count checks instead of having to find them.
void TruncatedAndOversizedSeeds(const std::string& bin32, const std::string& fx, const std::string& small) {
  // .x: cut in the middle of a token, counts of 2^32 - 1 in both forms, a compressed file whose
  // total and block sizes say more than it holds.
  Write("fuzz_xfile", "truncated-binary.x", bin32.substr(0, bin32.size() / 2 + 1));
  Write("fuzz_xfile", "truncated-text.x", std::string(kTextMesh).substr(0, 700));
  {
    Binary b("xof 0303bin 0032");
    // As a vertex count, 2^32 - 1 also tests the arithmetic: at 12 bytes a position, the size
    // wraps to 0xFFFFFFF4 in 32 bits.
    b.Name("Mesh").Open().Ints({0xFFFFFFFFu, 0, 0, 0});
    // 16 is the length of the xof header, so this repeats the first eight bytes of the token
    // stream.
    b.bytes += b.bytes.substr(16, 8);  // a few bytes more, far fewer than declared
    Write("fuzz_xfile", "huge-count-binary.x", b.bytes);
    Binary f("xof 0303bin 0032");
    // 2^30 floats of four bytes are 2^32 bytes, which is 0 in 32 bits: a length check done in that
    // width would pass.
    f.Name("Mesh").Open().Word(7).Dword(0x40000000u);  // a float list of 2^30 with none
    Write("fuzz_xfile", "huge-float-list-binary.x", f.bytes);
  }
  Write("fuzz_xfile", "huge-count-text.x", "xof 0303txt 0032\nMesh { 4294967295; 0.0; 0.0; 0.0;; 1; 3; 0, 0, 0;; }\n");
  Write("fuzz_xfile", "huge-faces-text.x",
        "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1000000000; 3; 0, 1, 2;; }\n");
  {
    std::string zip = testsupport::MszipCompress(bin32, 'b', 60);
    std::string total = zip;
    // The total size sits right after the 16-byte xof header. It takes four bytes, so the first
    // block starts at 20, where the next edit goes.
    Put32(total, 16, 0xFFFFFFF0u);
    Write("fuzz_xfile", "zip-huge-total.x", total);
    std::string block = zip;
    block[20] = char(0xFF), block[21] = char(0xFF);  // the first block's raw size: 65535
    Write("fuzz_xfile", "zip-huge-block.x", block);
    Write("fuzz_xfile", "zip-truncated.x", zip.substr(0, zip.size() * 2 / 3));
  }

  // Pictures: headers of 65535 x 65535 (or more) over a few bytes, and files cut short.
  std::vector<std::pair<std::string, std::string>> pictures;
  // 65535 x 65535 is 4294836225 and still fits 32 bits; four bytes a pixel no longer does. 64
  // bytes follow.
  pictures.push_back({"huge-argb.dds", Dds(0x1007, 65535, 65535, 0, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 64)});
  // A 4 x 4 picture has three levels (4, 2, 1), yet the header claims 2^32 - 1.
  pictures.push_back({"huge-mips.dds", Dds(0x1007 | 0x20000, 4, 4, 0xFFFFFFFFu, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF,
                                           0xFF000000, 0, 64)});
  // The width makes 0x1FFFFFFC blocks, and at 8 bytes each a row takes 0xFFFFFFE0, just inside 32
  // bits; multiplying by the rows goes far beyond. The payload is a single block.
  pictures.push_back({"huge-dxt1.dds", Dds(0x1007, 0x7FFFFFF0u, 0x7FFFFFF0u, 0, 4, 0x31545844, 0, 0, 0, 0, 0, 0, 8)});
  // 16 x 16 needs 16 blocks of 16 bytes, 256 in all; 40 bytes stop halfway through the third.
  pictures.push_back({"truncated-dxt5.dds", Dds(0x1007, 16, 16, 0, 4, 0x35545844, 0, 0, 0, 0, 0, 0, 40)});
  unsigned char px[4 * 4 * 4];
  for (int i = 0; i < 64; ++i) px[i] = static_cast<unsigned char>(i * 29);
  std::string png, bmp, tga, jpg;
  stbi_write_png_to_func(Sink, &png, 4, 4, 4, px, 16);
  stbi_write_bmp_to_func(Sink, &bmp, 4, 4, 3, px);
  stbi_write_tga_to_func(Sink, &tga, 4, 4, 4, px);
  stbi_write_jpg_to_func(Sink, &jpg, 4, 4, 3, px, 90);
  pictures.push_back({"truncated.png", png.substr(0, png.size() / 2)});
  pictures.push_back({"truncated.jpg", jpg.substr(0, jpg.size() / 2)});
  // With three components the headers take 54 bytes, so two pixels of the first row are left.
  pictures.push_back({"truncated.bmp", bmp.substr(0, 60)});
  // The TGA header is 18 bytes; the 12 after it end inside the first row.
  pictures.push_back({"truncated.tga", tga.substr(0, 30)});
  {
    std::string b = bmp;
    // Width and height are signed in a BMP, and a negative height means rows from the top, so this
    // is the largest positive value.
    Put32(b, 18, 0x7FFFFFFFu), Put32(b, 22, 0x7FFFFFFFu);
    pictures.push_back({"huge.bmp", b});
    std::string p = png;  // IHDR's width and height (its CRC is left as it was)
    // PNG stores numbers high byte first while Put32 writes the low byte first, so the constant is
    // reversed: the file holds 7F FF FF FF, or 2^31 - 1, the largest size PNG permits.
    Put32(p, 16, 0xFFFFFF7Fu), Put32(p, 20, 0xFFFFFF7Fu);
    pictures.push_back({"huge.png", p});
    std::string t = tga;
    // Bytes 12 to 15 are the 16-bit width and height, both 65535 now.
    t[12] = t[13] = t[14] = t[15] = char(0xFF);
    pictures.push_back({"huge.tga", t});
  }
  pictures.push_back({"huge.ppm", "P6\n65535 65535\n255\n" + std::string("\x01\x02\x03\x04", 4)});
  pictures.push_back({"huge-width.ppm", "P5 4294967295 1 255 \x01"});
  for (auto& [n, b] : pictures) {
    Write("fuzz_image", n, b);
    // fuzz_texture takes its first byte as options, so one is put in front. huge-argb.dds has 13
    // letters: 13 * 29 = 377, kept as 121 (0x79), which picks the Ex call, D3DFMT_R32F and
    // D3DX_FILTER_NONE.
    Write("fuzz_texture", n, std::string(1, char(n.size() * 29)) + b);
  }

  // Effects and shaders: cut short, arrays far beyond any register file, includes served from
  // the input's parts (include_parts.h): nested, missing, recursive and doubling at each level.
  Write("fuzz_effect", "truncated-shadowmap.fx", fx.substr(0, fx.size() / 2));
  // 2^28 float4s are 2^32 bytes, again 0 in 32 bits.
  Write("fuzz_effect", "huge-array.fx",
        "float4 a[268435456];\nfloat4 ps() : COLOR { return a[3]; }\n"
        "technique T { pass P { PixelShader = compile ps_2_0 ps(); } }\n");
  // Uses k and c without declaring them, so it compiles only where the text around it or an
  // include supplies both.
  const std::string body =
      "float4 vs(float4 p : POSITION) : POSITION { return p * k; }\n"
      "float4 ps() : COLOR { return c; }\n";
  const std::string technique =
      "technique T { pass P { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 ps(); } }\n";
  // Part 1 declares c and opens part 2, which holds k and the functions, so the technique depends
  // on two levels of includes. The separator needs a newline on both sides for SplitParts to see
  // it.
  Write("fuzz_effect", "include-parts.fx",
        "#include \"1\"\n" + technique + "\n%%\nfloat4 c;\n#include \"2\"\n\n%%\nstatic const float k = 2;\n" + body);
  // The input has parts 0 and 1 only, so Open fails for "7".
  Write("fuzz_effect", "include-parts-missing.fx", "#include \"7\"\nfloat4 c;\n" + technique + "\n%%\n" + body);
  // PartsInclude serves part 1 again at every level; ending the recursion is up to the compiler.
  Write("fuzz_effect", "include-parts-self.fx", "#include \"1\"\n" + technique + "\n%%\n#include \"1\"\n");
  // Part 1 includes itself twice, so the opens double with depth: 20 levels down there would be
  // about a million. A limit on depth alone doesn't bound that work.
  Write("fuzz_effect", "include-parts-doubling.fx",
        "float4 c; static const float k = 1;\n#include \"1\"\n" + body + technique +
            "\n%%\n#define ONCE 1\n#include \"1\"\n#include \"1\"\n");
  // The second include must add nothing: without the guard, c and k would be defined twice.
  Write("fuzz_effect", "include-parts-guarded.fx",
        "#include \"1\"\n#include \"1\"\n" + body + technique +
            "\n%%\n#ifndef GUARD\n#define GUARD\nfloat4 c; static const float k = 3;\n#endif\n");
  Write("fuzz_effect", "include-parts-small.fx", "#include \"1\"\n\n%%\n" + small);
  Write("fuzz_compile", "truncated-small-PS-ps_2_0", "ps_2_0 PS\n" + small.substr(0, small.size() * 3 / 4));
  Write("fuzz_compile", "include-parts-vs_2_0",
        "vs_2_0 main\n#include \"1\"\nfloat4 main(float4 p : POSITION) : POSITION { return f(p); }\n"
        "\n%%\n#include \"2\"\nfloat4 f(float4 p) { return p * s; }\n\n%%\nstatic const float s = 0.5;\n");
  Write("fuzz_compile", "include-parts-self-ps_2_0",
        "ps_2_0 main\n#include \"1\"\nfloat4 main() : COLOR { return 1; }\n\n%%\n#include \"1\"\n");
  // Stops inside the last register's name, before its number.
  Write("fuzz_assemble", "truncated-vs20.asm", "vs_2_0\ndef c8, 1, 0.5, -2, 0\ndcl_position v0\nm4x4 oPos, v0, c");
  // Put together this reads def c0, mov r0, c0, mov oC0, r0, with the include in part 1 reached
  // after its def.
  Write("fuzz_assemble", "include-parts.asm",
        "ps_2_0\n#include \"1\"\nmov oC0, r0\n\n%%\ndef c0, 1, 0, 0, 1\n#include \"2\"\n\n%%\nmov r0, c0\n");

  // Bytecode: a comment that declares 32767 DWORDs over four, a program cut in an instruction.
  {
    std::vector<unsigned char> code;
    auto dw = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) code.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // The high half of the second token, 0x7FFF, is the comment's length. The DWORD after it
    // spells CTAB, so a search for the constant table gets as far as its header.
    dw(0xFFFE0200u), dw(0x7FFFFFFEu), dw(0x42415443u), dw(0), dw(0), dw(0x0000FFFFu);
    Bytecode("huge-comment.bin", code);
    code.clear();
    // The 3 in the top byte of the second token promises three operand tokens; one follows.
    dw(0xFFFF0200u), dw(0x03000005u), dw(0x800F0000u);  // mul r0, ... with two operands missing
    Bytecode("truncated-instruction.bin", code);
  }

  // Registry stores cut in a key, in a quoted value and in a hex continuation.
  Write("fuzz_registry", "truncated-key.txt", "[Software\\Shadowmap\\Sett");
  Write("fuzz_registry", "truncated-value.txt", "[A]\n\"Name\"=\"a long value that never en");
  // The continued line ends in a comma, so the list stops where another byte is due.
  Write("fuzz_registry", "truncated-hex.txt", "[A]\n\"Blob\"=hex:01,02,\\\n  03,");
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because Read and Write build their paths from it.
  root = argc > 1 ? argv[1] : ".";

  // .x: text, binary (float and double), both compressed, the chess board as generated.
  Write("fuzz_xfile", "text.x", kTextMesh);
  // bin32 is kept because the compressed and the damaged .x seeds are made from it.
  std::string bin32 = BinaryMesh<float>("xof 0303bin 0032"), bin64 = BinaryMesh<double>("xof 0303bin 0064");
  Write("fuzz_xfile", "binary32.x", bin32);
  Write("fuzz_xfile", "binary64.x", bin64);
  Write("fuzz_xfile", "binary-zip.x", testsupport::MszipCompress(bin32, 'b', 60));
  Write("fuzz_xfile", "text-zip.x", testsupport::MszipCompress(kTextMesh, 't', 200));
  Write("fuzz_xfile", "chess.x", Read("media/chess.x"));

  // Images: each decoder's format, small.
  unsigned char px[4 * 4 * 4];
  for (int i = 0; i < 64; ++i) px[i] = static_cast<unsigned char>(i * 17);
  // px has room for four components; with fewer, the writers use just its first 16 or 48 bytes.
  for (int comp : {1, 3, 4}) {
    std::string png, bmp, tga, jpg;
    stbi_write_png_to_func(Sink, &png, 4, 4, comp, px, 4 * comp);
    stbi_write_bmp_to_func(Sink, &bmp, 4, 4, comp, px);
    stbi_write_tga_to_func(Sink, &tga, 4, 4, comp, px);
    stbi_write_jpg_to_func(Sink, &jpg, 4, 4, comp, px, 90);
    std::string c = std::to_string(comp);
    // The first entry spells out std::pair and so fixes the type for the braced ones after it.
    // Pointers spare copies of the pictures.
    for (auto [n, b] : {std::pair{"png", &png}, {"bmp", &bmp}, {"tga", &tga}, {"jpg", &jpg}}) {
      Write("fuzz_image", "c" + c + "." + n, *b);
      // comp picks the options: 1 gives 37 (Ex, one level, A1R5G5B5), 3 gives 111 (Ex, 3 x 5, one
      // level, A4R4G4B4, no filter), and 4 gives 148, which is even and takes the plain call.
      Write("fuzz_texture", "c" + c + "." + n, std::string(1, char(comp * 37)) + *b);
    }
  }
  std::string media = Read("media/board_light.bmp");
  Write("fuzz_image", "board.bmp", media);
  // Payloads are sized to match their headers: argb.dds has levels of 64, 16 and 4 bytes, dxt1.dds
  // 32 and then 8 for each smaller level, as a block is the least a level can take. Binary pixels
  // with NULs need the explicit string length, or they would end at the first one.
  std::vector<std::pair<std::string, std::string>> more = {
      {"p6.ppm", "P6\n2 2\n255\n" + std::string("\xff\0\0\0\xff\0\0\0\xff\x80\x80\x80", 12)},
      {"p3.ppm", "P3\n# comment\n2 1\n65535\n0 0 0 65535 32768 1\n"},
      {"p5.ppm", "P5 3 1 255 " + std::string("\x01\x80\xff", 3)},
      {"p2.ppm", "P2\n2 2\n15\n0 5 10 15\n"},
      {"argb.dds", Dds(0x1007 | 0x20000, 4, 4, 3, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 4 * 4 * 4 + 2 * 2 * 4 + 4)},
      {"rgb565.dds", Dds(0x1007, 4, 2, 0, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 16)},
      {"dxt1.dds", Dds(0x1007 | 0x20000, 8, 8, 4, 4, 0x31545844, 0, 0, 0, 0, 0, 0, 32 + 8 + 8 + 8)},
      {"dxt5.dds", Dds(0x1007, 4, 4, 0, 4, 0x35545844, 0, 0, 0, 0, 0, 0, 16)},
      {"r32f.dds", Dds(0x1007, 2, 2, 0, 4, 114, 0, 0, 0, 0, 0, 0, 16)},
      {"l8.dds", Dds(0x1007, 4, 4, 0, 0x20000, 0, 8, 0xFF, 0, 0, 0, 0, 16)},
      {"cube.dds", Dds(0x1007, 2, 2, 0, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0xFE00, 6 * 16)},
  };
  for (auto& [n, b] : more) {
    Write("fuzz_image", n, b);
    // An even name length gives an even options byte and so the plain call: p6.ppm gives 6 * 29 =
    // 174.
    Write("fuzz_texture", n, std::string(1, char(n.size() * 29)) + b);
  }

  // Effects and shaders: the scene's effect and small ones of our own.
  std::string fx = Read("media/shadowmap.fx");
  Write("fuzz_effect", "shadowmap.fx", fx);
  // Small but broad: defaults, an array, a sampler bound to a texture, a loop and a branch in PS,
  // a NULL pixel shader, an unnamed pass and profiles from 1.1 to 3.0. The entries compiled below
  // and two of the damaged seeds rely on the names VS and PS or on this text.
  const char* small = R"(
float4x4 mWVP;
float4 vCol = { 0.25, 0.5, 0.75, 1.0 };
float fScale : SCALE = 2.0;
float3 vArr[2];
int iCount = 3;
bool bOn = true;
texture Tex;
sampler Samp = sampler_state { Texture = <Tex>; MinFilter = Linear; MagFilter = Point; AddressU = Clamp; };
struct VSOut { float4 p : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) {
  VSOut o;
  o.p = mul(p, mWVP) * fScale;
  o.uv = uv;
  return o;
}
float4 PS(float2 uv : TEXCOORD0) : COLOR {
  float4 c = tex2D(Samp, uv) * vCol;
  for (int i = 0; i < 2; ++i) c.rgb += vArr[i];
  if (c.a < 0.5) c = saturate(c * 2 - 1);
  return lerp(c, float4(1, 0, 0, 1), dot(c.rgb, float3(0.3, 0.59, 0.11)));
}
technique T0 {
  pass P0 {
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PS();
    CullMode = None; ZEnable = false; AlphaBlendEnable = TRUE; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha;
  }
  pass P1 { VertexShader = compile vs_1_1 VS(); PixelShader = NULL; ZFunc = LessEqual; }
}
technique T1 { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
  Write("fuzz_effect", "small.fx", small);
  // The entry names must exist in media/shadowmap.fx; one that doesn't is reported by CompileSeed
  // and yields no bytecode.
  for (auto [entry, profile] : {std::pair{"DepthVS", "vs_2_0"}, {"DepthPS", "ps_2_0"}, {"SceneVS", "vs_2_0"},
                                {"ScenePS", "ps_2_0"}, {"SceneVS", "vs_3_0"}, {"ScenePS", "ps_3_0"}})
    CompileSeed(fx, entry, profile, std::string("shadowmap-") + entry + "-" + profile);
  for (auto [entry, profile] : {std::pair{"VS", "vs_1_1"}, {"VS", "vs_2_0"}, {"PS", "ps_2_0"}, {"VS", "vs_3_0"},
                                {"PS", "ps_3_0"}})
    CompileSeed(small, entry, profile, std::string("small-") + entry + "-" + profile);

  // Covers def, swizzles and negation: the mad gives oT0.x = v3.x * 0.5 + 2 and oT0.y = v3.y *
  // 0.5.
  AssembleSeed(R"(vs_2_0
def c8, 1, 0.5, -2, 0   ; constants
dcl_position v0
dcl_texcoord1 v3
m4x4 oPos, v0, c0
mad oT0.xy, v3, c8.y, -c8.zwzw
mov oD0, c8.x
)", "vs20.asm");
  // Saturate applies after the negation: r0.x = -0.25 makes r1 0.25, while a positive r0.x makes
  // it 0.
  AssembleSeed(R"(ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mov_sat r1, -r0.x
add r0, r0, r1
mov oC0, r0
)", "ps20.asm");
  // Relative addressing: with c9.x = 2, c[a0.x + 4] reads c6.
  AssembleSeed(R"(vs_1_1
dcl_position v0
dcl_normal v1
mov a0.x, c9.x
m4x4 oPos, v0, c0
dp3 r0, v1, c[a0.x + 4]
max r0, r0, c8.y
mov oD0, r0
)", "vs11.asm");
  // Flow control: i0 runs the loop three times with aL from 0 in steps of 1, and the sum is
  // negated when its red is above 0.
  AssembleSeed(R"(ps_3_0
dcl_texcoord0 v0.xy
dcl_2d s0
defi i0, 3, 0, 1, 0
def c1, 0, 0, 0, 0
mov r1, c1
loop aL, i0
texld r0, v0, s0
add r1, r1, r0
endloop
if_gt r1.x, c1.x
mov r1, -r1
endif
mov oC0, r1
)", "ps30.asm");

  // Registry stores.
  Write("fuzz_registry", "store.txt", R"(; shadowmap registry: HKEY_CURRENT_USER
; a comment
# another
[Software\Microsoft\DirectX SDK]
"DX9SDK Samples Path"="C:\Tools \"quoted\" \\ end"
"Count"=dword:0000002a
@="default"
[Software\Shadowmap\Settings]
"Blob"=hex:01,02,ff
"Multi"=hex(7):61,00,62,00,\
  00,00
"Other"=hex(b):01,02,03,04,05,06,07,08
[Software\Shadowmap\Settings\Sub]
not a value line
[bad\\name]
"Count"=dword:1
)");
  // CR LF line ends, a key that is a child of the first once case is ignored, and a default value
  // with no bytes.
  Write("fuzz_registry", "crlf.txt", "[A]\r\n\"x\"=\"y\"\r\n[a\\b]\r\n@=hex:\r\n");

  // What the file readers hand the parsers at their worst: files cut short, and headers that
  // declare far more than follows (a count, a size, a picture's dimensions).
  TruncatedAndOversizedSeeds(bin32, fx, small);
  return 0;
}
