// Test control of the clocks: QueryPerformanceCounter/Frequency and timeGetTime answer from
// values the test sets, so that timing code runs without sleeping.
#pragma once

#include <cstdint>

#include "win32/base.h"

namespace win32::testing {

// Replaces the real clocks until RestoreClocks(). `counterAvailable` false makes
// QueryPerformanceFrequency fail, as on a system without a high-resolution counter.
void UseFakeClocks(bool counterAvailable = true, int64_t ticksPerSecond = 10'000'000);
void RestoreClocks();
bool FakeClocksActive();

void SetCounter(int64_t ticks);
void AdvanceCounter(int64_t ticks);
void SetMilliseconds(DWORD ms);
void AdvanceMilliseconds(DWORD ms);
// Advances both fake clocks by the same amount of time.
void AdvanceSeconds(double seconds);

}  // namespace win32::testing
