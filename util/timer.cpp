/*
 * Runs one stopwatch on program-wide state and answers commands that start, stop, step or read it.
 * The first AppTimer call picks the performance counter if there is one, otherwise timeGetTime,
 * and later calls follow the same path. Each path keeps a base moment, a stop moment and the
 * moment of the last elapsed reading; a stop moment of zero means time is not frozen. The state
 * has no lock, so calls from several threads need ordering outside.
 */
#include "timer.h"

namespace {

// Program-wide state. The counter path and the millisecond path each keep their own
// moments; only the one chosen on the first call is used.
bool initialised = false;
bool usingCounter = false;
LONGLONG ticksPerSecond = 0;
bool stopped = true;

LONGLONG counterBaseTime = 0;
LONGLONG counterStopTime = 0;
LONGLONG counterLastElapsedTime = 0;

double msBaseTime = 0.0;
double msStopTime = 0.0;
double msLastElapsedTime = 0.0;

// Start needs the live clock to measure how long the pause lasted, and absolute time ignores
// pauses.
bool ReadsStopMoment(TimerCommand command) { return command != Start && command != GetAbsoluteTime; }

float CounterPath(TimerCommand command) {
  LONGLONG now;
  if (counterStopTime != 0 && ReadsStopMoment(command)) {
    now = counterStopTime;
  } else {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    now = counter.QuadPart;
  }
  const double frequency = static_cast<double>(ticksPerSecond);
  switch (command) {
    case GetElapsedTime: {
      // Subtracting whole ticks before converting keeps small differences exact even when the
      // counter is large.
      double elapsed = static_cast<double>(now - counterLastElapsedTime) / frequency;
      counterLastElapsedTime = now;
      return static_cast<float>(elapsed);
    }
    case GetAppTime:
      return static_cast<float>(static_cast<double>(now - counterBaseTime) / frequency);
    case Reset:
      counterBaseTime = now;
      counterLastElapsedTime = now;
      counterStopTime = 0;
      stopped = false;
      return 0.0f;
    case Start:
      // Moves the base forward by the pause. With base 100, stop 160 and now 200 the base becomes
      // 140, so app time resumes at 60. On a first Start without Reset the base becomes now and
      // app time begins at 0.
      if (stopped) counterBaseTime += now - counterStopTime;
      counterStopTime = 0;
      counterLastElapsedTime = now;
      stopped = false;
      return 0.0f;
    case Stop:
      // A second Stop is ignored, which keeps the first frozen moment.
      if (!stopped) {
        counterStopTime = now;
        counterLastElapsedTime = now;
        stopped = true;
      }
      return 0.0f;
    case Advance:
      // While stopped, this steps the frozen moment by a tenth of a second: at 10000000 ticks per
      // second it adds 1000000. The next elapsed reading returns 0.1, the one after it 0.
      counterStopTime += ticksPerSecond / 10;
      return 0.0f;
    case GetAbsoluteTime:
      return static_cast<float>(static_cast<double>(now) / frequency);
  }
  return -1.0f;
}

// Follows the same rules as CounterPath but keeps its moments in seconds as doubles, so a reading
// of 2500 ms is stored as 2.5.
float MillisecondPath(TimerCommand command) {
  double now;
  if (msStopTime != 0.0 && ReadsStopMoment(command))
    now = msStopTime;
  else
    now = static_cast<double>(static_cast<DWORD>(timeGetTime())) * 0.001;
  switch (command) {
    case GetElapsedTime: {
      double elapsed = now - msLastElapsedTime;
      msLastElapsedTime = now;
      return static_cast<float>(elapsed);
    }
    case GetAppTime:
      return static_cast<float>(now - msBaseTime);
    case Reset:
      msBaseTime = now;
      msLastElapsedTime = now;
      msStopTime = 0.0;
      stopped = false;
      return 0.0f;
    case Start:
      if (stopped) msBaseTime += now - msStopTime;
      msStopTime = 0.0;
      msLastElapsedTime = now;
      stopped = false;
      return 0.0f;
    case Stop:
      if (!stopped) {
        msStopTime = now;
        msLastElapsedTime = now;
        stopped = true;
      }
      return 0.0f;
    case Advance:
      msStopTime += static_cast<double>(0.1f);  // one tenth as a single-precision constant
      return 0.0f;
    case GetAbsoluteTime:
      return static_cast<float>(now);
  }
  return -1.0f;
}

}  // namespace

float AppTimer(TimerCommand command) {
  if (!initialised) {
    initialised = true;
    LARGE_INTEGER frequency;
    usingCounter = QueryPerformanceFrequency(&frequency) != FALSE;
    if (usingCounter) ticksPerSecond = frequency.QuadPart;
  }
  // The range test relies on Reset being the lowest command and GetElapsedTime the highest; a new
  // command must fall between them or move this bound.
  if (command < Reset || command > GetElapsedTime) return -1.0f;
  return usingCounter ? CounterPath(command) : MillisecondPath(command);
}

namespace util::testing {

// Returns the clock to its state at program start, so that a test can choose the path again.
void ResetAppTimerState() {
  // Clearing this makes the next AppTimer call query the frequency again.
  initialised = false;
  usingCounter = false;
  ticksPerSecond = 0;
  stopped = true;
  counterBaseTime = counterStopTime = counterLastElapsedTime = 0;
  msBaseTime = msStopTime = msLastElapsedTime = 0.0;
}

}  // namespace util::testing
