// Racing an operation against a waiter: the first to finish decides, the other is cancelled and
// awaited until it has unwound. Unlike `a || b` of the awaitable operators, an operation that
// fails ends the race at once with its exception instead of waiting for the other side.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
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

template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

// Gives op's value, or `Lost{}` when `other` finished first.
template <class Lost, class T>
asio::awaitable<std::expected<T, Lost>> race(asio::awaitable<T> op, asio::awaitable<void> other) {
  auto ex = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<T>) {
    auto [order, op_error, other_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, std::move(op), asio::deferred),
            asio::co_spawn(ex, std::move(other), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (order[0] == 0) {
      if (op_error) std::rethrow_exception(op_error);
      co_return std::expected<void, Lost>();
    }
    if (other_error) std::rethrow_exception(other_error);
    co_return std::unexpected(Lost{});
  } else {
    auto [order, op_error, value, other_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(ex, wrap_optional(std::move(op)), asio::deferred),
            asio::co_spawn(ex, std::move(other), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (order[0] == 0) {
      if (op_error) std::rethrow_exception(op_error);
      co_return std::expected<T, Lost>(std::move(*value));
    }
    if (other_error) std::rethrow_exception(other_error);
    co_return std::unexpected(Lost{});
  }
}

}  // namespace detail
}  // namespace rt
