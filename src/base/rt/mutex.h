// An asynchronous mutex with strict first-come, first-served hand-over, for locks held across
// awaits (the agent lock, the browser slot). Waiting does not block a thread, and a waiter whose
// await is cancelled (a stop race lost) leaves the queue without taking the lock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/waiter.h"

namespace rt {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  // Releases the lock (handing it to the longest waiter) when destroyed.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock behind everyone already waiting.
  asio::awaitable<Guard> lock();
  // Takes the lock only when it is free and nobody waits.
  std::optional<Guard> try_lock();
  bool is_locked() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<detail::Waiter>> waiters_;
};

}  // namespace rt
