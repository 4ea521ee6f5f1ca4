// The one way a test waits for something another thread or process does: poll a condition
// until it holds or a deadline in real time passes, then say whether it held. Tests never
// sleep a fixed time and hope; a slow machine only makes them take longer, up to the deadline.
// (Monotonic time from clock_gettime: <chrono> does not compile with the GBK execution
// character set.)
#pragma once
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace wf::test_support {

// Default deadline: long enough for a loaded build machine, short enough to fail soon.
inline constexpr int kWaitMs = 10000;

// Real time in milliseconds since an arbitrary start (never the program's virtual clock).
inline int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls condition() every poll_ms until it returns true or deadline_ms pass; returns the
// last value of the condition.
template <class Condition>
bool wait_until(Condition&& condition, int deadline_ms = kWaitMs, int poll_ms = 2) {
  const int64_t end = monotonic_ms() + deadline_ms;
  while (!condition()) {
    if (monotonic_ms() >= end) return condition();
    usleep(static_cast<useconds_t>(poll_ms) * 1000);
  }
  return true;
}

}  // namespace wf::test_support
