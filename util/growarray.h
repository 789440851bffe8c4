// An append-only array of fixed-size values or of pointers.
#pragma once

#include "win32.h"

class CGrowArray {
 public:
  // A pointer array stores one pointer per element whatever size it is given.
  CGrowArray(BOOL storesPointers, UINT elementSize);
  ~CGrowArray();
  CGrowArray(const CGrowArray&) = delete;
  CGrowArray& operator=(const CGrowArray&) = delete;

  // Appends a pointer (pointer array) or a copy of elementSize bytes at `item` (value array).
  // E_FAIL for a zero element size, E_OUTOFMEMORY when the block cannot grow.
  HRESULT Add(void* item);
  // The stored pointer, or the address of the element inside the block. index < Count().
  void* GetAt(UINT index) const;
  UINT Count() const { return count; }
  bool Contains(void* item) const;
  // Forgets the elements; the block stays for later appends.
  void RemoveAll() { count = 0; }

 private:
  BOOL storesPointers;
  void* items;
  UINT elementSize;
  UINT count;
  UINT capacity;

  friend struct CGrowArrayInspector;
};
