// Decoding accessibility values, frames and labels, and the sentences for result codes.
#include <gtest/gtest.h>

#include "ax/element.h"
#include "ax/role.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"

namespace {

using platform::AxElement;
using platform::AxPair;
using platform::AxValue;

TEST(AxValues, TextOfEachKind) {
  struct Case {
    AxValue value;
    std::optional<std::string> text;
  };
  // Text comes back with its spaces, and numbers in their shortest form: 1.0 gives "1", 0.1 gives
  // "0.1". A boolean has no text, unlike the number 1.0, and nullopt keeps "no text" distinct from
  // an empty string.
  const Case cases[] = {
      {std::string("  as read "), "  as read "},
      {1.0, "1"},
      {0.5, "0.5"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {true, std::nullopt},
      {AxPair{1, 2}, std::nullopt},
      {AxElement{"a", "/b"}, std::nullopt},
      {std::vector<AxElement>{}, std::nullopt},
      {std::monostate{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ax::value_text(c.value), c.text);
}

TEST(AxValues, FrameNeedsBothPositionAndSizeAndLabelFallsBackPastBlankTitles) {
  test::FakeClock clock;
  test::FakeDesktop fake(clock);
  AxElement app = fake.add_app(5, "App");
  // The title of three spaces counts as blank, so the label moves on to the description, "Search".
  AxElement both = fake.add(app, "AXButton",
                            {{"AXPosition", AxPair{10, 20}},
                             {"AXSize", AxPair{30, 40}},
                             {"AXTitle", std::string("   ")},
                             {"AXDescription", std::string("Search")}});
  // With a position but no size the result is no frame at all, not one of zero size at 10, 20.
  AxElement position_only = fake.add(app, "AXButton", {{"AXPosition", AxPair{10, 20}}});
  AxElement blank = fake.add(app, "AXButton",
                             {{"AXTitle", std::string(" ")}, {"AXDescription", std::string("")}});
  // Blankness is judged without the spaces, but the label is returned as read: " Save " keeps both
  // of its own.
  AxElement titled = fake.add(app, "AXButton", {{"AXTitle", std::string(" Save ")}});

  EXPECT_EQ(ax::frame(fake, both), (ax::Rect{10, 20, 30, 40}));
  EXPECT_EQ(ax::frame(fake, position_only), std::nullopt);
  EXPECT_EQ(ax::label(fake, both), "Search");
  EXPECT_EQ(ax::label(fake, blank), "");
  EXPECT_EQ(ax::label(fake, titled), " Save ");
}

TEST(AxErrors, ResultCodesBecomeSentencesForTheModel) {
  // The last two rows take the general sentence, which carries the number with its sign, so a code
  // without wording of its own can still be told apart.
  const std::pair<std::int32_t, const char*> cases[] = {
      {-25202, "the element no longer exists; take a fresh ui_snapshot"},
      {-25204, "the app did not respond (it may be busy)"},
      {-25205, "the element does not support that"},
      {-25206, "the element does not support that action"},
      {-25211, "Marrowlight needs Accessibility permission (turn on the accessibility bus)."},
      {-25200, "accessibility error -25200"},
      {7, "accessibility error 7"},
  };
  for (const auto& [code, message] : cases)
    EXPECT_EQ(ax::describe_error(code), message);
}

TEST(AxErrors, AFailedWriteOnAVanishedElementNamesTheStaleElement) {
  test::FakeClock clock;
  test::FakeDesktop fake(clock);
  // This element was never added to the fake desktop, so the write fails, and the error must read
  // exactly as code -25202 does in the table above.
  auto result = ax::set_bool(fake, AxElement{"gone", "/x"}, "AXMinimized", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "the element no longer exists; take a fresh ui_snapshot");
}

TEST(AxRoles, SubroleFirstThenRoleThenTheBareName) {
  // AXTextField gives three words depending on its subrole: "password", "searchbox", or "textbox"
  // when the subrole is empty. A role without a word of its own loses its AX prefix and is put in
  // lower case, as AXScrollArea becomes "scrollarea"; the prefix goes even when doubled, so
  // AXAXOdd gives "odd". Two empty names give an empty word.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"AXTextField", "AXSecureTextField", "password"},
      {"AXTextField", "AXSearchField", "searchbox"},
      {"AXTextField", "", "textbox"},
      {"AXRadioButton", "AXTabButton", "tab"},
      {"AXButton", "AXCloseButton", "close-button"},
      {"AXButton", "AXFullScreenButton", "zoom-button"},
      {"AXIncrementor", "", "stepper"},
      {"AXPopUpButton", "", "popup"},
      {"AXTabGroup", "", "tablist"},
      {"AXCell", "", "cell"},
      {"AXScrollArea", "", "scrollarea"},
      {"AXSegmentedControl", "", "segmentedcontrol"},
      {"AXAXOdd", "", "odd"},
      {"", "", ""},
  };
  for (const auto& [role, subrole, word] : cases)
    EXPECT_EQ(ax::role_label(role, subrole), word);
}

}  // namespace
