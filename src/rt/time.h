// Sleeps, time-outs and the stop race.
//
// Sleeps and polls go through the injected clock: `clock.begin_sleep(d)` says how long to really
// wait, so under the fake clock they take no time. Time-outs are plain io-pool timers (a fake
// clock would make every time-out fire at once); tests shorten them by passing short durations.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>

#include "core/clock.h"
#include "rt/race.h"

namespace rt {

using namespace std::chrono_literals;

// Waits `d` on `clock`.
asio::awaitable<void> sleep(core::Clock& clock, core::Clock::Duration d);

// Waits `d` of real time on an io timer.
asio::awaitable<void> sleep_real(std::chrono::steady_clock::duration d);

// Gives op's value, or TimedOut when `limit` passes first; op is then cancelled.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> with_timeout(std::chrono::steady_clock::duration limit,
                                                         asio::awaitable<T> op) {
  co_return co_await detail::race<TimedOut>(std::move(op), sleep_real(limit));
}

// The stop waiter: completes once `running` reads false, looking at it at once and then every
// `poll` on `clock`. Never fails.
asio::awaitable<void> wait_for_clear(const std::atomic<bool>& running, core::Clock& clock,
                                     core::Clock::Duration poll = std::chrono::milliseconds(100));

// Races op against the stop waiter: op's value, or Stopped once `running` is cleared, in which
// case op is cancelled (a request in flight is aborted, a wait is withdrawn). Cleanups op needs
// on cancellation belong in scope guards inside op.
template <class T>
asio::awaitable<std::expected<T, Stopped>> unless_stopped(
    asio::awaitable<T> op, const std::atomic<bool>& running, core::Clock& clock,
    core::Clock::Duration poll = std::chrono::milliseconds(100)) {
  co_return co_await detail::race<Stopped>(std::move(op), wait_for_clear(running, clock, poll));
}

}  // namespace rt
