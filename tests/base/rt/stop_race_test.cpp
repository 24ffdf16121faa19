#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "rt/time.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Sets a flag when the coroutine that owns it unwinds, the way cleanups on cancellation do.
struct SetOnExit {
  std::atomic<bool>& flag;
  ~SetOnExit() { flag = true; }
};

asio::awaitable<int> endless(std::atomic<bool>& unwound) {
  SetOnExit guard{unwound};
  co_await rt::sleep_real(1h);
  co_return 1;
}

// A coroutine lambda's captures live in the lambda, not in the coroutine's frame: a step that
// outlives the loop that made it takes what it counts as a parameter instead.
asio::awaitable<int> counted_wait(std::atomic<int>& waiting) {
  ++waiting;
  co_await rt::sleep_real(1h);
  co_return 1;
}

asio::awaitable<int> answer() {
  co_return 42;
}

asio::awaitable<int> fails_soon() {
  co_await rt::sleep_real(1ms);
  throw std::runtime_error("step failed");
}

class StopRace : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
  test::FakeClock clock;
  rt::StopSource stop;
};

TEST_F(StopRace, GivesTheStepsValueUntilTheStopComes) {
  auto result = rt::block_on(runtime, rt::unless_stopped(answer(), stop.token()));
  EXPECT_EQ(result, (std::expected<int, rt::Stopped>(42)));
  // A token of no source never stops.
  auto alone = rt::block_on(runtime, rt::unless_stopped(answer(), rt::StopToken()));
  EXPECT_EQ(alone, (std::expected<int, rt::Stopped>(42)));
}

TEST_F(StopRace, EndsWhenTheStopIsSignalledAndCancelsTheStep) {
  std::atomic<bool> unwound{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(stop.request_stop());
  });
  auto started = std::chrono::steady_clock::now();
  auto result = rt::block_on(runtime, rt::unless_stopped(endless(unwound), stop.token()));
  stopper.join();
  EXPECT_EQ(result, (std::expected<int, rt::Stopped>(std::unexpected(rt::Stopped{}))));
  EXPECT_TRUE(unwound) << "the cancelled step must have unwound before the race returns";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A stop signalled before the run raced anything (it came while the run was starting) is kept.
TEST_F(StopRace, AStopSignalledEarlierWinsAtOnce) {
  EXPECT_TRUE(stop.request_stop());
  EXPECT_FALSE(stop.request_stop()) << "only the first signal counts";
  EXPECT_TRUE(stop.token().stop_requested());
  std::atomic<bool> unwound{false};
  auto result = rt::block_on(runtime, rt::unless_stopped(endless(unwound), stop.token()));
  EXPECT_FALSE(result.has_value());
}

// One signal ends every step waiting on the source, whichever thread each waits on; steps raced
// earlier that won have withdrawn their waits and are not woken.
TEST_F(StopRace, OneSignalEndsEveryWaitingStep) {
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(rt::block_on(runtime, rt::unless_stopped(answer(), stop.token())));
  constexpr int kSteps = 3;
  std::atomic<int> waiting{0};
  std::vector<std::future<std::expected<int, rt::Stopped>>> results;
  for (int i = 0; i < kSteps; ++i) {
    results.push_back(asio::co_spawn(runtime.new_strand(),
                                     rt::unless_stopped(counted_wait(waiting), stop.token()),
                                     asio::use_future));
  }
  while (waiting < kSteps)
    std::this_thread::sleep_for(1ms);
  stop.request_stop();
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::expected<int, rt::Stopped>(std::unexpected(rt::Stopped{}))));
  }
}

// The awaitable operators' `||` keeps waiting for the other side when one side throws; a step
// that fails must end the race at once with its error instead of hanging until stop.
TEST_F(StopRace, AFailingStepEndsTheRaceWithItsError) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(
      {
        try {
          rt::block_on(runtime, rt::unless_stopped(fails_soon(), stop.token()));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "step failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(stop.stop_requested());
}

TEST_F(StopRace, TimeOutGivesTheValueOrCancelsTheLoser) {
  auto fast = rt::block_on(runtime, rt::with_timeout(10s, answer()));
  EXPECT_EQ(fast, (std::expected<int, rt::TimedOut>(42)));

  std::atomic<bool> unwound{false};
  auto slow = rt::block_on(runtime, rt::with_timeout(5ms, endless(unwound)));
  EXPECT_EQ(slow, (std::expected<int, rt::TimedOut>(std::unexpected(rt::TimedOut{}))));
  EXPECT_TRUE(unwound);
}

TEST_F(StopRace, SleepsTakeNoRealTimeUnderTheFakeClock) {
  auto started = std::chrono::steady_clock::now();
  auto before = clock.now();
  rt::block_on(runtime, rt::sleep(clock, 1h));
  EXPECT_EQ(clock.now() - before, 1h);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(StopRace, ASpawnedTaskThatThrowsIsLogged) {
  std::mutex mutex;
  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  auto [done_tx, done_rx] = rt::oneshot<bool>();
  auto task = [](rt::OneshotSender<bool> done) -> asio::awaitable<void> {
    done.send(true);
    throw std::runtime_error("boom");
    co_return;
  };
  rt::spawn(runtime, task(std::move(done_tx)));
  rt::block_on(runtime, done_rx.receive());
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!lines.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  core::set_log_sink({});
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, std::vector<std::string>{"[rt] task failed: boom"});
}

}  // namespace
