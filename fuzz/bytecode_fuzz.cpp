// The shader bytecode reader and validator, the disassembler and the constant-table reader
// over any DWORD stream: a program that parses must disassemble and re-parse the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/shader/bytecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<DWORD> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  d3d9::shader::Program program;
  std::string error;
  bool ok = d3d9::shader::Parse(tokens.data(), tokens.size(), &program, &error);
  UINT bytes = 0;
  if (d3d9::shader::Validate(tokens.data(), tokens.size(), &bytes) != ok) std::abort();
  if (!ok) return 0;
  if (bytes == 0 || bytes > tokens.size() * 4 || bytes % 4 != 0) std::abort();
  std::string text = d3d9::shader::Disassemble(program);
  d3d9::shader::ConstantTable table;
  d3d9::shader::ReadConstantTable(program, &table);
  // What it accepted it accepts again from its own copy of the tokens.
  d3d9::shader::Program again;
  if (!d3d9::shader::Parse(program.tokens.data(), program.tokens.size(), &again)) std::abort();
  return 0;
}
