/*
 * Stores elements in one contiguous block that Add enlarges by doubling, while GetAt and Contains
 * walk it by elementSize or as an array of pointers. The mode is fixed at construction. Growing
 * moves the block, so an element address from GetAt on a value array holds only until the next Add
 * that grows.
 */
#include "growarray.h"

#include <cstdlib>
#include <cstring>

namespace {
// Tests replace the allocator to see a failed grow.
void* (*allocateBlock)(size_t) = std::malloc;
}  // namespace

namespace util::testing {
// Blocks are released with std::free, so a replacement must return null or memory from malloc.
// Null restores malloc.
void SetGrowArrayAllocator(void* (*allocator)(size_t)) { allocateBlock = allocator ? allocator : std::malloc; }
}  // namespace util::testing

CGrowArray::CGrowArray(BOOL storesPointers, UINT elementSize)
    : storesPointers(storesPointers),
      items(nullptr),
      elementSize(storesPointers ? static_cast<UINT>(sizeof(void*)) : elementSize),
      count(0),
      capacity(0) {}

CGrowArray::~CGrowArray() { std::free(items); }

HRESULT CGrowArray::Add(void* item) {
  if (elementSize == 0) return E_FAIL;
  if (items == nullptr || capacity < count + 1) {
    UINT newCapacity = capacity == 0 ? 16 : capacity * 2;
    // Capacities run 16, 32, 64 and so on; doubling 2147483648 wraps to 0 and is caught here.
    if (newCapacity <= capacity) return E_OUTOFMEMORY;  // the count would overflow
    size_t bytes = static_cast<size_t>(newCapacity) * elementSize;
    void* block = allocateBlock(bytes);
    // The old block and count are still untouched, so a failed Add loses nothing.
    if (!block) return E_OUTOFMEMORY;
    if (items) {
      std::memcpy(block, items, static_cast<size_t>(count) * elementSize);
      std::free(items);
    }
    items = block;
    capacity = newCapacity;
  }
  if (storesPointers)
    static_cast<void**>(items)[count] = item;
  else
    std::memcpy(static_cast<BYTE*>(items) + static_cast<size_t>(count) * elementSize, item, elementSize);
  ++count;
  return S_OK;
}

void* CGrowArray::GetAt(UINT index) const {
  if (storesPointers) return static_cast<void**>(items)[index];
  return static_cast<BYTE*>(items) + static_cast<size_t>(index) * elementSize;
}

// Values compare byte by byte, padding included; pointers compare by address, not by what they
// point to.
bool CGrowArray::Contains(void* item) const {
  for (UINT i = 0; i < count; ++i) {
    if (storesPointers) {
      if (static_cast<void**>(items)[i] == item) return true;
    } else if (std::memcmp(static_cast<BYTE*>(items) + static_cast<size_t>(i) * elementSize, item, elementSize) == 0) {
      return true;
    }
  }
  return false;
}
