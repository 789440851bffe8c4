/*
 * Tests an array that stores either values of a given size or bare pointers, through its public
 * calls and through a helper that reads its storage fields. The cases follow the storage from no
 * block at all, through growth by doubling, to reuse after clearing and a failed allocation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "d3d9.h"
#include "growarray.h"

// Reads the storage fields directly, so that tests can tell a reused block from a new one and see
// the capacity, which Count does not reveal.
struct CGrowArrayInspector {
  static UINT Capacity(const CGrowArray& a) { return a.capacity; }
  static UINT ElementSize(const CGrowArray& a) { return a.elementSize; }
  static const void* Block(const CGrowArray& a) { return a.items; }
};

namespace util::testing {
void SetGrowArrayAllocator(void* (*allocator)(size_t));
}

namespace {

struct Mode {
  UINT width, height, refresh;
  D3DFORMAT format;
};
// Four members of four bytes leave no padding, so a comparison of whole elements meets no
// undefined bytes.
static_assert(sizeof(Mode) == 16);

TEST(CGrowArray, NewArrayIsEmptyAndAllocatesNothing) {
  CGrowArray values(FALSE, 4);
  UINT probe = 7;
  EXPECT_EQ(values.Count(), 0u);
  EXPECT_FALSE(values.Contains(&probe));
  EXPECT_EQ(CGrowArrayInspector::Block(values), nullptr);
  EXPECT_EQ(CGrowArrayInspector::Capacity(values), 0u);
}

TEST(CGrowArray, GrowsBy16ThenDoublesKeepingOrder) {
  CGrowArray values(FALSE, sizeof(UINT));
  for (UINT i = 0; i < 33; ++i) {
    ASSERT_EQ(values.Add(&i), S_OK);
    // The step comes when a full array gets one more element: the 16th add still fits in 16, the
    // 17th makes it 32 and the 33rd makes it 64.
    UINT expectedCapacity = i < 16 ? 16 : (i < 32 ? 32 : 64);
    EXPECT_EQ(CGrowArrayInspector::Capacity(values), expectedCapacity) << "after add " << i + 1;
  }
  ASSERT_EQ(values.Count(), 33u);
  for (UINT i = 0; i < 33; ++i) EXPECT_EQ(*static_cast<UINT*>(values.GetAt(i)), i);
}

TEST(CGrowArray, PointerArrayStoresOnePointerWhateverTheGivenSize) {
  for (UINT size : {0u, 4u, 16u}) {
    CGrowArray pointers(TRUE, size);
    EXPECT_EQ(CGrowArrayInspector::ElementSize(pointers), sizeof(void*));
    int a = 1, b = 1;  // equal contents, distinct records
    ASSERT_EQ(pointers.Add(&a), S_OK);
    EXPECT_EQ(pointers.GetAt(0), &a);
    EXPECT_TRUE(pointers.Contains(&a));
    EXPECT_FALSE(pointers.Contains(&b));
  }
}

TEST(CGrowArray, ZeroSizedValueArrayRefusesEveryAdd) {
  CGrowArray values(FALSE, 0);
  int x = 3;
  EXPECT_EQ(values.Add(&x), E_FAIL);
  EXPECT_EQ(values.Add(&x), E_FAIL);
  EXPECT_EQ(values.Count(), 0u);
}

TEST(CGrowArray, ContainsComparesWholeValueElements) {
  CGrowArray modes(FALSE, sizeof(Mode));
  Mode m60{800, 600, 60, D3DFMT_X8R8G8B8};
  // Differs from the first mode in the refresh rate alone, so a comparison that stopped after
  // width and height would wrongly find it.
  Mode m75{800, 600, 75, D3DFMT_X8R8G8B8};
  ASSERT_EQ(modes.Add(&m60), S_OK);
  EXPECT_TRUE(modes.Contains(&m60));
  EXPECT_FALSE(modes.Contains(&m75));
}

TEST(CGrowArray, RemoveAllKeepsTheBlockForReuse) {
  CGrowArray values(FALSE, sizeof(UINT));
  // Twenty elements bring the capacity to 32, so the 32 adds after RemoveAll fill the same block
  // without another growth.
  for (UINT i = 0; i < 20; ++i) values.Add(&i);
  const void* block = CGrowArrayInspector::Block(values);
  values.RemoveAll();
  UINT zero = 0;
  EXPECT_EQ(values.Count(), 0u);
  EXPECT_FALSE(values.Contains(&zero));
  for (UINT i = 100; i < 132; ++i) values.Add(&i);
  EXPECT_EQ(CGrowArrayInspector::Block(values), block);
  EXPECT_EQ(CGrowArrayInspector::Capacity(values), 32u);
  EXPECT_EQ(*static_cast<UINT*>(values.GetAt(0)), 100u);
}

TEST(CGrowArray, FailedGrowLeavesTheArrayAsItWas) {
  CGrowArray values(FALSE, sizeof(UINT));
  for (UINT i = 0; i < 16; ++i) values.Add(&i);
  // The array is full at 16, so the next add has to allocate and gets null.
  util::testing::SetGrowArrayAllocator([](size_t) -> void* { return nullptr; });
  UINT extra = 99;
  EXPECT_EQ(values.Add(&extra), E_OUTOFMEMORY);
  util::testing::SetGrowArrayAllocator(nullptr);
  EXPECT_EQ(values.Count(), 16u);
  EXPECT_EQ(CGrowArrayInspector::Capacity(values), 16u);
  for (UINT i = 0; i < 16; ++i) EXPECT_EQ(*static_cast<UINT*>(values.GetAt(i)), i);
}

}  // namespace
