/*
 * Exercises the coroutine mutex, the bridge to the blocking pool, the channel and the oneshot from
 * ordinary threads. Tests that await something build their own runtime and wait for results with
 * block_on. Where order matters, a test holds a lock, a promise or a sender until the state it
 * needs is reached, and lets go of it afterwards. Dropping the last sender is what ends a receive
 * loop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rt/blocking.h"
#include "rt/channel.h"
#include "rt/mutex.h"
#include "rt/runtime.h"
#include "rt/time.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(AsyncMutex, HandsTheLockOverInArrivalOrder) {
  // One io thread: the tasks start, and queue on the lock, in the order they were spawned.
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  rt::AsyncMutex mutex;
  // Taken outside any coroutine, before a task exists, so that every contender has to queue.
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  EXPECT_FALSE(mutex.try_lock());

  std::mutex order_mutex;
  std::vector<int> order;
  auto [done_tx, done_rx] = rt::channel<int>();
  auto contender = [&](int id, rt::Sender<int> done) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    {
      std::lock_guard lock(order_mutex);
      order.push_back(id);
    }
    // Holding across an await must not let anyone overtake.
    co_await rt::sleep_real(1ms);
    // Sent while guard is still held, so the reports arrive in the order in which the lock was
    // granted.
    done.send(id);
  };
  // Contender 2 gives up waiting (a lost race); its place goes to the next in line.
  auto impatient = [&](rt::Sender<int> done) -> asio::awaitable<void> {
    auto locking = mutex.lock();
    // The lock stays held until this task has reported, so the timeout must win and the queued
    // wait is cancelled.
    auto result = co_await rt::with_timeout(1ms, std::move(locking));
    done.send(result.has_value() ? 2 : -2);
  };
  for (int id = 0; id < 6; ++id) {
    if (id == 2)
      rt::spawn(runtime, impatient(done_tx));
    else
      rt::spawn(runtime, contender(id, done_tx));
  }
  // Everyone else waits on the lock, so the first report is the one that gave up; only then is
  // the lock let go, however slowly the machine runs the timer.
  std::vector<int> finished;
  if (auto gave_up = rt::block_on(runtime, done_rx.receive())) finished.push_back(*gave_up);
  holder.reset();
  { auto drop = std::move(done_tx); }

  // Ends once every Sender is gone: the test's own was dropped above, and the others go with the
  // tasks' frames.
  while (auto id = rt::block_on(runtime, done_rx.receive()))
    finished.push_back(*id);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 5}));
  EXPECT_EQ(finished, (std::vector<int>{-2, 0, 1, 3, 4, 5}));
  // In a contender's frame the local guard is destroyed before the Sender parameter, so the end of
  // the channel implies that the lock was released.
  EXPECT_FALSE(mutex.is_locked());
  EXPECT_TRUE(mutex.try_lock());
}

TEST(Blocking, GivesTheResultOrTheException) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 2}};
  auto io_thread = rt::block_on(runtime, []() -> asio::awaitable<std::thread::id> {
    co_return std::this_thread::get_id();
  }());
  auto pool_thread =
      rt::block_on(runtime, rt::blocking(runtime, [] { return std::this_thread::get_id(); }));
  EXPECT_NE(pool_thread, io_thread);

  auto text = rt::block_on(runtime, rt::blocking(runtime, [] { return std::string("done"); }));
  EXPECT_EQ(text, "done");
  EXPECT_THROW(
      rt::block_on(runtime,
                   rt::blocking(runtime, []() -> int { throw std::runtime_error("disk full"); })),
      std::runtime_error);
}

TEST(Blocking, AnAbandonedAwaitReturnsWhileTheWorkRunsOn) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The work owns its gate and shares the flag, because it goes on running after the await that
  // started it has been given up.
  auto work = [gate = release->get_future().share(), finished] {
    gate.wait();
    *finished = true;
    return 7;
  };
  auto result = rt::block_on(runtime, rt::with_timeout(5ms, rt::blocking(runtime, work)));
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(*finished);
  release->set_value();
  // The pool is still usable once the abandoned work ends.
  EXPECT_EQ(rt::block_on(runtime, rt::blocking(runtime, [] { return 1; })), 1);
  // With a single blocking thread, the second job could only run after the abandoned one had
  // ended, so the flag must be set by now.
  EXPECT_TRUE(*finished);
}

TEST(Channel, DeliversEveryValueInSendOrderPerSenderThenEnds) {
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  auto [tx, rx] = rt::channel<int>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    // Each thread owns a copy of the sender, so the channel stays open until the last producer is
    // done.
    producers.emplace_back([p, tx = tx] {
      for (int i = 0; i < 1000; ++i)
        tx.send(p * 10000 + i);
    });
  }
  { auto drop = std::move(tx); }
  std::vector<int> last(3, -1);
  int count = 0;
  while (auto value = rt::block_on(runtime, rx.receive())) {
    // The value carries its producer and its index: 20007 gives p = 2 and i = 7. Indexes stay
    // below 1000, so producers cannot overlap.
    int p = *value / 10000, i = *value % 10000;
    // Starting from -1, each index must be one above the last from that producer, which catches
    // loss, repetition and reordering at once.
    EXPECT_EQ(i, last[p] + 1);
    last[p] = i;
    ++count;
  }
  for (auto& t : producers)
    t.join();
  EXPECT_EQ(count, 3000);
}

TEST(Channel, ASendToAGoneReceiverIsRefused) {
  auto [tx, rx] = rt::channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST(Oneshot, GivesTheValueOrNothingWhenTheSenderIsDropped) {
  rt::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
  {
    auto [tx, rx] = rt::oneshot<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(tx.send("ready"));
      EXPECT_FALSE(tx.send("again"));
    });
    EXPECT_EQ(rt::block_on(runtime, rx.receive()), std::optional<std::string>("ready"));
    sender.join();
  }
  {
    auto [tx, rx] = rt::oneshot<std::string>();
    // The thread sends nothing; the sender dies with the closure, and the receiver must then get
    // nullopt instead of waiting forever.
    std::thread dropper([tx = std::move(tx)] {});
    dropper.join();
    EXPECT_EQ(rt::block_on(runtime, rx.receive()), std::nullopt);
  }
}

}  // namespace
