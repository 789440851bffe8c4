// The registry store's text reader and writer without files, for the fuzz target.
#pragma once

#include <cstddef>
#include <string>

namespace win32::registry_testing {

// Reads `size` bytes as a store file of the given root (0 = HKEY_CLASSES_ROOT ...) and returns
// the text the store would write back after a change; empty when the store is not readable.
std::string ReadAndWriteStore(int root, const char* data, size_t size);

// The values a store file holds, one "key path (lower case)\nvalue line\n" each, in store order.
std::string ReadStoreValues(const char* data, size_t size);

}  // namespace win32::registry_testing
