#include "run_report/ledger_category.h"

#include <gtest/gtest.h>

namespace {

using run_report::ActionCategory;

TEST(LedgerCategory, FailuresAreCategorisedByTheFirstMatchingPhraseRule) {
  struct Case {
    const char* result;
    ActionCategory category;
  };
  const Case cases[] = {
      {"Clicked \"Save\"", ActionCategory::Ok},
      {"", ActionCategory::Ok},
      {"error: lower case is not an error prefix", ActionCategory::Ok},
      {"Error: the request timed out", ActionCategory::Network},
      {"Browser error: DNS lookup failed", ActionCategory::Network},
      {"Error: HTTP 503 from the workspace", ActionCategory::Network},
      {"Error: access denied", ActionCategory::Denied},  // denied before blocked_by_site
      {"Error: Not done. Do not retry.", ActionCategory::Denied},
      {"Error: please sign in; the request timed out", ActionCategory::Network},
      {"TTS error: Unauthorized", ActionCategory::NotSignedIn},
      {"Error: this step needs the pointer", ActionCategory::NeedsScreen},
      {"Error: the value did not stick", ActionCategory::FillFailed},
      {"Error: Preview has no window to read", ActionCategory::NoWindow},
      {"Error: Xcode isn't running", ActionCategory::AppNotRunning},
      {"Error: unknown ref e9", ActionCategory::StaleRef},
      {"Error: the site answered Too Many Requests", ActionCategory::BlockedBySite},
      {"Error: the date is INVALID", ActionCategory::InvalidInput},
      {"Error: something nobody foresaw", ActionCategory::ToolError},
      // Only the first line is read when no step failed.
      {"Error: something odd\nthe request timed out", ActionCategory::ToolError},
      {"Error: DNS failure\r\nsecond line", ActionCategory::Network},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_report::categorize_result(c.result), c.category) << c.result;
}

TEST(LedgerCategory, FailedStepLinesAloneAreClassified) {
  // No error prefix, but a failed step: only the step lines count, not the rest of the text.
  EXPECT_EQ(run_report::categorize_result("Ran 2 actions\n"
                                          "1. click e3 → ok\n"
                                          "2. fill e4 → failed: unknown ref e4\n"
                                          "The connection timed out afterwards"),
            ActionCategory::StaleRef);
  // Several failed steps are read together, so the earlier rule wins across lines.
  EXPECT_EQ(run_report::categorize_result("1. fill e2 → failed: value is invalid\n"
                                          "2. click e5 → failed: access denied"),
            ActionCategory::Denied);
}

TEST(LedgerCategory, LeadingBlankLinesDoNotHideTheError) {
  EXPECT_TRUE(run_report::is_failed_result("\n  \n\tError: the request timed out"));
  // The error's own line is classified, not the blank line before it.
  EXPECT_EQ(run_report::categorize_result("\n  \n\tError: the request timed out"),
            ActionCategory::Network);
  EXPECT_FALSE(run_report::is_failed_result("\n\nerror: the request timed out"));
}

}  // namespace
