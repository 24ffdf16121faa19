/*
 * Runs a table of texts through core::debug_quoted and compares each result with the exact quoted
 * form expected.
 */
#include "core/debug_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The explicit length 7 keeps the text after the NUL; a bare literal would end there.
  for (const auto& c : std::vector<Case>{
           {"plain", R"("plain")"},
           {"say \"hi\"", R"("say \"hi\"")"},
           {"a\\b", R"("a\\b")"},
           {"l1\nl2\r\tx", R"("l1\nl2\r\tx")"},
           {std::string("nul\0end", 7), R"("nul\0end")"},
           {"esc\x1b[0m", R"("esc\u{1b}[0m")"},
           {"del\x7f", R"("del\u{7f}")"},
           {"é ✓", "\"é ✓\""},
       }) {
    EXPECT_EQ(core::debug_quoted(c.text), c.want);
  }
}

}  // namespace
