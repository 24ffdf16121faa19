/*
 * Tests how agent work is interrupted: a flag polled on a clock, a step raced against that flag,
 * and the shutdown of the speech sessions in turn. The fake clock records the waiter's sleeps,
 * while the steps sleep in real time, so the tests can count polls without waiting for them. Steps
 * that must not finish sleep for an hour, and a guard in the coroutine shows that they were
 * unwound instead.
 */
#include "agent/stop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The destructor runs whether the coroutine returns, throws or is destroyed while suspended, so
// the flag also proves a cancellation.
struct SetOnExit {
  std::atomic<bool>& flag;
  ~SetOnExit() { flag = true; }
};

class StopWaiter : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  test::FakeClock clock;
  std::atomic<bool> running{true};
};

TEST_F(StopWaiter, ClearFlagCompletesAtTheFirstPollWithoutSleeping) {
  running = false;
  rt::block_on(runtime, agent::wait_for_stop(running, clock));
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(StopWaiter, PollsEveryHundredMilliseconds) {
  // The step clears the flag after the waiter has polled three times.
  auto step = [&]() -> asio::awaitable<int> {
    // Yields in real time until three sleeps are on record, which makes the stop depend on polls
    // and not on elapsed time.
    while (clock.sleeps().size() < 3)
      co_await rt::sleep_real(0ms);
    running = false;
    co_await rt::sleep_real(1h);
    co_return 1;
  };
  auto result = rt::block_on(runtime, agent::unless_stopped(running, step(), clock));
  EXPECT_FALSE(result);
  auto sleeps = clock.sleeps();
  // At least three, not exactly: the waiter may poll again before it sees the cleared flag.
  ASSERT_GE(sleeps.size(), 3u);
  for (auto d : sleeps)
    EXPECT_EQ(d, 100ms);
}

TEST_F(StopWaiter, StepRacedAgainstTheStopEndsAtTheNextPollAndIsCancelled) {
  std::atomic<bool> unwound{false};
  std::size_t polls_at_stop = 0;
  auto step = [&]() -> asio::awaitable<int> {
    SetOnExit guard{unwound};
    co_await rt::sleep_real(1ms);
    // Noted just before the flag is cleared, as the base for the bound below: 7 sleeps here allow
    // 8 at the end.
    polls_at_stop = clock.sleeps().size();
    running = false;
    co_await rt::sleep_real(1h);
    co_return 1;
  };
  auto result = rt::block_on(runtime, agent::unless_stopped(running, step(), clock));
  ASSERT_FALSE(result);
  EXPECT_TRUE(unwound);
  // No more than one further poll interval passed on the clock after the stop.
  EXPECT_LE(clock.sleeps().size(), polls_at_stop + 1);
}

TEST_F(StopWaiter, StepThatFinishesFirstGivesItsValue) {
  auto step = []() -> asio::awaitable<std::string> { co_return "reply"; };
  auto result = rt::block_on(runtime, agent::unless_stopped(running, step(), clock));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "reply");
}

class StopActiveWork : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  std::mutex mutex;
  std::vector<std::string> log;

  void note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  }

  // Builds a fake session that logs "stop" on entry and "stopped" only if its wait completes, so
  // an abandoned stop shows as a missing line.
  agent::SpeechStop session(std::string name, std::chrono::milliseconds takes,
                            std::atomic<bool>* unwound = nullptr) {
    return agent::SpeechStop{[this, name, takes, unwound]() -> asio::awaitable<void> {
                               note(name + " stop");
                               // Declared before the guard, so it is destroyed after it and the
                               // guard's reference is still valid when it writes.
                               std::atomic<bool> ignored{false};
                               SetOnExit guard{unwound ? *unwound : ignored};
                               co_await rt::sleep_real(takes);
                               note(name + " stopped");
                             },
                             [this, name] { note(name + " reset"); }};
  }
};

// The voice stop needs an hour against a limit of 50 ms, so its "stopped" line is missing, yet its
// reset still runs and the other two sessions get their turn.
TEST_F(StopActiveWork, StopsTheThreeSessionsInTurnAndAbandonsOneThatHangs) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> voice_unwound{false};
  agent::ActiveWork work{running, session("voice", 1h, &voice_unwound), session("ptt", 0ms),
                         session("dictation", 1ms)};
  // The limit stands in for the 3 s of the product; the hanging stop is given up on after it.
  rt::block_on(runtime, agent::stop_active_work(work, 50ms));
  EXPECT_FALSE(*running);
  EXPECT_TRUE(voice_unwound);
  EXPECT_EQ(log, (std::vector<std::string>{"voice stop", "voice reset", "ptt stop", "ptt stopped",
                                           "ptt reset", "dictation stop", "dictation stopped",
                                           "dictation reset"}));
}

TEST_F(StopActiveWork, UnmanagedStateIsSkipped) {
  // Only the dictation entry is filled, so the log must hold its three lines and nothing from the
  // others.
  agent::ActiveWork work;
  work.dictation = session("dictation", 0ms);
  rt::block_on(runtime, agent::stop_active_work(work, 50ms));
  EXPECT_EQ(log,
            (std::vector<std::string>{"dictation stop", "dictation stopped", "dictation reset"}));

  // A stop while no run is active leaves the flag false.
  auto running = std::make_shared<std::atomic<bool>>(false);
  rt::block_on(runtime, agent::stop_active_work({running, {}, {}, {}}, 50ms));
  EXPECT_FALSE(*running);
}

}  // namespace
