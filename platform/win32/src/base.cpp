// The base services: the thread's last error, the lstr* string functions, wsprintfA,
// MulDiv, OutputDebugStringA (to stderr), the clocks (QueryPerformanceCounter, timeGetTime,
// GetTickCount, Sleep) and the fake clocks tests put in their place.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "win32/base.h"
#include "win32/testing_clock.h"

namespace {

// Kept per thread, so an error set on one thread is not seen by another. Within these functions
// SetLastError alone writes it; the string, formatting and clock calls leave it as it was.
thread_local DWORD lastError = 0;

struct FakeClocks {
  bool active = false;
  bool counterAvailable = true;
  int64_t ticksPerSecond = 10'000'000;
  int64_t counter = 0;
  DWORD milliseconds = 0;
  // Fraction of a millisecond that AdvanceSeconds has not yet added to milliseconds, carried over
  // to its next call.
  double msRemainder = 0;
} fake;

using SteadyClock = std::chrono::steady_clock;

// The epoch of the steady clock is arbitrary, so only differences between readings mean anything.
// It does not jump when the wall clock is changed.
int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

// ---------------------------------------------------------------------------------------------
// Text

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) return nullptr;
  return std::strcpy(dst, src);
}

// maxLength counts the terminator: with 4, "abcdef" is copied as "abc", and with 1 the result is
// empty. With 0 or less dst is left untouched, so it may not be terminated.
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int maxLength) {
  if (!dst || !src) return nullptr;
  if (maxLength <= 0) return dst;
  int i = 0;
  for (; i < maxLength - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

LPSTR lstrcatA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) return nullptr;
  return std::strcat(dst, src);
}

int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

int lstrcmpA(LPCSTR a, LPCSTR b) {
  // A null string sorts before any other, and two nulls are equal.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  int r = std::strcmp(a, b);
  // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (;; ++a, ++b) {
    // tolower is undefined for negative values other than EOF, so characters above 127 must go
    // through unsigned char first.
    int ca = std::tolower(static_cast<unsigned char>(*a));
    int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

namespace {

constexpr int kWsprintfLimit = 1024;

// Output sink for the formatter. Characters past the limit are dropped silently and length stops
// at kWsprintfLimit, so the terminator lands at index 1024 at the latest and the longest result
// takes 1025 bytes.
struct Out {
  char* buffer;
  int length = 0;
  void Put(char c) {
    if (length < kWsprintfLimit) buffer[length++] = c;
  }
  void Put(const char* s, int n) {
    for (int i = 0; i < n; ++i) Put(s[i]);
  }
};

// Text longer than width is written whole, never cut. The fill is worked out before the sign is
// split off: "-42" with width 6 and pad '0' has a fill of 3 and comes out as "-00042".
void PutPadded(Out& out, const char* text, int length, int width, bool left, char pad) {
  int fill = width > length ? width - length : 0;
  if (!left) {
    // Zero padding goes after a sign.
    if (pad == '0' && length > 0 && (text[0] == '-')) {
      out.Put(text[0]);
      ++text;
      --length;
    }
    for (int i = 0; i < fill; ++i) out.Put(pad);
  }
  out.Put(text, length);
  if (left)
    for (int i = 0; i < fill; ++i) out.Put(' ');
}

}  // namespace

// Each conversion is parsed in the order flags, width, precision, size, type. The result is the
// number of characters stored, without the terminator; a null buffer or format gives 0 and writes
// nothing.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  if (!buffer || !format) return 0;
  Out out{buffer};
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char* start = p++;
    bool left = false, zero = false, alt = false;
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zero = true;
      else if (*p == '#') alt = true;
      else break;
    }
    int width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    // -1 means no precision was given, which differs from 0: a lone "." counts as 0.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    bool wide64 = false;
    // A single l or h is skipped without effect, so %ld and %hd read a 32-bit int just as %d does.
    // Only ll and I64 fetch a 64-bit argument, and the caller must pass that width.
    if (*p == 'l') {
      ++p;
      if (*p == 'l') {
        wide64 = true;
        ++p;
      }
    } else if (*p == 'h') {
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      wide64 = true;
      p += 3;
    }
    char conv = *p;
    char num[40];
    switch (conv) {
      case '%':
        out.Put('%');
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        PutPadded(out, &c, 1, width, left, ' ');
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        // The whole string is measured before the precision cuts it, so it must be terminated even
        // for "%.3s".
        int n = static_cast<int>(std::strlen(s));
        if (precision >= 0 && n > precision) n = precision;
        PutPadded(out, s, n, width, left, ' ');
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long magnitude;
        bool negative = false;
        if (conv == 'd' || conv == 'i') {
          long long v = wide64 ? va_arg(args, long long) : static_cast<long long>(static_cast<int32_t>(va_arg(args, int)));
          negative = v < 0;
          // Negating in unsigned arithmetic keeps the most negative value correct, where a signed
          // negation would overflow.
          magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else {
          magnitude = wide64 ? va_arg(args, unsigned long long) : static_cast<uint32_t>(va_arg(args, unsigned int));
        }
        char digits[32];
        int nd = 0;
        unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
        const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // Digits come out lowest first and are reversed when copied to num. The loop runs at least
        // once, so zero yields "0".
        do {
          digits[nd++] = set[magnitude % base];
          magnitude /= base;
        } while (magnitude);
        if (precision == 0 && nd == 1 && digits[0] == '0') nd = 0;
        int n = 0;
        if (negative) num[n++] = '-';
        if (alt && base == 16 && !(nd == 1 && digits[0] == '0')) {
          num[n++] = '0';
          num[n++] = conv;
        }
        for (int i = nd; i < precision; ++i) num[n++] = '0';
        while (nd) num[n++] = digits[--nd];
        // A precision or left alignment turns zero padding off: 42 gives "00042" with "%05d" but
        // four spaces and "0042" with "%8.4d".
        PutPadded(out, num, n, width, left, (zero && !left && precision < 0) ? '0' : ' ');
        break;
      }
      case '\0':
        // Stepping back lets the loop's own ++p land on the terminator again; without it the scan
        // would run past the end of the format.
        --p;  // a lone '%' at the end is dropped
        break;
      // No argument is consumed here, so the next known conversion takes the one that follows in
      // the list.
      default:
        // Conversions the platform's formatter does not know are written as they stand.
        out.Put(start, static_cast<int>(p - start + 1));
        break;
    }
  }
  buffer[out.length] = '\0';
  return out.length;
}

int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}

// Computes number * numerator / denominator through a 64-bit product, which two ints cannot
// overflow. MulDiv(8, 96, 72) is (768 + 36) / 72 = 11. A result of -1 can be a true quotient as
// well as an error.
int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  unsigned long long p = product < 0 ? 0ull - static_cast<unsigned long long>(product) : product;
  unsigned long long d = denominator < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(denominator))
                                         : static_cast<unsigned long long>(denominator);
  unsigned long long q = (p + d / 2) / d;  // half away from zero
  // The negative range reaches one further, so a magnitude of 2147483648 is accepted only with a
  // minus sign.
  if (q > 0x7FFFFFFFull + (negative ? 1 : 0)) return -1;  // overflow, as the platform reports it
  return negative ? -static_cast<long long>(q) : static_cast<int>(q);
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------------------------
// Clocks

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  if (fake.active) {
    if (!fake.counterAvailable) {
      frequency->QuadPart = 0;
      return FALSE;
    }
    frequency->QuadPart = fake.ticksPerSecond;
    return TRUE;
  }
  // Must match the unit SteadyNanoseconds returns, since callers divide counter differences by
  // this value.
  frequency->QuadPart = 1'000'000'000;  // nanoseconds of the monotonic clock
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  if (fake.active) {
    if (!fake.counterAvailable) return FALSE;
    count->QuadPart = fake.counter;
    return TRUE;
  }
  count->QuadPart = SteadyNanoseconds();
  return TRUE;
}

DWORD timeGetTime() {
  if (fake.active) return fake.milliseconds;
  // The cast wraps after 2^32 ms, about 49.7 days; unsigned subtraction of two readings still
  // gives the right interval across one wrap.
  return static_cast<DWORD>(SteadyNanoseconds() / 1'000'000);
}

DWORD GetTickCount() { return timeGetTime(); }

// Fake clocks have no effect here: the thread really waits, and the fake time does not move.
void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace win32::testing {

void UseFakeClocks(bool counterAvailable, int64_t ticksPerSecond) {
  // Starting from a fresh object also clears any remainder left by an earlier test.
  fake = FakeClocks{};
  fake.active = true;
  fake.counterAvailable = counterAvailable;
  fake.ticksPerSecond = ticksPerSecond;
  // Start away from zero: a zero reading means "not stopped" to the application timer.
  fake.counter = ticksPerSecond * 1000;
  fake.milliseconds = 1'000'000;
}

void RestoreClocks() { fake = FakeClocks{}; }
bool FakeClocksActive() { return fake.active; }
void SetCounter(int64_t ticks) { fake.counter = ticks; }
// The counter and the milliseconds are independent; these setters move one without the other,
// while AdvanceSeconds moves both.
void AdvanceCounter(int64_t ticks) { fake.counter += ticks; }
void SetMilliseconds(DWORD ms) { fake.milliseconds = ms; }
void AdvanceMilliseconds(DWORD ms) { fake.milliseconds += ms; }

void AdvanceSeconds(double seconds) {
  fake.counter += static_cast<int64_t>(seconds * static_cast<double>(fake.ticksPerSecond) + 0.5);
  double ms = seconds * 1000.0 + fake.msRemainder;
  // Only whole milliseconds are added and the rest is kept, so small steps do not lose time: two
  // steps of 0.0625 s add 62 and then 63, 125 in all.
  DWORD whole = static_cast<DWORD>(ms);
  fake.msRemainder = ms - whole;
  fake.milliseconds += whole;
}

}  // namespace win32::testing
