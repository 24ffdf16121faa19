/*
 * Spawns both operations deferred on the caller's executor, so neither starts until the group is
 * awaited, then turns the completion order into a bool or a rethrown exception.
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
  auto first = asio::co_spawn(ex, std::move(op), asio::deferred);
  auto second = asio::co_spawn(ex, std::move(other), asio::deferred);
  auto group = asio::experimental::make_parallel_group(std::move(first), std::move(second));
  auto [order, op_error, other_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
  // order lists indices by completion: {1, 0} means other finished first, so op_error, typically
  // from its cancellation, is dropped.
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return true;
  }
  if (other_error) std::rethrow_exception(other_error);
  co_return false;
}

}  // namespace rt::detail
