#include "rt/stop.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "rt/waiter.h"

namespace rt {
namespace detail {

class StopState {
 public:
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  bool signal() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      stopped_ = true;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters)
      waiter->complete();
    return true;
  }

  void add(std::shared_ptr<Waiter> waiter) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      waiter->complete();
      return;
    }
    // A run races many steps against one token; the waits of the steps that won were withdrawn
    // and are dropped here, so the list stays as long as the waits still open.
    std::erase_if(waiters_, [](const std::shared_ptr<Waiter>& w) { return w->done(); });
    waiters_.push_back(std::move(waiter));
  }

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

namespace {

// A free coroutine holding the state, so the wait outlives the token it came from.
asio::awaitable<void> wait_for(std::shared_ptr<StopState> state) {
  if (state->stopped()) co_return;
  co_await suspend([&state](std::shared_ptr<Waiter> waiter) { state->add(std::move(waiter)); });
}

}  // namespace
}  // namespace detail

StopToken::StopToken() : state_(std::make_shared<detail::StopState>()) {}
StopToken::StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

bool StopToken::stop_requested() const {
  return state_->stopped();
}

asio::awaitable<void> StopToken::wait() const {
  return detail::wait_for(state_);
}

StopSource::StopSource() : state_(std::make_shared<detail::StopState>()) {}

bool StopSource::request_stop() const {
  return state_->signal();
}

bool StopSource::stop_requested() const {
  return state_->stopped();
}

StopToken StopSource::token() const {
  return StopToken(state_);
}

}  // namespace rt
