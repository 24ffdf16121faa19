/*
 * Turns timers on the awaiting coroutine's executor into sleeps, and repeats a clock-driven sleep
 * to poll a flag.
 */
#include "rt/time.h"

namespace rt {

asio::awaitable<void> sleep_real(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep(core::Clock& clock, core::Clock::Duration d) {
  co_await sleep_real(clock.begin_sleep(d));
}

asio::awaitable<void> wait_for_clear(const std::atomic<bool>& running, core::Clock& clock,
                                     core::Clock::Duration poll) {
  // A clear that is undone between two looks goes unnoticed.
  while (running.load())
    co_await sleep(clock, poll);
}

}  // namespace rt
