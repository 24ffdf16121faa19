/*
 * Checks the text an iteration's timing record gives the log: a duration that was never set prints
 * as "-ms", and the cache-creation tokens are left out.
 */
#include "agent/perf.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(IterationPerf, LogLineInWholeMillisecondsAndKiB) {
  agent::IterationPerf perf;
  perf.iteration = 3;
  // Both units truncate: 12,345.999999 ms prints as 12345, and the 11,263 body bytes set next
  // print as 10KB.
  perf.elapsed = 12'345'999'999ns;
  perf.body_bytes = 10 * 1024 + 1023;
  perf.headers = 250ms;
  perf.first_tool = 1999'999us;
  perf.stream_end = 2s;
  perf.input_tokens = 1200;
  perf.cache_read_input_tokens = 900;
  perf.cache_creation_input_tokens = 77;
  perf.output_tokens = 45;
  perf.tools = 700ms;
  perf.actions = 2;
  perf.settle = 300ms;
  perf.cloud_reviews = 1;
  perf.screenshot = 80ms;
  perf.save = 5ms;
  EXPECT_EQ(perf.log_line(),
            "[perf] iter=3 t+12345ms body=10KB headers=250ms first_event=-ms first_tool=1999ms "
            "stream_end=2000ms in=1200 cached=900 out=45 tools=700ms actions=2 settle=300ms "
            "cloud_review=1 screenshot=80ms save=5ms");
}

}  // namespace
