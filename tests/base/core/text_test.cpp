/*
 * Checks the UTF-8 helpers of core/text.h against tables of exact results: trimming, character
 * classes, counting and cutting, repair of ill-formed bytes, and case mapping. Counting, cutting
 * and repair share one rule: an ill-formed unit counts as one scalar, is never split, and reads as
 * U+FFFD. The locale test changes ICU's process-wide default locale and must put it back for
 * whatever runs after it.
 */
#include "core/text.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Trim, RemovesUnicodeWhiteSpaceButNotOtherCharacters) {
  struct Case {
    std::string input, both, start, end;
  };
  const Case cases[] = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      // NO-BREAK SPACE, EM SPACE, IDEOGRAPHIC SPACE, tab and line feed
      {"\u00A0\u2003x\u3000\t\n", "x", "x\u3000\t\n", "\u00A0\u2003x"},
      {"\u3000\u3000", "", "", ""},
      {"", "", "", ""},
      // ZERO WIDTH SPACE is not White_Space; an ill-formed byte stops the trim.
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(core::trim(c.input), c.both);
    EXPECT_EQ(core::trim_start(c.input), c.start);
    EXPECT_EQ(core::trim_end(c.input), c.end);
  }
}

TEST(Classes, WhiteSpaceAndAlphanumeric) {
  EXPECT_TRUE(core::is_white_space(U'\u00A0'));
  // LINE SEPARATOR, which has the White_Space property just as NO-BREAK SPACE does.
  EXPECT_TRUE(core::is_white_space(U'\u2028'));
  EXPECT_FALSE(core::is_white_space(U'\u200B'));
  EXPECT_TRUE(core::is_alphanumeric(U'é'));
  EXPECT_TRUE(core::is_alphanumeric(U'٣'));  // ARABIC-INDIC DIGIT THREE
  EXPECT_TRUE(core::is_alphanumeric(U'漢'));
  // Unlike \w in many regular expression dialects, this class leaves out the underscore.
  EXPECT_FALSE(core::is_alphanumeric(U'_'));
  EXPECT_FALSE(core::is_alphanumeric(U'😀'));
}

TEST(Scalars, CountAndCutOnCharacterBoundaries) {
  const std::string text = "aé漢😀b";  // 1 + 2 + 3 + 4 + 1 bytes
  ASSERT_EQ(text.size(), 11u);
  EXPECT_EQ(core::scalar_count(text), 5u);
  EXPECT_EQ(core::take_scalars(text, 0), "");
  EXPECT_EQ(core::take_scalars(text, 4), "aé漢😀");
  // A count past the end is no error and gives the whole text.
  EXPECT_EQ(core::take_scalars(text, 99), text);

  struct Case {
    std::size_t max_bytes;
    std::string expected;
  };
  // The characters end at bytes 1, 3, 6, 10 and 11. A limit between two ends falls back to the
  // lower one: 5 cuts at 3 and 9 cuts at 6.
  const Case cuts[] = {{0, ""},     {1, "a"},    {2, "a"},      {3, "aé"}, {5, "aé"},
                       {6, "aé漢"}, {9, "aé漢"}, {10, "aé漢😀"}, {11, text}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.max_bytes);
    EXPECT_EQ(core::take_bytes(text, c.max_bytes), c.expected);
  }
}

TEST(Scalars, EmojiSequencesCountEachScalar) {
  // A family emoji is several scalars joined by ZERO WIDTH JOINER.
  EXPECT_EQ(core::scalar_count("👩‍👩‍👧"), 5u);
  // The sequence is three emoji and two joiners. The cut respects scalars, not what a reader sees
  // as one character, so only the first emoji is left.
  EXPECT_EQ(core::take_scalars("👩‍👩‍👧", 1), "👩");
}

TEST(Utf8, IllFormedInputIsDetectedAndReplaced) {
  struct Case {
    std::string bytes, lossy;
    std::size_t scalars;
  };
  // Each ill-formed unit gets one U+FFFD. E2 82 could begin a character, so the two bytes form one
  // unit; ED can never be followed by A0, so the three bytes of the surrogate are three units.
  const Case cases[] = {
      {"ok", "ok", 2},
      {"a\xFF"
       "b",
       "a\uFFFDb", 3},
      {"\xC3", "\uFFFD", 1},  // truncated two-byte character
      {"\xE2\x82"
       "x",
       "\uFFFDx", 2},                             // truncated three-byte character: one unit
      {"\xC0\xAF", "\uFFFD\uFFFD", 2},            // overlong encoding of '/'
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},  // beyond U+10FFFF
      {"x\0y"s, "x\0y"s, 3},                                // NUL is well-formed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lossy);
    // Input is valid exactly when the repair changes nothing, so this comparison gives the
    // expected answer.
    EXPECT_EQ(core::is_valid_utf8(c.bytes), c.bytes == c.lossy);
    EXPECT_EQ(core::lossy_utf8(c.bytes), c.lossy);
    EXPECT_EQ(core::scalar_count(c.bytes), c.scalars);
    EXPECT_TRUE(core::is_valid_utf8(core::lossy_utf8(c.bytes)));
  }
}

TEST(Utf8, CutsNeverSplitACharacterOfIllFormedText) {
  const std::string text = "\xE2\x82\xACz\xE2\x82";  // "€z" then a truncated character
  // The euro sign fills bytes 0 to 2, z is byte 3, and bytes 4 and 5 are one truncated unit. A
  // limit of 2 therefore keeps nothing, and 5 falls back to 4.
  EXPECT_EQ(core::take_bytes(text, 2), "");
  EXPECT_EQ(core::take_bytes(text, 4), "€z");
  EXPECT_EQ(core::take_bytes(text, 5), "€z");
  // The truncated unit is the third scalar, and cutting returns its bytes as they were, without a
  // replacement.
  EXPECT_EQ(core::take_scalars(text, 3), text);
}

TEST(Utf8, NextScalarAndAppendRoundTrip) {
  const std::string text = "é\xFF😀";
  // next_scalar moves pos past what it read: 2 bytes for é, 1 for the ill-formed byte and 4 for
  // the emoji.
  std::size_t pos = 0;
  EXPECT_EQ(core::next_scalar(text, pos), U'é');
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(core::next_scalar(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(core::next_scalar(text, pos), U'😀');
  EXPECT_EQ(pos, 7u);

  std::string out;
  core::append_utf8(out, U'😀');
  core::append_utf8(out, 0xD800);    // a lone surrogate is not a scalar value
  core::append_utf8(out, 0x110000);  // nor is anything beyond U+10FFFF
  EXPECT_EQ(out, "😀\uFFFD\uFFFD");
}

TEST(CaseMapping, FullMappingIndependentOfLocale) {
  struct Case {
    std::string input, lower, upper;
  };
  // Full mapping may change the length, as ß becomes SS, and may depend on position: the last Σ of
  // a word becomes ς, the others σ.
  const Case cases[] = {
      {"Straße", "straße", "STRASSE"},
      {"ǅemal", "ǆemal", "ǄEMAL"},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", "ΣΊΣΥΦΟΣ"},  // final sigma
      {"Istanbul", "istanbul", "ISTANBUL"},
      {"İ", "i\u0307", "İ"},
      {"ı", "ı", "I"},
  };
  // Copied, since the pointer refers to ICU's own storage and the default changes below.
  const std::string saved = uloc_getDefault();
  for (const char* locale : {"en_US", "tr_TR"}) {
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(locale, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.input);
      EXPECT_EQ(core::to_lower(c.input), c.lower);
      EXPECT_EQ(core::to_upper(c.input), c.upper);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault(saved.c_str(), &status);
}

TEST(CaseMapping, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(core::to_upper("a\xFF"), "A\uFFFD");
}

}  // namespace
