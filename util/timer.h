// The program's one clock.
#pragma once

#include "win32.h"

enum TimerCommand : int32_t {
  Reset = 0,
  Start = 1,
  Stop = 2,
  Advance = 3,
  GetAbsoluteTime = 4,
  GetAppTime = 5,
  GetElapsedTime = 6,
};

// Answers one command of the clock; see TimerCommand. Unknown commands return -1.
float AppTimer(TimerCommand command);
