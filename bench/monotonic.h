// The monotonic clock in nanoseconds, as the start-up benchmarks read it (the same clock in the
// parent that spawns a run and in the run itself).
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
