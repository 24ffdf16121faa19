#include "ui_snapshot/text.h"

#include <gtest/gtest.h>

namespace {

using ui_snapshot::clean_text;

TEST(CleanText, FoldsWhiteSpaceAndCutsByCharacters) {
  EXPECT_EQ(clean_text("  Save\t\tas\n draft \u00a0", 120), "Save as draft");
  EXPECT_EQ(clean_text(" \t\n ", 120), "");
  EXPECT_EQ(clean_text("abcdef", 6), "abcdef");
  EXPECT_EQ(clean_text("abcdefg", 6), "abcdef…");
  // Characters, not bytes: six two-byte letters fit a limit of six.
  EXPECT_EQ(clean_text("éééééé", 6), "éééééé");
  EXPECT_EQ(clean_text("ééééééé", 6), "éééééé…");
  // The cut may fall on a folded space; what is kept has exactly the limit's characters.
  EXPECT_EQ(clean_text("abc   def", 3), "abc…");
  EXPECT_EQ(clean_text("abc   def", 4), "abc …");
}

TEST(Quote, ElementLineQuotingEscapesBackslashesThenQuotes) {
  EXPECT_EQ(ui_snapshot::quote(R"(say "hi" \ bye)"), R"("say \"hi\" \\ bye")");
  EXPECT_EQ(ui_snapshot::quote("tab\there"), "\"tab\there\"");
}

TEST(QuotedLiteral, EscapesControlsAndInvisibleCharacters) {
  EXPECT_EQ(ui_snapshot::quoted_literal("a \"b\" \\c"), R"("a \"b\" \\c")");
  EXPECT_EQ(ui_snapshot::quoted_literal("\t\r\n"), R"("\t\r\n")");
  EXPECT_EQ(ui_snapshot::quoted_literal(std::string("a\0b", 3)), R"("a\0b")");
  EXPECT_EQ(ui_snapshot::quoted_literal("\x07\u00a0\u200b\u2028"),
            R"("\u{7}\u{a0}\u{200b}\u{2028}")");
  EXPECT_EQ(ui_snapshot::quoted_literal("Größe → 5 é"), "\"Größe → 5 é\"");
}

}  // namespace
