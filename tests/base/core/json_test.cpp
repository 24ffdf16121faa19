/*
 * Checks JSON parsing, integer reading, writing and error wording. The strict parsers refuse a
 * repeated member while parse_dynamic_json keeps the last one, but both kinds refuse a second
 * document and nesting past kMaxJsonDepth. When written, an OrderedJson keeps the order in which
 * members were added and a Json sorts them.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include "core/dynamic_json.h"

namespace {

TEST(StrictJson, RefusesDuplicateMembersAtAnyDepth) {
  auto top = core::parse_json(R"({"a":1,"a":2})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().message(), "duplicate field `a`");

  // The two b members are separated by c and sit inside an array, so the parser has to remember
  // all names of the current object, not just the previous one.
  auto nested = core::parse_ordered_json(R"({"x":[{"b":1,"c":2,"b":3}]})");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "duplicate field `b`");

  // The same name in sibling objects is no duplicate.
  EXPECT_TRUE(core::parse_json(R"([{"a":1},{"a":2}])"));
}

// Dynamic values read as other JSON readers read them: the last of a repeated member wins, at
// any depth. Depth and the one-document rule still hold.
TEST(DynamicJson, TheLastOfARepeatedMemberWins) {
  EXPECT_EQ(core::parse_dynamic_json(R"({"a":1,"b":0,"a":2})"), (core::Json{{"a", 2}, {"b", 0}}));
  // Both levels repeat a name: c settles on 4 inside the second b, and that object then replaces
  // the earlier 1.
  EXPECT_EQ(core::parse_dynamic_json(R"({"x":[{"b":1,"b":{"c":3,"c":4}}]})"),
            core::Json::parse(R"({"x":[{"b":{"c":4}}]})"));
  EXPECT_FALSE(core::parse_dynamic_json("{} {}"));
  // One bracket more than the limit, closed properly, so depth is the only reason to refuse it.
  std::string deep(core::kMaxJsonDepth + 1, '[');
  deep += std::string(core::kMaxJsonDepth + 1, ']');
  EXPECT_EQ(core::parse_dynamic_json(deep).error().message(), "recursion limit exceeded");
}

TEST(StrictJson, SyntaxErrorsNameLineAndColumn) {
  auto r = core::parse_json("{\n  \"a\": tru }");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("line 2, column"), std::string::npos) << r.error().message();
  EXPECT_FALSE(core::parse_json("{} {}"));
  EXPECT_FALSE(core::parse_json(""));
}

TEST(StrictJson, RefusesNestingPastTheLimit) {
  std::string deep(core::kMaxJsonDepth + 1, '[');
  deep += std::string(core::kMaxJsonDepth + 1, ']');
  auto r = core::parse_json(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "recursion limit exceeded");
  // Exactly kMaxJsonDepth levels still parse, so the limit itself is allowed.
  std::string ok(core::kMaxJsonDepth, '[');
  ok += std::string(core::kMaxJsonDepth, ']');
  EXPECT_TRUE(core::parse_json(ok));
}

TEST(StrictJson, IntegersRefuseFractionsAndOutOfRange) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> want;
  };
  for (auto c : std::vector<Case>{{"5", 5},
                                  {"-7", -7},
                                  {"1.5", std::nullopt},
                                  {"1.0", std::nullopt},
                                  {"1e3", std::nullopt},
                                  {"\"5\"", std::nullopt},
                                  {"2147483648", std::nullopt},
                                  {"-2147483649", std::nullopt}}) {
    auto v = core::parse_json(c.text);
    // All of these texts are valid JSON, so a refusal comes from json_integer and not from the
    // parser. 1.0 and 1e3 are whole numbers in value but written as floating point, and the last
    // two cases lie one step outside the 32-bit range.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(core::json_integer<std::int32_t>(*v), c.want) << c.text;
  }
  EXPECT_EQ(core::json_integer<std::uint32_t>(*core::parse_json("-1")), std::nullopt);
  // The largest unsigned 64-bit value does not fit a signed one, so it has to survive parsing as
  // unsigned.
  EXPECT_EQ(core::json_integer<std::uint64_t>(*core::parse_json("18446744073709551615")),
            18446744073709551615ull);
}

TEST(JsonWriters, RecordsKeepDeclaredOrderDynamicValuesSortKeys) {
  core::OrderedJson record;
  record["role"] = "user";
  record["content"] = core::OrderedJson::array();
  record["a"] = 1;
  EXPECT_EQ(core::to_json_text(record), R"({"role":"user","content":[],"a":1})");

  auto dynamic = *core::parse_json(R"({"zeta":1,"alpha":{"y":2,"b":3},"Mid":"é"})");
  // Keys sort by byte value, so the capital M of "Mid" comes before "alpha".
  EXPECT_EQ(core::to_json_text(dynamic), R"({"Mid":"é","alpha":{"b":3,"y":2},"zeta":1})");

  // Invalid UTF-8 never makes writing throw.
  core::Json bad = std::string("a\xff");
  // The stray byte ff is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(core::to_json_text(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonWriters, ShortestNumberText) {
  EXPECT_EQ(core::format_number(1512.0), "1512");
  EXPECT_EQ(core::format_number(0.1), "0.1");
  EXPECT_EQ(core::format_number(-2.5), "-2.5");
  EXPECT_EQ(core::format_number(0.0), "0");
  // Sixteen digits are the fewest that read back as the same double.
  EXPECT_EQ(core::format_number(1.0 / 3.0), "0.3333333333333333");
}

TEST(JsonErrors, DescribeWrongKinds) {
  EXPECT_EQ(core::invalid_type_error(core::Json("x"), "struct Message"),
            "invalid type: string \"x\", expected struct Message");
  EXPECT_EQ(core::describe_json_value(core::Json(5)), "integer `5`");
  EXPECT_EQ(core::describe_json_value(core::Json(1.5)), "floating point `1.5`");
  // Containers are named by kind alone, whereas the scalars above also show their value.
  EXPECT_EQ(core::describe_json_value(core::Json::array()), "sequence");
  EXPECT_EQ(core::describe_json_value(core::Json::object()), "map");
  EXPECT_EQ(core::describe_json_value(core::Json(nullptr)), "null");
  EXPECT_EQ(core::describe_json_value(core::Json(true)), "boolean `true`");
}

}  // namespace
