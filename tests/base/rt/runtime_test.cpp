#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/post.hpp>

#include "rt/blocking.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/time.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// What a task's frame holds: alive while the frame is.
using Witness = std::shared_ptr<int>;

asio::awaitable<void> sleep_for_an_hour(Witness) {
  co_await rt::sleep_real(1h);
}

asio::awaitable<void> wait_for_blocking_work(rt::Runtime& runtime, Witness) {
  auto work = rt::blocking(runtime, [] { return 0; });
  co_await std::move(work);
}

// Waits on a channel whose sender it holds itself: nothing will ever send, and the frame and the
// channel hold each other.
asio::awaitable<void> receive_from_itself(Witness, std::promise<void>& waiting) {
  auto [sender, receiver] = rt::channel<int>();
  auto next = receiver.receive();
  waiting.set_value();
  (void)co_await std::move(next);
}

// The program stops its runtime before its own objects go: once stop() returns, no task runs and
// none is left holding them.
TEST(Runtime, StopEndsEveryTaskWhileTheRuntimeStillExists) {
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  auto sleeping = std::make_shared<int>();
  rt::spawn(runtime, sleep_for_an_hour(sleeping));

  // The one blocking thread is busy, so the second task's work is still queued at the stop.
  std::promise<void> release;
  std::promise<void> busy;
  asio::post(runtime.blocking_executor(), [&] {
    busy.set_value();
    release.get_future().wait();
  });
  busy.get_future().wait();
  auto queued = std::make_shared<int>();
  rt::spawn(runtime, wait_for_blocking_work(runtime, queued));
  auto parked = std::make_shared<int>();
  std::promise<void> waiting;
  rt::spawn(runtime, receive_from_itself(parked, waiting));
  waiting.get_future().wait();

  const std::weak_ptr<int> sleeping_seen = sleeping, queued_seen = queued, parked_seen = parked;
  sleeping.reset();
  queued.reset();
  parked.reset();
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release.set_value();  // the running blocking work is waited for
  });
  runtime.stop();
  releaser.join();
  EXPECT_TRUE(sleeping_seen.expired());
  EXPECT_TRUE(queued_seen.expired());
  EXPECT_TRUE(parked_seen.expired());

  std::atomic<bool> ran = false;
  asio::post(runtime.io_executor(), [&] { ran = true; });
  runtime.stop();  // again: nothing to do, and no thread is left to run the handler
  EXPECT_FALSE(ran);
}

}  // namespace
