#include "rt/mutex.h"

namespace rt {

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  co_await detail::suspend([this](std::shared_ptr<detail::Waiter> waiter) {
    std::unique_lock lock(mutex_);
    if (!locked_) {
      // Released between the first try and now.
      locked_ = true;
      lock.unlock();
      waiter->complete();
      return;
    }
    waiters_.push_back(std::move(waiter));
  });
  // Resumed without error: unlock() handed the lock over to us.
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  while (!waiters_.empty()) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    // A cancelled waiter is already complete and is skipped; the lock stays taken for the
    // next one.
    if (waiter->complete()) return;
  }
  locked_ = false;
}

}  // namespace rt
