// Sleeps and time-outs (the stop race is in rt/stop.h).
//
// Sleeps go through the injected clock: `clock.begin_sleep(d)` says how long to really
// wait, so under the fake clock they take no time. Time-outs are plain io-pool timers (a fake
// clock would make every time-out fire at once); tests shorten them by passing short durations.
#pragma once

#include <boost/asio/awaitable.hpp>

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
  auto timer = sleep_real(limit);
  co_return co_await detail::race<TimedOut>(std::move(op), std::move(timer));
}

}  // namespace rt
