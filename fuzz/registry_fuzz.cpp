// The registry store's file reader: any file is read without fault, and what the store writes
// back after a change holds the same values as the file it read (lines that are not values may
// move with their key, so the text itself need not come back the same).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string written = win32::registry_testing::ReadAndWriteStore(1, text, size);
  if (written.empty()) return 0;
  std::string before = win32::registry_testing::ReadStoreValues(text, size);
  std::string after = win32::registry_testing::ReadStoreValues(written.data(), written.size());
  if (before != after) {
    std::fprintf(stderr, "values read (%zu bytes):\n", before.size());
    std::fwrite(before.data(), 1, before.size(), stderr);
    std::fprintf(stderr, "\n--- values after a save (%zu bytes):\n", after.size());
    std::fwrite(after.data(), 1, after.size(), stderr);
    std::abort();
  }
  return 0;
}
