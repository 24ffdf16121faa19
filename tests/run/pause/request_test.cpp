/*
 * Checks how loosely shaped JSON input becomes a NeedsUser. Parsing doesn't reject these inputs: a
 * member that is missing, blank or of the wrong type falls back to a default, so there is still
 * something to show the user. The conversation id and the browser flag come from the caller, not
 * from the JSON.
 */
#include "pause/request.h"

#include <gtest/gtest.h>

namespace {

using pauses::NeedsUser;
using pauses::PauseKind;

NeedsUser parse(const char* input, bool browser_mode) {
  return pauses::parse_request(core::Json::parse(input), "c-9", browser_mode);
}

TEST(ParseRequest, KindFromExactWireNameOrObjectFormElseQuestion) {
  struct Case {
    const char* input;
    PauseKind kind;
  };
  // The object form uses its key as the kind and ignores the value. Wrong case, a number or no
  // kind at all become Question.
  const Case cases[] = {
      {R"({"kind":"sign_in","question":"Sign in"})", PauseKind::SignIn},
      {R"({"kind":"blocker","question":"Check"})", PauseKind::Blocker},
      {R"({"kind":{"blocker":null},"question":"Check"})", PauseKind::Blocker},
      {R"({"kind":"BLOCKER","question":"Check"})", PauseKind::Question},
      {R"({"kind":3,"question":"Check"})", PauseKind::Question},
      {R"({"question":"Check"})", PauseKind::Question},
  };
  for (const auto& c : cases) {
    auto request = parse(c.input, true);
    EXPECT_EQ(request.kind, c.kind) << c.input;
    // Browser mode is on here, so the kind alone decides: a plain question has no page to show.
    EXPECT_EQ(request.can_show_browser, c.kind != PauseKind::Question) << c.input;
  }
}

TEST(ParseRequest, FallbacksForEachMember) {
  // A site or question made only of whitespace counts as missing.
  auto request = parse(R"({"kind":"blocker","question":"   ","site":" \t "})", true);
  EXPECT_EQ(
      request,
      (NeedsUser{
          "c-9", PauseKind::Blocker, "I need your input to continue.", {}, std::nullopt, true}));
  // Without browser mode even a blocker can't offer the browser.
  EXPECT_FALSE(parse(R"({"kind":"blocker"})", false).can_show_browser);
  EXPECT_EQ(
      parse("[1,2]", true),
      (NeedsUser{
          "c-9", PauseKind::Question, "I need your input to continue.", {}, std::nullopt, false}));
  auto site = parse(R"({"question":"  Which clinic?\n","site":"  portal.example.com "})", false);
  EXPECT_EQ(site.prompt, "Which clinic?");
  EXPECT_EQ(site.site, "portal.example.com");
  EXPECT_EQ(core::to_json_text(pauses::to_json(request)),
            R"({"conversationId":"c-9","kind":"blocker","prompt":"I need your input to continue.",)"
            R"("options":[],"site":null,"canShowBrowser":true})");
}

TEST(ParseRequest, OptionsCleanedSkippedAndCappedAtFour) {
  // Blank and non-string entries are skipped before the cap is applied. The first three of the
  // eight go, a to e remain, and the first four of those are kept.
  auto request =
      parse(R"({"question":"Pick","options":["", "   ", 7, "a", "b", "c", "d", "e"]})", false);
  EXPECT_EQ(request.options, (std::vector<std::string>{"a", "b", "c", "d"}));

  // 100 characters are cut to 80 plus an ellipsis, and a run of whitespace, line breaks included,
  // becomes one space.
  std::string long_option(100, 'x');
  auto cleaned = pauses::parse_request(
      core::Json{{"options", {long_option, "Line one\n\n  line two"}}}, "c", false);
  EXPECT_EQ(cleaned.options,
            (std::vector<std::string>{std::string(80, 'x') + "…", "Line one line two"}));
  EXPECT_TRUE(parse(R"({"options":"yes"})", false).options.empty());
}

}  // namespace
