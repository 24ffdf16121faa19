/*
 * Pins down how a failed reply's status and body turn into an error and its text. The first test
 * goes the whole way from status and body to the display text, the second looks only at how a body
 * is sorted into one of two JSON shapes, and the third builds errors by hand to compare their two
 * text forms.
 */
#include "api/api_error.h"

#include <gtest/gtest.h>

namespace {

// Three rules decide the text. A 401 gives the sign-in text whatever the body says; a body with a
// string at error.message gives that message alone, without the status; otherwise the status comes
// first, followed by a top-level string message or, failing that, the body as it came.
TEST(ApiErrorReply, StatusAndBodyMapToTheShownText) {
  struct Case {
    unsigned status;
    std::string body;
    std::string display;
  };
  const std::string html = "<html><body><h1>Forbidden</h1>\n</body></html>";
  const Case cases[] = {
      {401, R"({"error":{"message":"bad token"}})",
       "Not signed in. Sign in with Marrowlight to continue."},
      {401, "not json", "Not signed in. Sign in with Marrowlight to continue."},
      {429, R"({"type":"error","error":{"type":"rate_limit_error","message":"Rate limited"}})",
       "API error: Rate limited"},
      {502, R"({"message":"upstream down"})", "API error: HTTP 502 Bad Gateway: upstream down"},
      {500, "", "API error: HTTP 500 Internal Server Error: "},
      {403, html, "API error: HTTP 403 Forbidden: " + html},
      {503, R"({"error":{"message":"inner"},"message":"outer"})", "API error: inner"},
      {503, R"({"message":42})", R"(API error: HTTP 503 Service Unavailable: {"message":42})"},
      {400, R"({"error":"bad","message":"why"})", "API error: HTTP 400 Bad Request: why"},
      {400, R"({"error":"bad"})", R"(API error: HTTP 400 Bad Request: {"error":"bad"})"},
      {599, R"({"message":"x"})", "API error: HTTP 599 <unknown status code>: x"},
      {499, "", "API error: HTTP 499 <unknown status code>: "},
      {520, "{}", "API error: HTTP 520 <unknown status code>: {}"},
      {500, "  {\"message\":\"spaced\"}\n", "API error: HTTP 500 Internal Server Error: spaced"},
      {500, "\"just a string\"", "API error: HTTP 500 Internal Server Error: \"just a string\""},
  };
  for (const auto& c : cases) {
    auto error = api::api_error_from_body(c.status, c.body);
    EXPECT_EQ(error.display(), c.display) << c.status << " " << c.body;
    EXPECT_EQ(error.is_not_signed_in(), c.status == 401);
  }
}

TEST(ApiErrorReply, BodyReaderTriesTheMessagesApiShapeFirst) {
  auto both = api::read_api_error_body(R"({"message":"outer","error":{"message":"inner"}})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->shape, api::ApiErrorBody::Shape::Anthropic);
  EXPECT_EQ(both->message, "inner");

  auto proxy = api::read_api_error_body(R"({"message":"m","request_id":"r"})");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->shape, api::ApiErrorBody::Shape::Proxy);

  // Neither shape fits these: no object, no message, a message that is a number, or one key given
  // twice. A repeated key is refused, not resolved to one of its values.
  for (const char* body : {"{}", "\"x\"", "", "<html></html>", R"({"error":{"message":1}})",
                           R"({"message":"a","message":"b"})"}) {
    auto read = api::read_api_error_body(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message(),
              "data did not match any variant of untagged enum ApiErrorBody");
  }
}

TEST(ApiErrorReply, DisplayAndDebugTexts) {
  // The second field of a Request is debug text already, so debug() puts it in as it stands; the
  // text of the other two kinds is quoted and escaped there.
  api::ApiError request = api::ApiError::Request{"connection refused", "Connect(\"refused\")"};
  EXPECT_EQ(request.display(), "HTTP request failed: connection refused");
  EXPECT_EQ(request.debug(), "Request(Connect(\"refused\"))");

  api::ApiError api_error = api::ApiError::Api{"say \"no\"\n"};
  EXPECT_EQ(api_error.display(), "API error: say \"no\"\n");
  EXPECT_EQ(api_error.debug(), R"(Api("say \"no\"\n"))");

  api::ApiError not_signed_in = api::ApiError::NotSignedIn{"Sign in."};
  EXPECT_EQ(not_signed_in.display(), "Sign in.");
  EXPECT_EQ(not_signed_in.debug(), R"(NotSignedIn("Sign in."))");
}

}  // namespace
