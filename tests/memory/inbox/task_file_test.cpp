/*
 * Checks how the stem of a file name becomes a task id and how a file's content becomes
 * instruction text. Ids built by make_task_id are fed back to is_valid_task_id, so the two
 * functions are held to the same rule. read_instructions gives either the text or a reason, and
 * that reason is compared word for word.
 */
#include "inbox/task_file.h"

#include <gtest/gtest.h>

#include <string>

namespace inbox {
namespace {

TEST(TaskId, KeepsSafeCharactersOfTheStemAndAppendsTheMilliseconds) {
  struct Case {
    std::string stem;
    std::string expected;
  };
  // The stem is cut to 60 characters, so with the dash and 13 digits these ids have at most 74,
  // inside the limit of 80. A stem with nothing left becomes "task".
  const Case cases[] = {
      {"Visit notes 3", "Visitnotes3-1767322800000"},
      {"a.b_c-d", "ab_c-d-1767322800000"},
      {std::string(100, 'x'), std::string(60, 'x') + "-1767322800000"},
      {"  ..,;!  ", "task-1767322800000"},
      {"Müller", "Mller-1767322800000"},
      {"", "task-1767322800000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_task_id(c.stem, 1767322800000), c.expected) << c.stem;
    EXPECT_TRUE(is_valid_task_id(make_task_id(c.stem, 1767322800000)));
  }
}

TEST(TaskId, ValidIdsAreOneToEightyIdCharacters) {
  EXPECT_TRUE(is_valid_task_id("a"));
  EXPECT_TRUE(is_valid_task_id(std::string(80, 'Z')));
  EXPECT_TRUE(is_valid_task_id("notes-1_2"));
  // The length 3 keeps the NUL inside the last string; without it the constructor would stop at
  // "a", which is valid.
  for (std::string bad :
       {std::string(), std::string(81, 'a'), std::string("task.1"), std::string("a/b"),
        std::string("../x"), std::string("a b"), std::string("é"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_task_id(bad)) << bad;
  }
}

TEST(Instructions, ReadFromTextAndJsonContent) {
  struct Case {
    const char* label;
    std::string content;
    bool is_json;
    std::expected<std::string, std::string_view> expected;
  };
  // One reason covers a missing, repeated or non-string member, a second value after the first and
  // an array of two.
  const std::unexpected<std::string_view> no_task(R"(its JSON holds no "instructions" text)");
  const std::unexpected<std::string_view> blank("its instructions are blank");
  // A byte-order mark is dropped at the very start and kept elsewhere. The binary case gives its
  // length, 10, so that the bytes from the first NUL on are part of the content.
  const Case cases[] = {
      {"text is trimmed", "\n  Refill the order \t\n", false, "Refill the order"},
      {"json member, others ignored",
       R"({"priority":1,"instructions":"  Call the lab  ","from":"x"})", true, "Call the lab"},
      {"json one-element array", R"(["Fax the note"])", true, "Fax the note"},
      {"json without instructions", R"({"task":"x"})", true, no_task},
      {"json instructions only white space", R"({"instructions":" \n "})", true, blank},
      {"json instructions not a string", R"({"instructions":5})", true, no_task},
      {"json duplicate member", R"({"instructions":"a","instructions":"b"})", true, no_task},
      {"json not one value", R"({"instructions":"a"} {})", true, no_task},
      {"json array of two", R"(["a","b"])", true, no_task},
      {"text after a byte-order mark", "\xEF\xBB\xBFRefill the order", false, "Refill the order"},
      {"json after a byte-order mark",
       "\xEF\xBB\xBF"
       R"({"instructions":"Call the lab"})",
       true, "Call the lab"},
      {"a mark inside the text stays", "Refill\xEF\xBB\xBF", false, "Refill\xEF\xBB\xBF"},
      {"white space only", " \n\t\u3000", false, blank},
      {"not UTF-8", std::string("Refill \xff\xfe order"), false,
       std::unexpected("it is not UTF-8 text")},
      {"binary with NUL bytes", std::string("PK\x03\x04\0\0data", 10), false,
       std::unexpected("it holds NUL bytes")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_instructions(c.content, c.is_json), c.expected) << c.label;
  }
}

TEST(Instructions, AreCutToEightThousandCharactersAfterTrimming) {
  // 10000 characters before trimming, 9998 after. Cutting first would leave 7998 letters, not
  // 8000.
  std::string long_text = "  " + std::string(9998, 'a');
  auto read = read_instructions(long_text, false);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::string(8000, 'a'));

  // Cut by characters, never inside one: 9000 two-byte letters keep 8000 of them.
  std::string accented;
  for (int i = 0; i < 9000; ++i)
    accented += "é";
  read = read_instructions(accented, false);
  ASSERT_TRUE(read);
  // 8000 letters of two bytes each.
  EXPECT_EQ(read->size(), 16000u);
}

}  // namespace
}  // namespace inbox
