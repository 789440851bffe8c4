// A main window to own the dialog under test, its messages recorded, and dialog box 144 run
// modally with a procedure of the test's and an answerer that plays the user.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "window_test_support.h"

namespace win32test {

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::Current() = &recorder;
    owner = CreateMainWindow(300, 200, false);
    Pump(10);
  }
  void TearDown() override {
    win32::testing::ClearDialogAnswerer();
    if (IsWindow(owner)) DestroyWindow(owner);
    Pump(5);
    Recorder::Current() = nullptr;
  }
  INT_PTR RunDialog(DLGPROC proc, std::function<void(HWND)> answer) {
    win32::testing::SetDialogAnswerer(std::move(answer));
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(144), owner, proc, 0);
  }
  Recorder recorder;
  HWND owner = nullptr;
};

}  // namespace win32test
