// What tests control in the shell. The program never includes this header.
#pragma once

namespace app::testing {

// Returns the program-wide state (pause count, fatal-report latch, statistics counters) to its
// state at process start, so that each test begins like a fresh program.
void ResetProgramState();

}  // namespace app::testing
