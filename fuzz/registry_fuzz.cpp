// The registry store's file reader: any file is read without fault, and what the store
// writes back reads back to the same text (values survive a save unchanged).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string once = win32::registry_testing::ReadAndWriteStore(1, reinterpret_cast<const char*>(data), size);
  if (once.empty()) return 0;
  std::string twice = win32::registry_testing::ReadAndWriteStore(1, once.data(), once.size());
  if (twice != once) std::abort();
  return 0;
}
