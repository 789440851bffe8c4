/*
 * Follows one reference-counted object from its initial count of one through AddRef,
 * QueryInterface and Release to its destruction, which a flag outside the object records.
 */
#include <gtest/gtest.h>

#include "win32.h"

namespace {

struct IThing : IUnknown {
  virtual int Value() = 0;
};

class Thing : public win32::RefCounted<IThing> {
 public:
  explicit Thing(bool* destroyed) : destroyed_(destroyed) {}
  int Value() override { return 42; }

 protected:
  void OnFinalRelease() override { *destroyed_ = true; }

 private:
  // Points outside the object, so the test can still read it after the deletion.
  bool* destroyed_;
};

TEST(RefCounted, ReleaseReturnsRemainingCountAndDeletesAtZero) {
  bool destroyed = false;
  IThing* thing = new Thing(&destroyed);
  EXPECT_EQ(thing->AddRef(), 2u);
  EXPECT_EQ(thing->Release(), 1u);
  void* unknown = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_IUnknown, &unknown), S_OK);
  // The remaining 1 shows that QueryInterface had added a reference.
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(thing->QueryInterface(other, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

}  // namespace
