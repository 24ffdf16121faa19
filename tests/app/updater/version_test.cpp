/*
 * Checks that version text is parsed strictly and ordered by semantic-version precedence. Ordering
 * cases are text pairs run through one parameterised test, while refused texts are compared with
 * the exact error message, which quotes the input back.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace {

using updater::Version;

struct Order {
  const char* lower;
  const char* higher;
};

class VersionOrder : public testing::TestWithParam<Order> {};

TEST_P(VersionOrder, LowerRanksBelowHigher) {
  auto lower = Version::parse(GetParam().lower);
  auto higher = Version::parse(GetParam().higher);
  ASSERT_TRUE(lower && higher);
  EXPECT_LT(*lower, *higher);
  EXPECT_GT(*higher, *lower);
  EXPECT_FALSE(*lower == *higher);
}

// The pairs pin separate rules: 0.2.9 before 0.2.10 would fail under plain text comparison,
// 1.0.0-2 before 1.0.0-10 does the same inside a pre-release, and the numeric identifier 10 ranks
// below alpha.
INSTANTIATE_TEST_SUITE_P(
    Updater, VersionOrder,
    testing::Values(Order{"0.2.4", "0.2.5"}, Order{"0.2.9", "0.2.10"}, Order{"0.9.0", "0.10.0"},
                    Order{"0.2.4", "1.0.0"}, Order{"1.0.0-rc.1", "1.0.0"},
                    Order{"1.0.0-alpha", "1.0.0-alpha.1"}, Order{"1.0.0-2", "1.0.0-10"},
                    Order{"1.0.0-10", "1.0.0-alpha"}, Order{"1.0.0-alpha.beta", "1.0.0-beta"}));

TEST(Version, BuildMetadataDoesNotOrder) {
  auto a = Version::parse("1.2.3+linux.7");
  auto b = Version::parse("1.2.3");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(a->text(), "1.2.3+linux.7");
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
  for (const char* text : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3",
                           "1.2.x", "", "1.2.3-a..b", "1.2.3 "}) {
    auto parsed = Version::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), std::string("invalid version `") + text + "`");
  }
}

}  // namespace
