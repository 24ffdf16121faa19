/*
 * Checks the order in which active work is stopped: the run first, then the speech sessions one
 * after another. Each fake session writes its steps to a shared log, and the tests compare that
 * whole log, so a missing, extra or reordered step fails. A session that is not set is passed
 * over, and one that outlasts the time limit is dropped but still reset.
 */
#include "agent/stop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rt/runtime.h"
#include "rt/time.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The destructor runs whether the coroutine body finished or was cut short in its sleep; the flag
// must outlive the coroutine's locals.
struct SetOnExit {
  std::atomic<bool>& flag;
  ~SetOnExit() { flag = true; }
};

class StopActiveWork : public ::testing::Test {
 protected:
  rt::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
  std::mutex mutex;
  std::vector<std::string> log;

  void note(std::string line) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(line));
  }

  agent::SpeechStop session(std::string name, std::chrono::milliseconds takes,
                            std::atomic<bool>* unwound = nullptr) {
    return agent::SpeechStop{[this, name, takes, unwound]() -> asio::awaitable<void> {
                               note(name + " stop");
                               // Declared before the guard because locals die in reverse order, so
                               // the guard still has a live flag to write.
                               std::atomic<bool> ignored{false};
                               SetOnExit guard{unwound ? *unwound : ignored};
                               co_await rt::sleep_real(takes);
                               note(name + " stopped");
                             },
                             [this, name] { note(name + " reset"); }};
  }
};

TEST_F(StopActiveWork, StopsTheRunThenTheThreeSessionsInTurnAndAbandonsOneThatHangs) {
  std::atomic<bool> voice_unwound{false};
  agent::ActiveWork work{[this] { note("run stop"); }, session("voice", 1h, &voice_unwound),
                         session("ptt", 0ms), session("dictation", 1ms)};
  // The limit stands in for the 3 s of the product; the hanging stop is given up on after it.
  rt::block_on(runtime, agent::stop_active_work(work, 50ms));
  EXPECT_TRUE(voice_unwound);
  // There is no "voice stopped", because the one-hour sleep was given up after 50 ms.
  EXPECT_EQ(log, (std::vector<std::string>{"run stop", "voice stop", "voice reset", "ptt stop",
                                           "ptt stopped", "ptt reset", "dictation stop",
                                           "dictation stopped", "dictation reset"}));
}

TEST_F(StopActiveWork, UnmanagedStateIsSkipped) {
  agent::ActiveWork work;
  work.dictation = session("dictation", 0ms);
  rt::block_on(runtime, agent::stop_active_work(work, 50ms));
  EXPECT_EQ(log,
            (std::vector<std::string>{"dictation stop", "dictation stopped", "dictation reset"}));
}

}  // namespace
