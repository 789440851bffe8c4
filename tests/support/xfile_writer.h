// A little writer for the binary encoding of .x files: tokens appended in file order.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct XBinary {
  std::string bytes;
  explicit XBinary(const char* header) : bytes(header) {}
  XBinary& Word(uint16_t w) { bytes.append(reinterpret_cast<char*>(&w), 2); return *this; }
  XBinary& Dword(uint32_t d) { bytes.append(reinterpret_cast<char*>(&d), 4); return *this; }
  XBinary& Name(const std::string& s) { Word(1).Dword(uint32_t(s.size())); bytes += s; return *this; }
  XBinary& String(const std::string& s) { Word(2).Dword(uint32_t(s.size())); bytes += s; return Word(20); }
  XBinary& Ints(std::vector<uint32_t> v) {
    Word(6).Dword(uint32_t(v.size()));
    for (auto x : v) Dword(x);
    return *this;
  }
  template <class F>
  XBinary& Floats(std::vector<F> v) {
    Word(7).Dword(uint32_t(v.size()));
    for (F x : v) bytes.append(reinterpret_cast<char*>(&x), sizeof(F));
    return *this;
  }
  XBinary& Open() { return Word(10); }
  XBinary& Close() { return Word(11); }
};

// The compressed form of a .x file ("tzip"/"bzip" by `kind`): the header, the total size, then
// blocks of (raw size, packed size, "CK", raw deflate) each primed with the data before it.
// Empty when deflate fails.
inline std::string MszipCompress(const std::string& file, char kind, size_t blockSize) {
  std::string out = file.substr(0, 16);
  out[8] = kind;
  out.replace(9, 3, "zip");
  uint32_t total = uint32_t(file.size());
  out.append(reinterpret_cast<char*>(&total), 4);
  std::string body = file.substr(16);
  for (size_t at = 0; at < body.size(); at += blockSize) {
    std::string chunk = body.substr(at, blockSize);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (at > 0) {
      size_t dict = std::min<size_t>(at, 32768);
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(body.data() + at - dict), uInt(dict));
    }
    std::vector<unsigned char> packed(deflateBound(&z, uLong(chunk.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = uInt(chunk.size());
    z.next_out = packed.data();
    z.avail_out = uInt(packed.size());
    const int done = deflate(&z, Z_FINISH);
    size_t n = packed.size() - z.avail_out;
    deflateEnd(&z);
    if (done != Z_STREAM_END) return std::string();
    uint16_t raw = uint16_t(chunk.size()), size = uint16_t(n + 2);
    out.append(reinterpret_cast<char*>(&raw), 2);
    out.append(reinterpret_cast<char*>(&size), 2);
    out += "CK";
    out.append(reinterpret_cast<char*>(packed.data()), n);
  }
  return out;
}

}  // namespace testsupport
