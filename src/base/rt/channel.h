// Channels between tasks and threads.
//
// `channel<T>()`: unbounded, many senders, one receiver. `send` never waits and works from any
// thread; `receive` gives values in send order and nothing once every sender is gone (or the
// channel was closed) and the queue is drained.
//
// `oneshot<T>()`: one value from one sender; `receive` gives nothing when the sender is dropped
// without sending.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "rt/waiter.h"

namespace rt {

namespace asio = boost::asio;

template <class T>
class Receiver;
template <class T>
class OneshotReceiver;

namespace detail {

template <class T>
class Queue {
 public:
  bool push(T value) {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete();
    return true;
  }

  void close() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      waiter = std::move(waiter_);
    }
    if (waiter) waiter->complete();
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::optional<T> try_pop(bool& closed) {
    std::lock_guard lock(mutex_);
    closed = closed_;
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  asio::awaitable<std::optional<T>> pop() {
    for (;;) {
      bool closed = false;
      if (auto value = try_pop(closed)) co_return value;
      if (closed) co_return std::nullopt;
      co_await suspend([this](std::shared_ptr<Waiter> waiter) {
        std::unique_lock lock(mutex_);
        if (!items_.empty() || closed_) {
          lock.unlock();
          waiter->complete();
          return;
        }
        waiter_ = std::move(waiter);
      });
    }
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::shared_ptr<Waiter> waiter_;
};

// Closes the queue when the last copy of a sender goes away.
template <class T>
struct SenderLife {
  explicit SenderLife(std::shared_ptr<Queue<T>> q) : queue(std::move(q)) {}
  SenderLife(const SenderLife&) = delete;
  SenderLife& operator=(const SenderLife&) = delete;
  ~SenderLife() { queue->close(); }
  std::shared_ptr<Queue<T>> queue;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  // False when the receiver is gone or the channel is closed; the value is then dropped.
  bool send(T value) const { return life_->queue->push(std::move(value)); }
  // True once the receiver is gone or closed the channel: nothing sent from now on arrives.
  bool is_closed() const { return life_->queue->closed(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::SenderLife<T>> life) : life_(std::move(life)) {}
  std::shared_ptr<detail::SenderLife<T>> life_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (queue_) queue_->close();
  }

  // The next value, or nothing once the channel is closed and drained. One receive at a time.
  asio::awaitable<std::optional<T>> receive() { return queue_->pop(); }
  // The next value if one is queued now.
  std::optional<T> try_receive() {
    bool closed = false;
    return queue_->try_pop(closed);
  }
  // Refuses further sends; values already queued can still be received.
  void close() { queue_->close(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::Queue<T>> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::Queue<T>> queue_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto queue = std::make_shared<detail::Queue<T>>();
  auto life = std::make_shared<detail::SenderLife<T>>(queue);
  return {Sender<T>(std::move(life)), Receiver<T>(std::move(queue))};
}

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  ~OneshotSender() {
    if (queue_) queue_->close();
  }
  // Sends the one value; false when already sent or the receiver is gone.
  bool send(T value) {
    if (!queue_) return false;
    bool sent = queue_->push(std::move(value));
    std::exchange(queue_, nullptr)->close();
    return sent;
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(std::shared_ptr<detail::Queue<T>> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::Queue<T>> queue_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (queue_) queue_->close();
  }
  // The value, or nothing when the sender went away without sending.
  asio::awaitable<std::optional<T>> receive() { return queue_->pop(); }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::Queue<T>> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::Queue<T>> queue_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto queue = std::make_shared<detail::Queue<T>>();
  return {OneshotSender<T>(queue), OneshotReceiver<T>(queue)};
}

}  // namespace rt
