// What the start-up benchmarks read of a process: the monotonic clock in nanoseconds (the same
// clock in the parent that spawns a run and in the run itself) and fields of its
// /proc/<pid>/status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

inline int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A field of the status file at `path` in kB ("VmHWM", "VmRSS"), -1 when absent.
inline long StatusKb(const char* path, const char* field) {
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::strtol(line + n + 1, nullptr, 10);
  std::fclose(f);
  return kb;
}

// The same of this process, or of the process `pid`.
inline long StatusKb(const char* field) { return StatusKb("/proc/self/status", field); }
inline long StatusKb(long pid, const char* field) {
  return StatusKb(("/proc/" + std::to_string(pid) + "/status").c_str(), field);
}
