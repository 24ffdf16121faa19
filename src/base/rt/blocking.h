// Work that cannot yield (accessibility calls, capture, SQLite, files, child processes) runs on
// the blocking pool; the calling coroutine waits for it without holding an io thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "rt/runtime.h"
#include "rt/waiter.h"

namespace rt {

// Runs fn() on `runtime`'s blocking pool and gives its result (or rethrows its exception).
// Work on the pool cannot be interrupted: when the await is cancelled it ends at once with
// operation_aborted while fn runs on and its result is dropped. So fn must own everything it
// touches (capture by value or shared_ptr, never references to the caller's frame).
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> blocking(Runtime& runtime, Fn fn) {
  using T = std::invoke_result_t<Fn&>;
  struct Outcome {
    std::mutex mutex;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  auto executor = runtime.blocking_executor();
  co_await detail::suspend([&](std::shared_ptr<detail::Waiter> waiter) {
    asio::post(executor, [outcome, waiter, fn = std::move(fn)]() mutable {
      {
        std::lock_guard lock(outcome->mutex);
        try {
          if constexpr (std::is_void_v<T>) {
            fn();
            outcome->value = true;
          } else {
            outcome->value.emplace(fn());
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
      }
      waiter->complete();
    });
  });
  std::lock_guard lock(outcome->mutex);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

// The same on the process-wide runtime.
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> blocking(Fn fn) {
  return blocking(Runtime::global(), std::move(fn));
}

}  // namespace rt
