/*
 * Table-driven checks of the helpers behind request passthrough: one decides whether a path may be
 * forwarded, one normalises the method, one turns reply text into a JSON value. They are called
 * directly, so no case needs a server.
 */
#include "backend/passthrough_path.h"

#include <gtest/gtest.h>

namespace backend {
namespace {

TEST(PassthroughPathTest, AllowsOnlyPathsThatStayUnderTheApi) {
  // The prefix is case-sensitive and includes its last slash, so /api/computer alone is refused.
  // An escaped slash is refused in the path but accepted in the query, as q=a%2Fb shows, whereas
  // :// is refused even there.
  const std::pair<const char*, bool> cases[] = {
      {"/api/computer/", true},
      {"/api/computer/me", true},
      {"/api/computer/threads?limit=20&q=a%2Fb", true},
      {"/api/computer/runs/./42", true},
      {"/api/computer/threads?q=50%25", true},
      {"/api/computer", false},
      {"/API/computer/me", false},
      {"api/computer/me", false},
      {"/api/computer/../admin", false},
      {"/api/computer/x/..", false},
      {"/api/computer/threads?next=https://evil", false},
      // Escaped separators and dots would be decoded by the server before it resolves the path.
      {"/api/computer/%2e%2e/admin", false},
      {"/api/computer/%2E%2E/admin", false},
      {"/api/computer/.%2e/admin", false},
      {"/api/computer/%2E./admin", false},
      {"/api/computer/a%2f..%2fadmin", false},
      {"/api/computer/a%2F%2E%2E%2Fadmin", false},
      {"/api/computer/%5c..%5cadmin", false},
      {"/api/computer/a\\..\\admin", false},
      {"/api/computer/me HTTP/1.1\r\nX: y", false},
      {"/api/computer/me\n", false},
  };
  for (const auto& [path, allowed] : cases)
    EXPECT_EQ(is_allowed_api_path(path), allowed) << path;
}

TEST(PassthroughPathTest, MethodTokens) {
  EXPECT_EQ(parse_http_method("get"), "GET");
  EXPECT_EQ(parse_http_method("Patch"), "PATCH");
  EXPECT_EQ(parse_http_method("PROPFIND"), "PROPFIND");
  EXPECT_EQ(parse_http_method(""), std::nullopt);
  EXPECT_EQ(parse_http_method("GET /x"), std::nullopt);
  EXPECT_EQ(parse_http_method("GE\r\nT"), std::nullopt);
}

// Text that is JSON as a whole becomes that value, with surrounding white space ignored. Other
// text is kept unchanged as a string, including blank text; only empty text becomes null.
TEST(PassthroughPathTest, ReplyBody) {
  EXPECT_EQ(reply_body_value(""), core::Json(nullptr));
  EXPECT_EQ(reply_body_value("ok"), core::Json("ok"));
  EXPECT_EQ(reply_body_value("  \n"), core::Json("  \n"));
  EXPECT_EQ(reply_body_value(" {\"a\":[1,2]} \n"), (core::Json{{"a", {1, 2}}}));
  EXPECT_EQ(reply_body_value("{\"a\":1} trailing"), core::Json("{\"a\":1} trailing"));
  EXPECT_EQ(reply_body_value("false"), core::Json(false));
}

}  // namespace
}  // namespace backend
