// A little writer for the binary encoding of .x files: tokens appended in file order.
#pragma once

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

}  // namespace testsupport
