/*
 * Exercises the two halves of command argument handling: check_arguments compares a JSON object
 * with a list of specs and gives an error naming the first bad argument, and Arguments then reads
 * values by name. Error texts are compared in full in the main table, so changes of wording show
 * up here. Several cases concern integers, which a JSON value may hold as signed, unsigned or
 * floating point depending on how it was made.
 */
#include "bridge/arguments.h"

#include <gtest/gtest.h>

namespace {

using bridge::ArgKind;
using bridge::ArgSpec;

struct Case {
  ArgSpec spec;
  const char* args;      // JSON object text
  const char* expected;  // "" when accepted, else the whole error
};

// Runs one spec through the checker under the fixed command name cmd and reduces the outcome to a
// string, empty for success, so that accepted and refused cases share one comparison.
std::string check(const ArgSpec& spec, const char* args) {
  auto parsed = core::parse_json(args);
  EXPECT_TRUE(parsed) << args;
  auto checked = bridge::check_arguments("cmd", std::vector<ArgSpec>{spec}, *parsed);
  return checked ? "" : checked.error();
}

TEST(CheckArguments, EveryKindAcceptsAndRefusesAsDocumented) {
  const std::string prefix = "invalid args `k` for command `cmd`: ";
  // The third field marks an argument as optional; it is false here, so null is refused. The
  // fourth lists the accepted values, matched case-sensitively and repeated in the error in this
  // order.
  const ArgSpec listed{"k", ArgKind::listed, false, {"smart", "auto", "ask_every_action"}};
  // Optional arguments may be missing or null, but a value of the wrong type is still refused, as
  // 1 is for an optional boolean. Integer kinds go by how the number is written: 2.0 and 1e3 are
  // whole yet parse as floating point, so they fail. Limits are tested at the edge: 4294967295
  // fits u32 and one more does not, and 9223372036854775808 is one above the i64 maximum. Bad
  // elements inside an array are reported against k itself, without an index.
  const Case cases[] = {
      {{"k", ArgKind::string}, R"({"k":"x"})", ""},
      {{"k", ArgKind::string}, R"({"k":null})", "invalid type: null, expected a string"},
      {{"k", ArgKind::string}, R"({"k":5})", "invalid type: integer `5`, expected a string"},
      {{"k", ArgKind::string}, R"({})", "command cmd missing required key k"},
      {{"k", ArgKind::boolean}, R"({"k":false})", ""},
      {{"k", ArgKind::boolean},
       R"({"k":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {{"k", ArgKind::number}, R"({"k":400.5})", ""},
      {{"k", ArgKind::number}, R"({"k":-3})", ""},
      {{"k", ArgKind::number}, R"({"k":"400"})", "invalid type: string \"400\", expected f64"},
      {{"k", ArgKind::unsigned_integer}, R"({"k":0})", ""},
      {{"k", ArgKind::unsigned_integer}, R"({"k":18446744073709551615})", ""},
      {{"k", ArgKind::unsigned_integer},
       R"({"k":-1})",
       "invalid value: integer `-1`, expected u64"},
      {{"k", ArgKind::unsigned_integer},
       R"({"k":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {{"k", ArgKind::unsigned_integer},
       R"({"k":2.0})",
       "invalid type: floating point `2`, expected u64"},
      {{"k", ArgKind::unsigned_integer},
       R"({"k":1e3})",
       "invalid type: floating point `1000`, expected u64"},
      {{"k", ArgKind::count32}, R"({"k":4294967295})", ""},
      {{"k", ArgKind::count32},
       R"({"k":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {{"k", ArgKind::signed_integer}, R"({"k":-1700000000})", ""},
      {{"k", ArgKind::signed_integer},
       R"({"k":1700000000.5})",
       "invalid type: floating point `1700000000.5`, expected i64"},
      {{"k", ArgKind::signed_integer},
       R"({"k":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {{"k", ArgKind::boolean, true}, R"({})", ""},
      {{"k", ArgKind::boolean, true}, R"({"k":null})", ""},
      {{"k", ArgKind::boolean, true},
       R"({"k":1})",
       "invalid type: integer `1`, expected a boolean"},
      {listed, R"({"k":"auto"})", ""},
      {listed, R"({"k":"Auto"})",
       "unknown variant `Auto`, expected one of `smart`, `auto`, `ask_every_action`"},
      {listed, R"({"k":null})",
       "invalid type: null, expected one of `smart`, `auto`, `ask_every_action`"},
      {{"k", ArgKind::any, true}, R"({"k":[1,{"a":null}]})", ""},
      {{"k", ArgKind::string_array, true}, R"({"k":["a","b"]})", ""},
      {{"k", ArgKind::string_array, true},
       R"({"k":["a",2]})",
       "invalid type: integer `2`, expected a string"},
      {{"k", ArgKind::history_array}, R"({"k":[{"role":"user","content":"hi","x":1}]})", ""},
      {{"k", ArgKind::history_array}, R"({"k":[{"role":"user"}]})", "missing field `content`"},
      {{"k", ArgKind::history_array},
       R"({"k":"none"})",
       "invalid type: string \"none\", expected a sequence"},
      {{"k", ArgKind::context_ref_array, true},
       R"({"k":[{"kind":"patient","id":"1"}]})",
       "missing field `label`"},
      {{"k", ArgKind::json_array}, R"({"k":[1,"two",null]})", ""},
      {{"k", ArgKind::object}, R"({"k":[]})", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The table stores just the part after the shared prefix, which is added here so that the
    // whole message is compared. An empty entry stays empty, because success has no message to
    // prefix.
    const std::string expected = *c.expected ? prefix + c.expected : "";
    EXPECT_EQ(check(c.spec, c.args), expected);
  }
}

// The range holds however the number is held: parsed (unsigned) or built in code (signed).
TEST(CheckArguments, CountsAreBoundedWhicheverWayTheyAreHeld) {
  const std::vector<ArgSpec> specs = {{"count", ArgKind::count32}};
  const std::string refused =
      "invalid args `count` for command `cmd`: invalid value: integer `4294967296`, expected u32";
  EXPECT_EQ(bridge::check_arguments("cmd", specs, core::Json{{"count", 4294967296}}).error(),
            refused);
  EXPECT_EQ(
      bridge::check_arguments("cmd", specs, core::Json::parse(R"({"count":4294967296})")).error(),
      refused);
  EXPECT_TRUE(bridge::check_arguments("cmd", specs, core::Json{{"count", 4294967295}}));
}

TEST(CheckArguments, TheFirstArgumentInReadingOrderIsReported) {
  // Reading order means the order of this list, not of the keys in the JSON object. With taskId
  // absent and both other values of the wrong type, the error still names taskId.
  const std::vector<ArgSpec> specs = {
      {"taskId", ArgKind::string}, {"outcome", ArgKind::string}, {"reason", ArgKind::string, true}};
  auto checked = bridge::check_arguments("complete_inbox_task", specs, core::Json::object());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            "invalid args `taskId` for command `complete_inbox_task`: command complete_inbox_task "
            "missing required key taskId");
  // A later bad value is not looked at while an earlier one fails.
  checked = bridge::check_arguments("complete_inbox_task", specs,
                                    core::Json{{"outcome", 1}, {"reason", 2}});
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("`taskId`"), std::string::npos);
}

// A null and a missing key read alike as no value through optional_string. The plain readers have
// no such state and fall back to a default: false for a boolean, an empty list for strings.
TEST(Arguments, OptionalValuesReadAsNone) {
  const auto args = core::Json::parse(R"({"a":null,"flag":true,"list":["x","y"],"s":"t"})");
  bridge::Arguments read(args);
  EXPECT_EQ(read.optional_string("a"), std::nullopt);
  EXPECT_EQ(read.optional_string("missing"), std::nullopt);
  EXPECT_EQ(read.optional_string("s"), "t");
  EXPECT_TRUE(read.boolean("flag"));
  EXPECT_FALSE(read.boolean("a"));
  EXPECT_EQ(read.strings("list"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(read.strings("a").empty());
  EXPECT_EQ(read.value("a"), std::nullopt);
}

// A JSON value built in code holds a non-negative literal as a signed integer, a parsed one as
// unsigned: both are the same argument.
TEST(Arguments, IntegersReadWhicheverWayTheyAreHeld) {
  const core::Json built{{"limit", 10}, {"at", -5}};
  const auto parsed = core::Json::parse(R"({"limit":10,"at":-5,"big":18446744073709551615})");
  // The same reads run over both objects, so a reader that accepted one integer representation
  // alone would fail on the other.
  for (const auto* args : {&built, &parsed}) {
    bridge::Arguments read(*args);
    EXPECT_EQ(read.unsigned_integer("limit"), 10u);
    EXPECT_EQ(read.signed_integer("limit"), 10);
    EXPECT_EQ(read.signed_integer("at"), -5);
    // An absent number reads as zero, so a caller can't tell it from a zero that was given.
    EXPECT_EQ(read.unsigned_integer("missing"), 0u);
  }
  // This is the largest 64-bit unsigned value, which no signed 64-bit integer can hold. It shows
  // that the unsigned reader does not pass through a signed type on its way.
  EXPECT_EQ(bridge::Arguments(parsed).unsigned_integer("big"), 18446744073709551615u);
}

}  // namespace
