/*
 * Runs two coroutines side by side and tells whether the first one won. When either finishes, the
 * other is cancelled, and the wait ends once both have completed.
 */
#include "rt/race.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>

namespace rt::detail {

asio::awaitable<bool> race_core(asio::awaitable<void> op, asio::awaitable<void> other) {
  auto ex = co_await asio::this_coro::executor;
  auto [order, op_error, other_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, std::move(op), asio::deferred),
          asio::co_spawn(ex, std::move(other), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  // order[0] is the index of the operation that completed first. Its exception is rethrown to the
  // caller, while the loser's, often just the effect of the cancellation, is dropped.
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return true;
  }
  if (other_error) std::rethrow_exception(other_error);
  co_return false;
}

}  // namespace rt::detail
