// Racing an operation against a waiter: the first to finish decides, the other is cancelled and
// awaited until it has unwound. Unlike `a || b` of the awaitable operators, an operation that
// fails ends the race at once with its exception instead of waiting for the other side.
//
// The race itself (the parallel group) is compiled once, in race.cpp, for operations without a
// value; an operation with a value is raced through a small wrapper that stores it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <type_traits>

namespace rt {

namespace asio = boost::asio;

// Marker results of a lost race.
struct TimedOut {
  bool operator==(const TimedOut&) const = default;
};
struct Stopped {
  bool operator==(const Stopped&) const = default;
};

namespace detail {

// True when `op` finished first (its exception, if any, is rethrown); false when `other` did
// (likewise). The loser is cancelled and has unwound when this returns.
asio::awaitable<bool> race_core(asio::awaitable<void> op, asio::awaitable<void> other);

template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> op, std::optional<T>& out) {
  out.emplace(co_await std::move(op));
}

// Gives op's value, or `Lost{}` when `other` finished first.
template <class Lost, class T>
asio::awaitable<std::expected<T, Lost>> race(asio::awaitable<T> op, asio::awaitable<void> other) {
  if constexpr (std::is_void_v<T>) {
    auto racing = race_core(std::move(op), std::move(other));
    const bool won = co_await std::move(racing);
    if (!won) co_return std::unexpected(Lost{});
    co_return std::expected<void, Lost>();
  } else {
    // Written by the wrapper only when op wins; the race has ended both sides before it returns.
    std::optional<T> value;
    auto storing = store_into(std::move(op), value);
    auto racing = race_core(std::move(storing), std::move(other));
    const bool won = co_await std::move(racing);
    if (!won) co_return std::unexpected(Lost{});
    co_return std::expected<T, Lost>(std::move(*value));
  }
}

}  // namespace detail
}  // namespace rt
