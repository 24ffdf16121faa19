// Chord parsing: every modifier alias, the named keys, and each error text with the chord quoted.
#include <gtest/gtest.h>

#include "keys/chord.h"

namespace {

using keys::Chord;
using keys::KeyCode;

// The four flags stand in the order command, control, option, shift. The key is either a character
// or a KeyCode, and the wrapper keeps them apart: KeyCode{96} is F5, while the plain character 96
// would be a backtick.
Chord chord(keys::ChordKey key, bool command, bool control, bool option, bool shift) {
  return Chord{key, command, control, option, shift};
}

// Parts may come in any order, repeated modifiers count once and empty parts are skipped, so
// "cmd++s" equals "cmd+s". Text that is only a plus, with or without blanks, means the plus key
// itself. Letters are lower-cased without setting shift: "cmd+A" has shift off, and "É" becomes
// "é".
TEST(ParseChord, ModifierAliasesCaseAndSpacing) {
  struct Case {
    const char* text;
    Chord want;
  } cases[] = {
      {"cmd+shift+s", chord(U's', true, false, false, true)},
      {"CMD+SHIFT+S", chord(U's', true, false, false, true)},
      {"  cmd + shift + s  ", chord(U's', true, false, false, true)},
      {"S+SHIFT+cmd", chord(U's', true, false, false, true)},
      {"command+a", chord(U'a', true, false, false, false)},
      {"meta+a", chord(U'a', true, false, false, false)},
      {"super+a", chord(U'a', true, false, false, false)},
      {"cmd+A", chord(U'a', true, false, false, false)},
      {"ctrl+F5", chord(KeyCode{96}, false, true, false, false)},
      {"control+x", chord(U'x', false, true, false, false)},
      {"alt+x", chord(U'x', false, false, true, false)},
      {"opt+x", chord(U'x', false, false, true, false)},
      {"option+x", chord(U'x', false, false, true, false)},
      {"cmd+cmd+x", chord(U'x', true, false, false, false)},
      {"cmd++s", chord(U's', true, false, false, false)},
      {"s+", chord(U's', false, false, false, false)},
      {"+", chord(U'+', false, false, false, false)},
      {" + ", chord(U'+', false, false, false, false)},
      {"É", chord(U'é', false, false, false, false)},
      {"shift+1", chord(U'1', false, false, false, true)},
  };
  for (const auto& c : cases) {
    auto parsed = keys::parse_chord(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
}

// "delete" shares code 51 with "backspace", while "del" is the forward delete, 117. The function
// keys' codes follow no sequence (f1 is 122, f2 is 120, f3 is 99), so each one is listed.
TEST(ParseChord, NamedKeys) {
  struct Case {
    const char* name;
    std::uint16_t code;
  } cases[] = {
      {"Enter", 36},
      {"RETURN", 36},
      {"enter", 36},
      {"tab", 48},
      {"space", 49},
      {"delete", 51},
      {"backspace", 51},
      {"esc", 53},
      {"escape", 53},
      {"del", 117},
      {"forwarddelete", 117},
      {"home", 115},
      {"end", 119},
      {"pageup", 116},
      {"pagedown", 121},
      {"left", 123},
      {"leftarrow", 123},
      {"arrowleft", 123},
      {"right", 124},
      {"rightarrow", 124},
      {"arrowright", 124},
      {"down", 125},
      {"downarrow", 125},
      {"arrowdown", 125},
      {"up", 126},
      {"uparrow", 126},
      {"arrowUp", 126},
      {"f1", 122},
      {"f2", 120},
      {"f3", 99},
      {"f4", 118},
      {"F5", 96},
      {"f6", 97},
      {"f7", 98},
      {"f8", 100},
      {"f9", 101},
      {"f10", 109},
      {"f11", 103},
      {"f12", 111},
  };
  for (const auto& c : cases) {
    auto parsed = keys::parse_chord(c.name);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    // Comparing whole ChordKey values also checks that the name became a KeyCode and not a
    // character.
    EXPECT_EQ(parsed->key, keys::ChordKey(KeyCode{c.code})) << c.name;
  }
  EXPECT_EQ(keys::named_key_code("Enter"), std::nullopt);  // the caller lower-cases
  EXPECT_EQ(keys::named_key_code("f13"), std::nullopt);
}

// The first problem met from the left decides the error. In "fn+a" the unknown "fn" is reported at
// once, but in "a+fn" a key is already held, so the second is one too many whether or not it is
// known. An unknown key is quoted exactly as typed, with its blanks and capitals, whereas the
// other errors quote the whole chord.
TEST(ParseChord, ErrorTexts) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"cmd+shift", R"("cmd+shift" has no key)"},
      {"cmd++", R"("cmd++" has no key)"},
      {"cmd+", R"("cmd+" has no key)"},
      {"", R"("" has no key)"},
      {"ctrl+a+b", R"("ctrl+a+b" has more than one non-modifier key)"},
      {"a+fn", R"("a+fn" has more than one non-modifier key)"},
      {"a+zzz", R"("a+zzz" has more than one non-modifier key)"},
      {"fn+a", R"(unknown key "fn")"},
      {"cmd+ Fn ", R"(unknown key " Fn ")"},
      {"ctrl+\t", R"("ctrl+\t" has no key)"},
      {"cmd+\x01", R"(unknown key "\u{1}")"},
      {"say \"hi\"+x", R"(unknown key "say \"hi\"")"},
  };
  for (const auto& c : cases) {
    auto parsed = keys::parse_chord(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

// Each form escapes only its own kind of quote mark. Printable characters such as é stay as they
// are, and control characters without a short escape become unpadded lower-case hex.
TEST(QuotedForms, EscapesInDoubleAndSingleQuotes) {
  EXPECT_EQ(keys::quoted("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
  // The explicit length is needed because a view made from the literal alone would end at the zero
  // byte and be empty.
  EXPECT_EQ(keys::quoted(std::string_view("\0", 1)), R"("\0")");
  EXPECT_EQ(keys::quoted("it's é"), R"("it's é")");
  EXPECT_EQ(keys::quoted_char(U'\''), R"('\'')");
  EXPECT_EQ(keys::quoted_char(U'"'), R"('"')");
  EXPECT_EQ(keys::quoted_char(U'é'), "'é'");
  EXPECT_EQ(keys::quoted_char(U'\x1b'), R"('\u{1b}')");
}

}  // namespace
