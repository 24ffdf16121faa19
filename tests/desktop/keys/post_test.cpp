// Finding a chord's key on the layout (a French layout, a Cyrillic group next to a US one, no
// layout at all) and typing text in pieces that a stop can interrupt.
#include <gtest/gtest.h>

#include <atomic>

#include "keys/chord.h"
#include "keys/layout.h"
#include "keys/post.h"
#include "support/fake_input.h"

namespace {

using platform::KeyLayout;
using platform::KeyPlace;

// The keys that matter on the French AZERTY layout: a sits where q is on a US keyboard.
KeyLayout french() {
  KeyLayout layout;
  layout.add(0, U'a', 24, 0);
  layout.add(0, U'q', 38, 0);
  layout.add(0, U'z', 25, 0);
  layout.add(0, U'é', 11, 0);
  layout.add(0, U'2', 11, 1);
  layout.add(0, U'c', 54, 0);
  return layout;
}

// Russian first, US second, Russian current.
KeyLayout russian_us() {
  KeyLayout layout;
  layout.add(0, U'с', 54, 0);
  layout.add(0, U'ф', 38, 0);
  layout.add(1, U'c', 54, 0);
  layout.add(1, U'a', 38, 0);
  layout.add(1, U'C', 54, 1);
  return layout;
}

platform::KeyStroke resolve(const char* text, const std::optional<KeyLayout>& layout) {
  auto chord = keys::parse_chord(text);
  EXPECT_TRUE(chord.has_value()) << text;
  auto stroke = keys::post::resolve_chord(*chord, layout);
  EXPECT_TRUE(stroke.has_value()) << text << ": " << stroke.error().message();
  return *stroke;
}

TEST(ResolveChord, LooksCharactersUpOnTheLayout) {
  struct Case {
    const char* chord;
    std::optional<KeyLayout> layout;
    platform::KeyStroke want;
  } cases[] = {
      // cmd+a on French is Control with the key that types a, not the US a position (q).
      {"cmd+a", french(), {KeyPlace{24, 0, 0}, true}},
      {"é", french(), {KeyPlace{11, 0, 0}}},
      // A Latin chord under a Cyrillic group uses the group that has the letter.
      {"cmd+c", russian_us(), {KeyPlace{54, 1, 0}, true}},
      {"ctrl+с", russian_us(), {KeyPlace{54, 0, 0}, true}},
      // A letter no group has falls back to its US position.
      {"cmd+v", russian_us(), {KeyPlace{55, 0, 0}, true}},
      // No layout from the desktop: the US positions.
      {"cmd+a", std::nullopt, {KeyPlace{38, 0, 0}, true}},
      {"'", std::nullopt, {KeyPlace{48, 0, 0}}},
      {"alt+shift+Tab", std::nullopt, {std::uint16_t{48}, false, true, true}},
      {"ctrl+enter", french(), {std::uint16_t{36}, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve(c.chord, c.layout), c.want) << c.chord;
}

TEST(ResolveChord, CharactersNoLayoutTypesFail) {
  struct Case {
    const char* chord;
    std::optional<KeyLayout> layout;
    const char* message;
  } cases[] = {
      {"é", KeyLayout{}, "'é' isn't a single key on the current keyboard layout"},
      {"!", KeyLayout{}, "'!' isn't a single key on the current keyboard layout"},
      {"é", std::nullopt, "unknown key 'é'"},
      {"cmd+2", french(), "'2' isn't a single key on the current keyboard layout"},
  };
  for (const auto& c : cases) {
    auto chord = keys::parse_chord(c.chord);
    ASSERT_TRUE(chord.has_value());
    auto stroke = keys::post::resolve_chord(*chord, c.layout);
    ASSERT_FALSE(stroke.has_value()) << c.chord;
    EXPECT_EQ(stroke.error().message(), c.message);
  }
}

TEST(PressToPid, PostsTheResolvedChordOrReportsTheParseError) {
  test::FakeInput input;
  input.current_layout = french();
  ASSERT_TRUE(keys::post::press_to_pid(input, 42, "cmd+a", platform::Delivery::Background));
  ASSERT_TRUE(keys::post::press_to_pid(input, 42, "Return", platform::Delivery::Foreground));
  auto bad = keys::post::press_to_pid(input, 42, "cmd+shift", platform::Delivery::Foreground);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"("cmd+shift" has no key)");
  EXPECT_EQ(input.events(),
            (std::vector<std::string>{"press 42 ctrl+key24/g0/l0 bg", "press 42 code36 fg"}));
}

TEST(TypeToPid, SendsPiecesOfSixteenCharacters) {
  test::FakeInput input;
  std::string text = "0123456789abcdef0123456789ABCDEFéèàù😀xy";  // 40 characters
  ASSERT_TRUE(keys::post::type_to_pid(input, 7, text, platform::Delivery::Background));
  EXPECT_EQ(input.events(), (std::vector<std::string>{
                                R"(type 7 "0123456789abcdef" bg)",
                                R"(type 7 "0123456789ABCDEF" bg)",
                                R"(type 7 "éèàù😀xy" bg)",
                            }));
  test::FakeInput quiet;
  ASSERT_TRUE(keys::post::type_to_pid(quiet, 7, "", platform::Delivery::Background));
  EXPECT_TRUE(quiet.events().empty());
}

TEST(TypeToPid, AStopEndsTypingBetweenPiecesAndHugeTextsAreRefused) {
  test::FakeInput input;
  std::atomic<bool> running{true};
  input.on_type = [&](std::string_view) { running = false; };
  auto typed = keys::post::type_to_pid(input, 7, std::string(100, 'x'),
                                       platform::Delivery::Foreground, &running);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message(), "stopped");
  EXPECT_EQ(input.events().size(), 1U);

  test::FakeInput untouched;
  auto huge =
      keys::post::type_to_pid(untouched, 7, std::string(keys::post::kMaxTypedCharacters + 1, 'x'),
                              platform::Delivery::Foreground);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(),
            "the text is too long to type (4001 characters; at most 4000 at a time); split it");
  EXPECT_TRUE(untouched.events().empty());
}

}  // namespace
