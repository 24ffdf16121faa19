// Waiting for the screen to settle, on the fake clock: a still screen, one that never stops
// changing, and captures that fail.
#include <gtest/gtest.h>

#include "settle/settle.h"
#include "support/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using computer::Frame;

struct Case {
  const char* name;
  settle::SettleTiming timing;
  // The frames the captures give in turn (nothing: the capture fails); the last repeats.
  std::vector<std::optional<int>> frames;
  bool settled;
  std::chrono::milliseconds elapsed;
  std::optional<int> last_frame;
  int captures;
};

TEST(Settle, StopsWhenTwoFramesAgreeOrTheTimeIsUp) {
  std::vector<std::optional<int>> changing;
  for (int i = 0; i < 40; ++i)
    changing.push_back(i % 2 == 0 ? 0 : 200);
  for (const Case& c : {
           Case{"still", settle::kStepTiming, {10}, true, 100ms, 10, 2},
           Case{"settles late", settle::kLastStepTiming, {10, 90, 10, 10}, true, 330ms, 10, 4},
           Case{"never still", settle::kStepTiming, changing, false, 500ms, 200, 10},
           Case{"never still, wait", settle::kWaitTiming, changing, false, 1500ms, 0, 13},
           Case{"no capture", settle::kStepTiming, {std::nullopt}, false, 50ms, std::nullopt, 1},
           Case{"capture fails later",
                settle::kScrollTiming,
                {10, 200, std::nullopt},
                false,
                220ms,
                200,
                3},
       }) {
    test::FakeClock clock;
    int captures = 0;
    auto capture = [&]() -> std::optional<Frame> {
      auto value = c.frames[std::min<std::size_t>(captures, c.frames.size() - 1)];
      ++captures;
      if (!value) return std::nullopt;
      return Frame(5760, static_cast<std::uint8_t>(*value));
    };
    auto outcome = settle::settle(c.timing, capture, clock, clock.now());
    EXPECT_EQ(outcome.settled, c.settled) << c.name;
    EXPECT_EQ(outcome.elapsed, c.elapsed) << c.name;
    EXPECT_EQ(captures, c.captures) << c.name;
    ASSERT_EQ(outcome.frame.has_value(), c.last_frame.has_value()) << c.name;
    if (outcome.frame) {
      EXPECT_EQ((*outcome.frame)[0], *c.last_frame) << c.name;
    }
  }
}

// On a loaded machine a capture takes time of its own: a screen that never stops changing still
// ends within the limit and one interval, where starting the last sample just before the limit
// would have carried the settle a whole capture past it.
TEST(Settle, SlowCapturesStillEndWithinTheLimitAndOneInterval) {
  struct SlowCase {
    settle::SettleTiming timing;
    std::chrono::milliseconds cost;
    std::chrono::milliseconds elapsed;
    int captures;
  };
  for (const SlowCase& c : {
           SlowCase{settle::kStepTiming, 0ms, 500ms, 10},
           SlowCase{settle::kStepTiming, 180ms, 460ms, 2},
           SlowCase{settle::kStepTiming, 400ms, 450ms, 1},
           SlowCase{settle::kLastStepTiming, 400ms, 550ms, 1},
           SlowCase{settle::kWaitTiming, 400ms, 1200ms, 2},
           SlowCase{settle::kScrollTiming, 90ms, 340ms, 2},
       }) {
    test::FakeClock clock;
    int captures = 0;
    auto capture = [&]() -> std::optional<Frame> {
      clock.advance(c.cost);
      return Frame(5760, static_cast<std::uint8_t>(captures++ % 2 == 0 ? 0 : 200));
    };
    auto outcome = settle::settle(c.timing, capture, clock, clock.now());
    EXPECT_FALSE(outcome.settled);
    EXPECT_EQ(outcome.elapsed, c.elapsed) << c.cost.count() << " ms captures";
    EXPECT_EQ(captures, c.captures) << c.cost.count() << " ms captures";
    EXPECT_LE(outcome.elapsed, settle::bound(c.timing));
  }
}

}  // namespace
