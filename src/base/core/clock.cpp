/*
 * Sleeps only for what begin_sleep returns, so a zero answer skips the wait.
 */
#include "core/clock.h"

#include <thread>

namespace core {

void Clock::sleep_for(Duration d) {
  auto wait = begin_sleep(d);
  if (wait > Duration::zero()) std::this_thread::sleep_for(wait);
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

}  // namespace core
