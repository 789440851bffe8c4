// Program-wide state of the shell: one instance per process, not per object, unguarded (the
// shell runs on one thread).
#pragma once

#include <cstdint>

class CAppShell;

namespace app::state {
extern CAppShell* currentShell;  // the one shell object, for the static entry points
extern int32_t pauseCount;       // SetPaused's counter
extern bool fatalReported;       // set by the first fatal report, never cleared
extern float lastStatsTime;      // RefreshFrameStats: absolute time of the last rebuild
extern uint32_t framesSinceStats;
}  // namespace app::state
