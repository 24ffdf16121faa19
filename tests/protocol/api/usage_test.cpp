#include "api/usage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using api::Usage;

TEST(UsageJson, CacheCountsAreOptionalAndTheOthersRequired) {
  auto usage = api::parse_usage(R"({"input_tokens":3,"output_tokens":4})");
  ASSERT_TRUE(usage);
  EXPECT_EQ(*usage, (Usage{3, 4, 0, 0}));
  EXPECT_EQ(api::to_json_text(*usage),
            R"({"input_tokens":3,"output_tokens":4,"cache_creation_input_tokens":0,)"
            R"("cache_read_input_tokens":0})");
  EXPECT_EQ(api::parse_usage(R"({"output_tokens":1})").error().message(),
            "missing field `input_tokens`");
}

// The turns' list is written without building a JSON value: the same bytes as the value's writer,
// at the numbers' limits and with a model name that needs escaping.
TEST(UsageJson, TurnsAreWrittenAsTheJsonValueWriterWritesThem) {
  const std::vector<api::TurnUsage> cases[] = {
      {},
      {{0, Usage{3, 4, 0, 0}, "claude-sonnet", 1700000000}},
      {{0, Usage{1200, 85, 0, 1100}, "m", -1},
       {4294967295U, Usage{4294967295U, 0, 4294967295U, 7}, "say \"hi\"\n\x01 Grüße", INT64_MIN},
       {2, Usage{}, "bad \xff", INT64_MAX}},
  };
  EXPECT_EQ(api::to_json_text(cases[1]),
            R"([{"turn_index":0,"usage":{"input_tokens":3,"output_tokens":4,)"
            R"("cache_creation_input_tokens":0,"cache_read_input_tokens":0},)"
            R"("model":"claude-sonnet","timestamp":1700000000}])");
  for (const auto& turns : cases)
    EXPECT_EQ(api::to_json_text(turns), core::to_json_text(api::to_ordered_json(turns)));
}

TEST(UsageJson, DebugRendering) {
  EXPECT_EQ(api::debug_string(Usage{1200, 85, 0, 1100}),
            "Usage { input_tokens: 1200, output_tokens: 85, cache_creation_input_tokens: 0, "
            "cache_read_input_tokens: 1100 }");
}

}  // namespace
