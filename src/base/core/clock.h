// Time as the program sees it. Product code takes a `Clock&` so tests can substitute the fake
// clock (tests/support/fake_clock.h) and never wait on real seconds.
#pragma once

#include <chrono>

namespace core {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Instant = std::chrono::steady_clock::time_point;
  using SystemTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // Monotonic time, for intervals and deadlines.
  virtual Instant now() const = 0;
  // Wall-clock time, for time stamps shown or stored.
  virtual SystemTime system_now() const = 0;

  // Every sleep in the program (blocking or asynchronous) calls this first and then really waits
  // for the duration it returns. The real clock returns `d`; the fake clock moves its own time
  // forward by `d` and returns zero, so code that polls runs at full speed under test.
  virtual Duration begin_sleep(Duration d) = 0;

  // Blocks the calling thread (never an io thread) for `d` on this clock.
  void sleep_for(Duration d);
};

class RealClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  Duration begin_sleep(Duration d) override { return d; }
};

// The process-wide real clock.
Clock& real_clock();

}  // namespace core
