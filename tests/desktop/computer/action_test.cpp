// Reading and writing the computer tool's input, and the steps of one call.
#include <gtest/gtest.h>

#include "computer/action.h"

namespace {

using computer::ComputerAction;

// Turns a literal into JSON for the tests below. Callers must pass well-formed text, because the
// check only records a failure, with the text shown, and does not return.
core::Json json(const char* text) {
  auto parsed = core::parse_json(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

TEST(ComputerActionRead, ReadsEveryFieldAndIgnoresOthers) {
  // The values are picked to rule out hidden limits: negative coordinates and scroll amounts are
  // kept, and the region 4,3,2,1 comes back unsorted. The unknown key "extra" is not an error.
  auto action = ComputerAction::read(json(
      R"({"action":"left_click_drag","coordinate":[10,-20],"start_coordinate":[1,2],"text":"shift",
          "scroll_direction":"up","scroll_amount":-7,"key":"cmd","region":[4,3,2,1],"extra":5})"));
  ASSERT_TRUE(action.has_value()) << action.error().message();
  EXPECT_EQ(action->action, "left_click_drag");
  EXPECT_EQ(action->coordinate, (computer::Point{10, -20}));
  EXPECT_EQ(action->start_coordinate, (computer::Point{1, 2}));
  EXPECT_EQ(action->text, "shift");
  EXPECT_EQ(action->scroll_direction, "up");
  EXPECT_EQ(action->scroll_amount, -7);
  EXPECT_EQ(action->key, "cmd");
  EXPECT_EQ(action->region, (computer::Region{4, 3, 2, 1}));
  // A missing list reads as no value, which is distinct from an empty list.
  EXPECT_FALSE(action->actions.has_value());
}

TEST(ComputerActionRead, NullIsAbsentAndWrongTypesFail) {
  // An explicit null must read like a missing key, since write() emits null for unset fields and
  // its output has to be readable again.
  auto nulls = ComputerAction::read(json(R"({"action":"key","coordinate":null,"text":null})"));
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->action, "key");
  EXPECT_FALSE(nulls->coordinate.has_value());
  EXPECT_FALSE(nulls->text.has_value());

  struct Case {
    const char* input;
    const char* error;
  };
  // Messages are compared whole, so any rewording breaks a row. 4294967296 is 2^32, which would
  // wrap to 0 in 32 bits, so it must be refused and not truncated. A fault inside a nested action
  // fails the outer read with the same message as at the top level.
  for (const Case& c : {
           Case{R"({"action":5})", "invalid type: integer `5`, expected a string"},
           Case{R"({"coordinate":[1]})", "invalid length 1, expected a tuple of size 2"},
           Case{R"({"coordinate":[1,2.5]})", "invalid type: floating point `2.5`, expected i32"},
           Case{R"({"scroll_amount":4294967296})",
                "invalid type: integer `4294967296`, expected i32"},
           Case{R"({"region":"x"})", "invalid type: string \"x\", expected a tuple of size 4"},
           Case{R"({"actions":[{"action":1}]})", "invalid type: integer `1`, expected a string"},
           Case{R"([1])", "invalid type: sequence, expected struct ComputerAction"},
       }) {
    auto read = ComputerAction::read(json(c.input));
    ASSERT_FALSE(read.has_value()) << c.input;
    EXPECT_EQ(read.error().message(), c.error) << c.input;
  }
}

TEST(ComputerActionWrite, WritesEightFieldsAndNestedActionsOnlyWhenPresent) {
  ComputerAction action;
  action.action = "zoom";
  action.region = computer::Region{1, 2, 3, 4};
  // Comparing text also fixes the key order, which is alphabetical here. Unset fields appear as
  // null, but "actions" is left out altogether.
  EXPECT_EQ(core::to_json_text(core::OrderedJson(action.write())),
            R"({"action":"zoom","coordinate":null,"key":null,"region":[1,2,3,4],)"
            R"("scroll_amount":null,"scroll_direction":null,"start_coordinate":null,"text":null})");
  ComputerAction outer;
  // The outer action keeps its name unset, so the round trip below also covers a call that has
  // only nested steps.
  outer.actions = std::vector<ComputerAction>{action};
  auto written = outer.write();
  ASSERT_TRUE(written.contains("actions"));
  EXPECT_EQ(written["actions"][0]["region"], core::Json::array({1, 2, 3, 4}));
  auto back = ComputerAction::read(written);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, outer);
}

TEST(ComputerActionSequence, StepsOfOneCall) {
  struct Case {
    const char* input;
    std::vector<std::string> names;
  };
  // An empty list falls back to the call itself, giving "type". A filled list replaces the outer
  // action, so "other" is dropped. Only one level is unpacked: the "wait" nested under "key" does
  // not become a step.
  for (const Case& c : {
           Case{R"({"action":"left_click","coordinate":[1,2]})", {"left_click"}},
           Case{R"({"action":"type","text":"a","actions":[]})", {"type"}},
           Case{R"({"action":"other","actions":[{"action":"key","text":"a",
                   "actions":[{"action":"wait"}]}]})",
                {"key"}},
           Case{R"({"actions":[{"action":"key"},{"action":"wait"}]})", {"key", "wait"}},
       }) {
    auto steps = ComputerAction::parse_sequence(json(c.input));
    ASSERT_TRUE(steps.has_value()) << c.input << ": " << steps.error();
    std::vector<std::string> names;
    for (const auto& step : *steps) {
      names.push_back(step.action);
      // Steps come out flat, so even the empty list in the "type" row must be cleared.
      EXPECT_FALSE(step.actions.has_value()) << c.input;
    }
    EXPECT_EQ(names, c.names) << c.input;
  }
  // With no list, {} is itself the step and lacks a name. In the second input one nameless step
  // rejects the whole sequence, although the first is valid.
  for (const char* input : {R"({})", R"({"actions":[{"action":"key"},{"text":"x"}]})"}) {
    auto steps = ComputerAction::parse_sequence(json(input));
    ASSERT_FALSE(steps.has_value()) << input;
    EXPECT_EQ(steps.error(), "every step needs an action");
  }
  // A read failure is passed on with its message unchanged, here as the error value itself.
  auto bad = ComputerAction::parse_sequence(json(R"({"action":"key","text":3})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid type: integer `3`, expected a string");
}

TEST(ComputerActionSequence, ExpectsVisibleChange) {
  // Only the name is set, so the answer must not depend on coordinates or text being present.
  for (const char* name : {"key", "type", "scroll", "left_click", "right_click", "middle_click",
                           "double_click", "triple_click", "left_click_drag"}) {
    ComputerAction action;
    action.action = name;
    EXPECT_TRUE(action.expects_visible_change()) << name;
  }
  // Matching is exact and case-sensitive: "Left_click" fails where "left_click" passes. An unset
  // name also expects no change.
  for (const char* name : {"wait", "screenshot", "zoom", "mouse_move", "hold_key",
                           "left_mouse_down", "Left_click", ""}) {
    ComputerAction action;
    action.action = name;
    EXPECT_FALSE(action.expects_visible_change()) << name;
  }
}

}  // namespace
