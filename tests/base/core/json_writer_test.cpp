#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

std::string written_string(std::string_view text) {
  core::JsonWriter out(0);
  out.raw('[');
  out.string(text);
  return out.take();
}

// Strings come out as the value writer writes them: every kind of byte at every place around
// the sixteen-byte steps of the scan, including at the very end of the text.
TEST(JsonWriter, StringsAreTheValueWritersBytes) {
  const std::string specials[] = {"\"", "\\",   "\n",           "\x1f", "\x01", "\x7f",
                                  "é",  "🩺", "\xe2\x82\xac", "\xff", "\xc3", "\xed\xa0\x80"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string text(40, 'a');
      text.insert(at, special);
      for (std::size_t length : {at + special.size(), text.size()}) {
        const std::string piece = text.substr(0, length);
        EXPECT_EQ(written_string(piece), "[" + core::to_json_text(core::Json(piece)))
            << at << " " << length;
      }
    }
  }
}

TEST(JsonWriter, DynamicValuesAreTheValueWritersBytes) {
  const char* values[] = {
      R"(null)",
      R"(true)",
      R"([false,0,-1,9223372036854775807,-9223372036854775808,18446744073709551615])",
      R"([1.5,-0.0,1e300,0.1,2.0,-3.25e-7,123456789.125])",
      R"({})",
      R"([])",
      R"({"zeta":{"b":[],"a":{}},"Mid":"é \"q\" \\ \n","":[null,[[]]],"é":1,"a\"b":"\u0000"})",
  };
  for (const char* text : values) {
    const auto value = core::parse_json(text);
    ASSERT_TRUE(value) << text;
    core::JsonWriter out(0);
    out.value(*value);
    EXPECT_EQ(out.take(), core::to_json_text(*value)) << text;
  }
  const core::Json unusual = {{std::string("k\xff"), std::string("v\xc3")},
                              {"nan", std::numeric_limits<double>::quiet_NaN()}};
  core::JsonWriter out(0);
  out.value(unusual);
  EXPECT_EQ(out.take(), core::to_json_text(unusual));
}

// The room made ahead is only a guess: a text longer than it, or one that grows by its escapes,
// is written whole, and an invalid string after others rewinds only itself.
TEST(JsonWriter, GrowsPastItsRoomAndRewindsOnlyTheInvalidString) {
  core::JsonWriter out(4);
  out.raw('[');
  out.string(std::string(100, '\n'));
  out.raw(',');
  out.number(std::numeric_limits<std::int64_t>::min());
  out.raw(',');
  out.string("bad \xff");
  out.raw(']');
  std::string newlines;
  for (int i = 0; i < 100; ++i)
    newlines += "\\n";
  EXPECT_EQ(out.take(), "[\"" + newlines + "\",-9223372036854775808,\"bad \xef\xbf\xbd\"]");
}

}  // namespace
