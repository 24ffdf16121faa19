/*
 * Checks the small functions beneath the workspace calls: building a request, reading its reply,
 * deciding on a retry, and choosing a content type and a time zone. Most tests are tables of an
 * input and the outcome wanted, with std::unexpected standing for a failure. For a reply the
 * functions cover separate questions: whether its id fits, whether it holds a result or an error,
 * and which text that result gives.
 */
#include "marrowlight/rpc_message.h"

#include <gtest/gtest.h>

#include "marrowlight/content_type.h"
#include "marrowlight/retry.h"
#include "marrowlight/time_zone.h"

namespace marrowlight {
namespace {

core::Json json(std::string_view text) {
  return *core::parse_json(text);
}

TEST(RpcMessageTest, BodyMembersAreInAscendingOrder) {
  // The parameters are given with `name` first and come out with `arguments` first. This fixed
  // order is what lets tests compare whole bodies as text.
  EXPECT_EQ(
      core::to_json_text(rpc_body(7, kCallMethod, json(R"({"name":"get_task","arguments":{}})"))),
      R"({"id":7,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"get_task"}})");
  EXPECT_EQ(core::to_json_text(rpc_body(1, kListMethod, core::Json::object())),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
}

TEST(RpcMessageTest, ResultOrFailureOfAReply) {
  struct Case {
    const char* reply;
    std::expected<core::Json, std::string> want;
  };
  // The presence of `error` decides, even when it is null and a result stands beside it. An empty
  // message is passed on as it is, while a missing one is replaced by the default text. A null
  // result is still a result, unlike an absent one.
  const Case cases[] = {
      {R"({"result":{"tools":[]}})", json(R"({"tools":[]})")},
      {R"({"result":null})", core::Json(nullptr)},
      {R"({"error":{"message":"Bad params"}})", std::unexpected(std::string("Bad params"))},
      {R"({"error":{"message":""}})", std::unexpected(std::string(""))},
      {R"({"error":{"code":-32600}})", std::unexpected(std::string("Marrowlight request failed"))},
      {R"({"error":null,"result":{}})", std::unexpected(std::string("Marrowlight request failed"))},
      {R"({"jsonrpc":"2.0","id":1})",
       std::unexpected(std::string("Marrowlight returned no result."))},
      {R"([1,2])", std::unexpected(std::string("Marrowlight returned no result."))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rpc_result(json(c.reply)), c.want) << c.reply;
}

TEST(RpcMessageTest, ReplyIdMustMatchWhenGiven) {
  // A missing or null id is accepted. Types count as well: the string "3" does not match the
  // number 3, and the message shows it in its JSON quotes.
  EXPECT_TRUE(check_reply_id(json(R"({"id":3,"result":{}})"), 3));
  EXPECT_TRUE(check_reply_id(json(R"({"result":{}})"), 3));
  EXPECT_TRUE(check_reply_id(json(R"({"id":null,"error":{}})"), 3));
  EXPECT_EQ(check_reply_id(json(R"({"id":4,"result":{}})"), 3).error(),
            "the reply answers request id 4, not 3");
  EXPECT_EQ(check_reply_id(json(R"({"id":"3","result":{}})"), 3).error(),
            "the reply answers request id \"3\", not 3");
}

TEST(RpcMessageTest, ToolResultText) {
  struct Case {
    const char* result;
    std::expected<std::string, std::string> want;
  };
  // Text items are joined with a newline, whatever their `type` says, and items without a text
  // string are skipped. When no text is left, the fallback is "Done." or, for an error, the
  // failure message. Only a boolean true marks an error: the string "true" leaves the result a
  // success.
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"text":"b"}]})",
       std::string("a\nb")},
      {R"({"content":[{"type":"image","data":"x"}]})", std::string("Done.")},
      {R"({"content":"not a list"})", std::string("Done.")},
      {R"({"content":[{"text":"no such patient"}],"isError":true})",
       std::unexpected(std::string("no such patient"))},
      {R"({"content":[],"isError":true})",
       std::unexpected(std::string("Marrowlight tool failed."))},
      {R"({"content":[{"text":"kept"}],"isError":"true"})", std::string("kept")},
      {R"({"content":[{"text":7},{"text":""}]})", std::string("Done.")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_result_text(json(c.result)), c.want) << c.result;
}

TEST(RetryTest, ClassesAndAttempts) {
  // The last argument counts the retries already made: 0 and 1 allow another, 2 does not, which
  // gives three attempts in all.
  EXPECT_TRUE(should_retry(RetryClass::always, false, 0));
  EXPECT_TRUE(should_retry(RetryClass::always, false, 1));
  EXPECT_FALSE(should_retry(RetryClass::always, true, 2));
  EXPECT_TRUE(should_retry(RetryClass::if_safe, true, 1));
  EXPECT_FALSE(should_retry(RetryClass::if_safe, false, 0));
  EXPECT_FALSE(should_retry(RetryClass::never, true, 0));
  EXPECT_EQ(retry_delay(0), std::chrono::milliseconds(600));
  EXPECT_EQ(retry_delay(1), std::chrono::milliseconds(1800));
  for (unsigned status : {502u, 503u, 504u}) {
    EXPECT_EQ(retry_class_for_status(status), RetryClass::if_safe) << status;
  }
  // A 500 is not retried even for a read; of the server errors tested, only 502, 503 and 504 are.
  for (unsigned status : {400u, 404u, 500u, 501u, 505u}) {
    EXPECT_EQ(retry_class_for_status(status), RetryClass::never) << status;
  }
}

TEST(ContentTypeTest, ByExtension) {
  // Case is ignored and only the part after the last dot of the file name counts, so "a.tar.gz" is
  // judged by "gz". A name that merely starts with a dot, a trailing dot and a dot in a directory
  // give no extension. The last row puts a byte outside ASCII through the same lookup, which must
  // end in the fallback.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/Scan.PDF", "application/pdf"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.tif", "image/tiff"},
      {"a.Tiff", "image/tiff"},
      {"notes.txt", "text/plain"},
      {"a.csv", "text/csv"},
      {"a.htm", "text/html"},
      {"a.html", "text/html"},
      {"a.doc", "application/msword"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.xls", "application/vnd.ms-excel"},
      {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.pdf/file", "application/octet-stream"},
      {"a.p\xff", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(content_type_for(path), type) << path;
}

// The zone of an accepted name, or none; a refused name fails the test.
std::optional<std::string> zone_of(const std::optional<std::string>& tz,
                                   const std::optional<std::string>& target) {
  auto zone = time_zone_from(tz, target);
  // The message is evaluated only when the check fails, so error() is read only when there is one.
  EXPECT_TRUE(zone) << zone.error();
  return zone ? *zone : std::nullopt;
}

TEST(TimeZoneTest, FromVariableThenLink) {
  using std::nullopt;
  using S = std::optional<std::string>;
  // The variable wins over the link, after surrounding whitespace and leading colons are removed.
  EXPECT_EQ(zone_of(S(":Europe/Berlin"), S("/usr/share/zoneinfo/Asia/Tokyo")), S("Europe/Berlin"));
  EXPECT_EQ(zone_of(S("  ::America/New_York \n"), nullopt), S("America/New_York"));
  // UTC in the variable is passed over in favour of the link, and a link to UTC gives no zone at
  // all. From a link, absolute or relative, the part after "zoneinfo/" is taken; a target without
  // that part gives none.
  EXPECT_EQ(zone_of(S("UTC"), S("/usr/share/zoneinfo/Asia/Tokyo")), S("Asia/Tokyo"));
  EXPECT_EQ(zone_of(nullopt, S("../usr/share/zoneinfo/America/Argentina/Salta")),
            S("America/Argentina/Salta"));
  EXPECT_EQ(zone_of(S(""), S("/usr/share/zoneinfo/UTC")), nullopt);
  EXPECT_EQ(zone_of(nullopt, S("/etc/some/other/file")), nullopt);
  EXPECT_EQ(zone_of(S(":"), nullopt), nullopt);
}

// A name that could not go on the wire as a header is refused, never cut or sent: the workspace
// calls then go without the time zone.
TEST(TimeZoneTest, ANameWithCharactersNoZoneHasIsRefused) {
  using S = std::optional<std::string>;
  const std::string tz_error = "TZ holds characters no time-zone name has";
  // Each name is paired with a usable link, to show that a refused variable ends the search
  // instead of falling back to it.
  for (const char* tz : {"Europe/Berlin\r\nX-Other: 1", "Europe/Ber\nlin", "America/New York",
                         "Europe/Berlin\x01", "Asia/T\xC3\xB4kyo"}) {
    auto zone = time_zone_from(S(tz), S("/usr/share/zoneinfo/Asia/Tokyo"));
    ASSERT_FALSE(zone) << tz;
    EXPECT_EQ(zone.error(), tz_error);
  }
  auto linked = time_zone_from(std::nullopt, S("/usr/share/zoneinfo/Asia/To\rkyo"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "/etc/localtime names a zone with characters no zone name has");
  // Digits, plus signs and hyphens do occur in zone names and must pass the character check.
  EXPECT_EQ(zone_of(S("Etc/GMT+5"), std::nullopt), S("Etc/GMT+5"));
  EXPECT_EQ(zone_of(S("America/Port-au-Prince"), std::nullopt), S("America/Port-au-Prince"));
}

}  // namespace
}  // namespace marrowlight
