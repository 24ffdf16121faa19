/*
 * Compares a wanted field value with the value the field shows afterwards. The two functions that
 * return a result give an empty string for a match, a note quoting the field for a tolerated
 * difference and an error when the value did not take, and the tests flatten that result to one
 * string so that exact wording can be compared.
 */
#include "ui_snapshot/fill_check.h"

#include <gtest/gtest.h>

namespace {

// The ERR prefix keeps a failure apart from a note that also begins with "field shows".
std::string outcome(const core::Result<std::string>& r) {
  return r ? *r : "ERR " + r.error().message();
}

TEST(FillOutcome, ComparesNormalisedValues) {
  EXPECT_EQ(outcome(ui_snapshot::fill_outcome("line one\nline two\n", "line one\r\nline two\r\n")),
            "");
  // A field holding only spaces counts as empty.
  EXPECT_EQ(outcome(ui_snapshot::fill_outcome("Jane", "  ")),
            "ERR the value did not stick; the field is still empty");
  EXPECT_EQ(outcome(ui_snapshot::fill_outcome("", "old")), R"(field shows "old")");
  // The quoted value is cut after 80 characters, so 81 b's show as 80 and an ellipsis.
  EXPECT_EQ(outcome(ui_snapshot::fill_outcome("a", std::string(81, 'b'))),
            "field shows \"" + std::string(80, 'b') + "…\"");
}

// Changed separators pass between groups of digits, as in the phone number, but not once letters
// are involved, as in "Room-12". Reordered digits, lost letters and a lost dash fail.
TEST(VerifiedFill, AcceptsOnlyFormattingDifferences) {
  struct Case {
    std::string_view wanted, shown, result;
  } cases[] = {
      {"Jane Doe", "Jane Doe", ""},
      {"jane  doe", "Jane Doe", R"(field shows "Jane Doe")"},
      {"555 123 4567", "555-123-4567", R"(field shows "555-123-4567")"},
      {"03/04/2024", "2024-03-04", R"(ERR the value did not stick; field shows "2024-03-04")"},
      {"Room 12", "Room-12", R"(ERR the value did not stick; field shows "Room-12")"},
      {"Zimmer 12", "12", R"(ERR the value did not stick; field shows "12")"},
      {"№ 12", "12", R"(field shows "12")"},
      {"12 мм", "12", R"(ERR the value did not stick; field shows "12")"},
      {"--", "-", R"(ERR the value did not stick; field shows "-")"},
      {"Jane", "", "ERR the value did not stick; the field is still empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(ui_snapshot::verified_fill(c.wanted, c.shown)), c.result) << c.wanted;
}

TEST(ValuesEquivalent, WhiteSpaceAndCase) {
  EXPECT_TRUE(ui_snapshot::values_equivalent(" A\t b\n", "a B"));
  EXPECT_TRUE(ui_snapshot::values_equivalent("STRASSE", "strasse"));
  // Runs of white space shrink to one space but are not ignored.
  EXPECT_FALSE(ui_snapshot::values_equivalent("ab", "a b"));
}

}  // namespace
