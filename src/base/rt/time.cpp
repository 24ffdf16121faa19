/*
 * Both sleeps end in one steady timer on the awaiting coroutine's executor.
 */
#include "rt/time.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rt {

asio::awaitable<void> sleep_real(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // Cancelling the wait throws operation_aborted here, which unwinds this frame when a race is
  // lost.
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep(core::Clock& clock, core::Clock::Duration d) {
  const auto real = clock.begin_sleep(d);
  co_await sleep_real(real);
}

}  // namespace rt
