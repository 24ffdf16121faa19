/*
 * Checks how a tool name and its JSON input become a typed request or a refusal message, and how a
 * parsed action is put into words and lists the elements it refers to. Small helpers parse literal
 * JSON and reduce the outcome to one comparable value, either the refusal's text or the first
 * action. The tests then run tables of inputs through them, so a new rule usually means a new row.
 * No state is shared between the tests.
 */
#include "ui_snapshot/ui_request.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using ui_snapshot::UiAction;
using ui_snapshot::UiRequest;
namespace action = ui_snapshot::action;

// The text must be valid JSON, since the result is unwrapped without a check; malformed input
// belongs to the JSON parser's own tests.
core::Json json(std::string_view text) {
  return core::parse_json(text).value();
}

// An accepted request gives the marker "<accepted>", so a table can compare one string either way
// and a request that should have been refused shows up as a plain mismatch.
std::string refusal(std::string_view tool, std::string_view input) {
  auto parsed = UiRequest::parse(tool, json(input));
  return parsed ? "<accepted>" : parsed.error().message();
}

// The input must be one that ui_act accepts. A single action arrives in the same ActionsRequest
// list that holds several, so it is taken from index 0.
UiAction one_action(std::string_view input) {
  auto parsed = UiRequest::parse("ui_act", json(input));
  EXPECT_TRUE(parsed) << input << ": " << (parsed ? "" : parsed.error().message());
  return std::get<ui_snapshot::ActionsRequest>(parsed->kind).actions.at(0);
}

// Input for fill_fields with n valid entries, the comma going before each entry but the first; 0
// gives an empty list. The entries are identical, so a limit tested with it counts entries and not
// distinct refs.
std::string fields(int n) {
  std::string out = R"({"fields":[)";
  for (int i = 0; i < n; ++i)
    out += std::string(i ? "," : "") + R"({"ref":"e1","value":"v"})";
  return out + "]}";
}

// A missing field's message repeats the action as it was given (" Click " keeps its spaces and
// capital), while an unknown action or direction is quoted trimmed and in lower case. A value of
// the wrong type counts as missing, a blank ref does not fall back to element, and list entries
// are numbered from 1.
TEST(UiRequestParse, RefusalsTellTheModelWhatIsMissing) {
  struct Case {
    std::string_view tool, input, message;
  } cases[] = {
      {"ui_act", R"({})", "action is required"},
      {"ui_act", R"({"action": 5})", "action is required"},
      {"ui_act", R"({"action":" Click "})", " Click  needs a ref"},
      {"ui_act", R"({"action":"click","ref":"  ","element":"e2"})", "click needs a ref"},
      {"ui_act", R"({"action":"hover","ref":7})", "hover needs a ref"},
      {"ui_act", R"({"action":"TYPE","ref":"e1","value":3})", "TYPE needs a value"},
      {"ui_act", R"({"action":"select","ref":"e1"})", "select needs a value"},
      {"ui_act", R"({"action":"uncheck"})", "uncheck needs a ref"},
      {"ui_act", R"({"action":"drag","ref":"e1"})", "drag needs a to ref"},
      {"ui_act", R"({"action":"press","ref":"e1"})", "press needs a key"},
      {"ui_act", R"({"action":"menu"})", R"(menu needs a path like "File > Save")"},
      {"ui_act", R"({"action":"menu","path":" > → > "})",
       R"(menu needs a path like "File > Save")"},
      {"ui_act", R"({"action":"scroll","direction":" Sideways"})",
       R"(unknown scroll direction "sideways")"},
      {"ui_act", R"({"action":" Swipe\t"})", R"(unknown action "swipe")"},
      {"fill_fields", R"({})", "fields is required"},
      {"fill_fields", R"({"fields":{}})", "fields is required"},
      {"fill_fields", R"({"fields":[]})", "give at least one action"},
      {"fill_fields", R"({"fields":[{"ref":"e1","value":"a"},"e2"]})", "field 2: ref is required"},
      {"fill_fields", R"({"fields":[{"element":"e1"}]})", "field 1: value is required"},
      {"ui_batch", R"({"actions":"click"})", "actions is required"},
      {"ui_batch", R"({"actions":[]})", "give at least one action"},
      {"ui_batch", R"({"actions":[{"action":"click","ref":"e1"},{"ref":"e2"}]})",
       "action 2: action is required"},
      {"ui_batch", R"({"actions":[{"action":"focus","ref":"e1"},{"action":"press"}]})",
       "action 2: press needs a key"},
      {"UI_ACT", R"({"action":"click","ref":"e1"})", "UI_ACT is not a UI tool"},
      {"computer", R"({})", "computer is not a UI tool"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(c.tool, c.input), c.message) << c.input;
}

// With 26 good entries the limit of 25 is what gets reported; with 26 entries of which one is bad,
// the bad entry is reported instead.
TEST(UiRequestParse, ListsAreCountedOnlyAfterEveryEntryParsed) {
  EXPECT_EQ(refusal("fill_fields", fields(25)), "<accepted>");
  EXPECT_EQ(refusal("fill_fields", fields(26)), "at most 25 actions per call");
  std::string batch = R"({"actions":[)";
  // Index 2 holds the unknown action, which the message counts from 1 as action 3.
  for (int i = 0; i < 26; ++i)
    batch +=
        std::string(i ? "," : "") + (i == 2 ? R"({"action":"fly"})" : R"({"action":"scroll"})");
  batch += "]}";
  EXPECT_EQ(refusal("ui_batch", batch), R"(action 3: unknown action "fly")");
}

// The rows fix which key wins and what is trimmed: ref goes before element and key before value,
// and a value that is not a string gives way to text. Refs and menu parts are trimmed, typed text
// and keys are not. A blank drag target is accepted as an empty string, although an absent one is
// refused.
TEST(UiRequestParse, ActionsAndTheirFields) {
  struct Case {
    std::string_view input;
    UiAction expected;
  } cases[] = {
      {R"({"action":" Click ","element":" e4 "})", {action::Click{"e4"}}},
      {R"({"action":"click","ref":" @e2 ","element":"e9"})", {action::Click{"@e2"}}},
      {R"({"action":"double_click","ref":"e1"})", {action::DoubleClick{"e1"}}},
      {R"({"action":"type","ref":"e1","value":""})", {action::Fill{"e1", ""}}},
      {R"({"action":"fill","ref":"e1","value":5,"text":" a b "})", {action::Fill{"e1", " a b "}}},
      {R"({"action":"select","ref":"e1","value":"Dr Li"})", {action::Select{"e1", "Dr Li"}}},
      {R"({"action":"uncheck","ref":"e3"})", {action::Check{"e3", false}}},
      {R"({"action":"press","value":" cmd+s"})", {action::Press{" cmd+s", std::nullopt}}},
      {R"({"action":"press","key":"Enter","value":"x","ref":"e2"})",
       {action::Press{"Enter", "e2"}}},
      {R"({"action":"scroll"})",
       {action::Scroll{std::nullopt, ui_snapshot::ScrollDirection::down, 1}}},
      {R"({"action":"scroll","direction":"UP","pages":3,"ref":"e7"})",
       {action::Scroll{"e7", ui_snapshot::ScrollDirection::up, 3}}},
      {R"({"action":"drag","ref":"e1","to":"  "})", {action::Drag{"e1", ""}}},
      {R"({"action":"drag","ref":"e1","to":" e2 "})", {action::Drag{"e1", "e2"}}},
      {R"({"action":"menu","value":" File >> Export →PDF "})",
       {action::Menu{{"File", "Export", "PDF"}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(one_action(c.input), c.expected) << c.input;

  // Each text is pasted in as raw JSON, so "\"2\"" is a string and "null" a null. Whatever is not
  // a whole number from 1 up falls back to one page, as does 4294967296, one more than 32 unsigned
  // bits hold.
  for (std::string_view pages : {"0", "-2", "2.5", "\"2\"", "4294967296", "null"}) {
    auto scroll =
        one_action(std::string(R"({"action":"scroll","pages":)") + std::string(pages) + "}");
    EXPECT_EQ(std::get<action::Scroll>(scroll.step).pages, 1u) << pages;
  }
  // The largest 32-bit value is kept as it is, which pins the upper end of the range.
  auto most = one_action(R"({"action":"scroll","pages":4294967295})");
  EXPECT_EQ(std::get<action::Scroll>(most.step).pages, 4294967295u);
}

// Unusable values fall back to defaults instead of refusing the request: page 2.0 becomes 1, "yes"
// is no screenshot, and a blank find or app counts as absent.
TEST(UiRequestParse, SnapshotRequestsAndTheAppKey) {
  struct Case {
    std::string_view input;
    ui_snapshot::SnapshotRequest expected;
    // Compared apart from the snapshot's fields because the app belongs to the request as a whole,
    // whatever its kind.
    std::optional<std::string> app;
  } cases[] = {
      {R"({})", {std::nullopt, 1, false}, std::nullopt},
      {R"({"page":0,"screenshot":"yes","find":"  "})", {std::nullopt, 1, false}, std::nullopt},
      {R"({"page":-3})", {std::nullopt, 1, false}, std::nullopt},
      {R"({"page":2.0})", {std::nullopt, 1, false}, std::nullopt},
      {R"({"page":3,"screenshot":true,"find":" date of birth ","app":" TextEdit "})",
       {"date of birth", 3, true},
       "TextEdit"},
      {R"({"app":"   "})", {std::nullopt, 1, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = UiRequest::parse("ui_snapshot", json(c.input));
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(parsed->app, c.app) << c.input;
    EXPECT_EQ(std::get<ui_snapshot::SnapshotRequest>(parsed->kind), c.expected) << c.input;
  }
  // The app key is read for an action in the same way as for a snapshot.
  auto act = UiRequest::parse("ui_act", json(R"({"app":"Preview","action":"click","ref":"e1"})"));
  ASSERT_TRUE(act);
  EXPECT_EQ(act->app, "Preview");
}

// Filled text is folded to one line, escaped and cut after 40 characters: 41 letters give 40 and
// an ellipsis. A scroll names its page count only when it is not 1.
TEST(UiActionDescribe, OneLinePerKind) {
  struct Case {
    UiAction action;
    std::string text;
  } cases[] = {
      {{action::Click{"e1"}}, "click e1"},
      {{action::DoubleClick{"e1"}}, "double_click e1"},
      {{action::Hover{"e1"}}, "hover e1"},
      {{action::Focus{"e1"}}, "focus e1"},
      {{action::Fill{"e3", "Jane \"JD\"\n Doe"}}, R"(fill e3 "Jane \"JD\" Doe")"},
      {{action::Fill{"e3", std::string(41, 'x')}}, "fill e3 \"" + std::string(40, 'x') + "…\""},
      {{action::Select{"e2", "Dr Li"}}, R"(select e2 "Dr Li")"},
      {{action::Check{"e4", true}}, "check e4"},
      {{action::Check{"e4", false}}, "uncheck e4"},
      {{action::Press{"cmd+s", std::nullopt}}, "press cmd+s"},
      {{action::Press{"Enter", "e2"}}, "press Enter on e2"},
      {{action::Scroll{std::nullopt, ui_snapshot::ScrollDirection::down, 1}}, "scroll down"},
      {{action::Scroll{"e7", ui_snapshot::ScrollDirection::down, 2}}, "scroll down 2 pages in e7"},
      {{action::Scroll{std::nullopt, ui_snapshot::ScrollDirection::left, 3}},
       "scroll left 3 pages"},
      {{action::Drag{"e1", "e2"}}, "drag e1 to e2"},
      {{action::Menu{{"File", "Export as PDF…"}}}, R"(menu "File > Export as PDF…")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.action.describe(), c.text);
}

// A drag lists its source before its destination; an action without a ref gives an empty list.
TEST(UiActionTargets, ReferencesInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ((UiAction{action::Fill{"e1", "x"}}.targets()), V{"e1"});
  EXPECT_EQ((UiAction{action::Press{"Tab", std::nullopt}}.targets()), V{});
  EXPECT_EQ((UiAction{action::Scroll{"e9", ui_snapshot::ScrollDirection::up, 1}}.targets()),
            V{"e9"});
  // The expected list needs its own parentheses: the preprocessor would otherwise split the
  // macro's arguments at the comma inside the braces.
  EXPECT_EQ((UiAction{action::Drag{"e1", "e2"}}.targets()), (V{"e1", "e2"}));
  EXPECT_EQ((UiAction{action::Menu{{"File"}}}.targets()), V{});
}

}  // namespace
