/*
 * Starts a batch of awaitables concurrently and resumes once the last has finished. Each is
 * wrapped as a deferred co_spawn, which starts nothing until the parallel group launches them
 * together.
 */
#include "browser/together.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>

namespace browser {

namespace asio = boost::asio;

asio::awaitable<void> together(std::vector<asio::awaitable<void>> operations) {
  if (operations.empty()) co_return;
  auto ex = co_await asio::this_coro::executor;
  using Spawned = decltype(asio::co_spawn(ex, std::move(operations.front()), asio::deferred));
  std::vector<Spawned> spawned;
  spawned.reserve(operations.size());
  for (auto& operation : operations)
    spawned.push_back(asio::co_spawn(ex, std::move(operation), asio::deferred));
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(spawned))
                             .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  // The errors stand in the order of `operations`, not of completion: when the second and fifth
  // fail, the second's exception is rethrown and the fifth's is dropped.
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace browser
