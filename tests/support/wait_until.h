// Waiting, in tests, for something outside the test to come about: a window, a process, a file.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test {

// Asks `condition` every `every` until it holds or `limit` has passed, then once more. What the
// tests wait for normally comes about well within the limit: it bounds a fault, it is no timing
// claim. A condition that is slow to ask (a read by another program) wants a longer `every`.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(every);
  }
  return condition();
}

}  // namespace test
