#include "rt/waiter.h"

namespace rt::detail {

void ParkedWaiters::add(const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(mutex_);
  // Completed waiters are swept whenever the list has doubled since the last sweep, so it stays
  // within twice the number parked at once.
  if (waiters_.size() >= 2 * live_after_sweep_ + 16) {
    std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& weak) {
      auto waiter = weak.lock();
      return !waiter || waiter->done();
    });
    live_after_sweep_ = waiters_.size();
  }
  waiters_.push_back(waiter);
}

void ParkedWaiters::abort_all() {
  std::vector<std::weak_ptr<Waiter>> parked;
  {
    std::lock_guard lock(mutex_);
    parked.swap(waiters_);
    live_after_sweep_ = 0;
  }
  for (const auto& weak : parked) {
    if (auto waiter = weak.lock()) waiter->complete(asio::error::operation_aborted);
  }
}

}  // namespace rt::detail
