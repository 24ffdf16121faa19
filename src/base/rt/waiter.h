// A one-time wake-up for a suspended coroutine, the building block of the mutex, the channels and
// the blocking pool. Whoever completes it first (the waker, or a cancellation of the await) wins;
// later attempts do nothing, so a waiter can be abandoned safely.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rt::detail {

namespace asio = boost::asio;
using boost::system::error_code;

class Waiter {
 public:
  // Posts the resumption to the waiting coroutine's executor, never running it inline (the waker
  // may hold a lock the resumed coroutine wants).
  using Handler = std::move_only_function<void(error_code)>;

  explicit Waiter(Handler handler) : handler_(std::move(handler)) {}

  // Resumes the waiting coroutine with `ec` (through its own executor) unless it already
  // resumed. True when this call was the one that resumed it.
  bool complete(error_code ec = {}) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return false;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    (*handler)(ec);
    return true;
  }

  bool done() const {
    std::lock_guard lock(mutex_);
    return !handler_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Handler> handler_;
};

// The waiters parked on one execution context. A coroutine parked on a queue that it holds
// itself (a receiver waiting on its own channel) is never resumed, and its frame and the queue
// keep each other alive: the runtime, once its threads have ended, aborts what is still parked
// here, so that the resumptions are queued on the stopped context and destroyed with it, and the
// frames with them.
class ParkedWaiters : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkedWaiters(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<Waiter>& waiter);
  // Completes every waiter still parked with operation_aborted.
  void abort_all();

 private:
  void shutdown() override {}

  std::mutex mutex_;
  std::vector<std::weak_ptr<Waiter>> waiters_;
  std::size_t live_after_sweep_ = 0;
};

// Suspends the calling coroutine; `arm` receives the waiter and arranges for someone to complete
// it. A cancellation of the await completes it with operation_aborted, which is thrown.
template <class Arm>
asio::awaitable<void> suspend(Arm arm) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
      [&arm](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        auto waiter =
            std::make_shared<Waiter>([h = std::move(handler), executor](error_code ec) mutable {
              asio::post(executor, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
            });
        asio::use_service<ParkedWaiters>(
            asio::query(executor, asio::execution::context_as<asio::execution_context&>))
            .add(waiter);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
            if (auto w = weak.lock()) w->complete(asio::error::operation_aborted);
          });
        }
        arm(std::move(waiter));
      },
      asio::use_awaitable);
}

}  // namespace rt::detail
