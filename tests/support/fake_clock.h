// A clock whose time moves only when a test (or a sleep) moves it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace test {

class FakeClock final : public core::Clock {
 public:
  FakeClock()
      : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)),
        system_start_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} +
                      std::chrono::hours(3)) {}

  Instant now() const override { return start_ + Duration(offset_.load()); }
  SystemTime system_now() const override {
    return system_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               Duration(offset_.load()));
  }
  // Sleeps take no real time: the fake time jumps ahead by the requested amount.
  Duration begin_sleep(Duration d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
    }
    advance(d);
    return Duration::zero();
  }

  void advance(Duration d) { offset_ += d.count(); }
  void set_system_time(SystemTime t) {
    system_start_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            Duration(offset_.load()));
  }

  // Every sleep requested so far, in order.
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  Instant start_;
  SystemTime system_start_;
  std::atomic<Duration::rep> offset_{0};
  mutable std::mutex mutex_;
  std::vector<Duration> sleeps_;
};

}  // namespace test
