/*
 * Checks that token usage parses with absent cache counts read as 0, is written back with all four
 * fields, and has a fixed debug text.
 */
#include "api/usage.h"

#include <gtest/gtest.h>

namespace {

using api::Usage;

TEST(UsageJson, CacheCountsAreOptionalAndTheOthersRequired) {
  auto usage = api::parse_usage(R"({"input_tokens":3,"output_tokens":4})");
  ASSERT_TRUE(usage);
  EXPECT_EQ(*usage, (Usage{3, 4, 0, 0}));
  EXPECT_EQ(api::to_json_text(*usage),
            R"({"input_tokens":3,"output_tokens":4,"cache_creation_input_tokens":0,)"
            R"("cache_read_input_tokens":0})");
  // The output count is present here, so the error must name the one required field that is
  // absent.
  EXPECT_EQ(api::parse_usage(R"({"output_tokens":1})").error().message(),
            "missing field `input_tokens`");
}

TEST(UsageJson, DebugRendering) {
  EXPECT_EQ(api::debug_string(Usage{1200, 85, 0, 1100}),
            "Usage { input_tokens: 1200, output_tokens: 85, cache_creation_input_tokens: 0, "
            "cache_read_input_tokens: 1100 }");
}

}  // namespace
