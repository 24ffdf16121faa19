/*
 * Feeds a table of raw texts to devtools::read_message and checks what each one is taken for. The
 * result is a variant, which the loop turns into one line of text, so that a single string
 * comparison covers the kind of message and its contents. An error's kind is left out of that line
 * and checked separately.
 */
#include "devtools/message.h"

#include <gtest/gtest.h>

namespace {

using devtools::CommandReply;
using devtools::ErrorKind;

// The browser is another program: each of these is read as something, and none throws.
TEST(DevToolsMessage, EveryMessageIsAReplyAnEventOrDropped) {
  struct Case {
    std::string text;
    std::string read;  // what it was read as
  };
  // An integer id makes a reply; the text "3" does not, so that message is read by its method as
  // an event. A missing result or params reads as {}. An error code that is text, fractional or
  // too large for 32 bits becomes 0, and an error that is not an object is ignored. The id
  // 18446744073709551615 is 2^64 - 1, which is -1 as a signed 64-bit number.
  const Case cases[] = {
      {R"({"id":3,"result":{"a":1},"sessionId":"S"})", R"(reply 3: {"a":1})"},
      {R"({"id":3})", "reply 3: {}"},
      {R"({"id":4,"error":{"code":-32000,"message":"No node"}})", "reply 4: error -32000 No node"},
      {R"({"id":4,"error":{"code":"-32000","message":5}})",
       "reply 4: error 0 unknown DevTools error"},
      {R"({"id":4,"error":{"code":1.5,"message":null}})",
       "reply 4: error 0 unknown DevTools error"},
      {R"({"id":4,"error":{"code":99999999999,"message":"big"}})", "reply 4: error 0 big"},
      {R"({"id":4,"error":{"code":-99999999999}})", "reply 4: error 0 unknown DevTools error"},
      {R"({"id":4,"error":"text"})", "reply 4: {}"},
      {R"({"id":18446744073709551615,"result":{}})", "reply -1: {}"},
      {R"({"id":"3","method":"Page.loadEventFired"})", "event Page.loadEventFired {} in "},
      {R"({"method":"Page.frameNavigated","params":[1],"sessionId":"S1"})",
       "event Page.frameNavigated [1] in S1"},
      {R"({"method":"Page.x","sessionId":7})", "event Page.x {} in "},
      {R"({"method":5})", "dropped: an object"},
      {"[1,2]", "dropped: not an object"},
      {"{", "dropped: not an object"},
      {"", "dropped: not an object"},
  };
  for (const auto& c : cases) {
    // Adds the input text to any failure below, since all cases share the same check.
    SCOPED_TRACE(c.text);
    auto incoming = devtools::read_message(c.text);
    std::string read;
    if (auto* reply = std::get_if<CommandReply>(&incoming)) {
      read = "reply " + std::to_string(reply->id) + ": ";
      if (reply->result) {
        read += core::to_json_text(*reply->result);
      } else {
        EXPECT_EQ(reply->result.error().kind, ErrorKind::remote);
        read += "error " + std::to_string(reply->result.error().code) + " " +
                reply->result.error().message;
      }
    } else if (auto* event = std::get_if<devtools::Event>(&incoming)) {
      // The session id comes last, so an event without one leaves "in " with a trailing space, as
      // in the table.
      read = "event " + event->method + " " + core::to_json_text(event->params) + " in " +
             event->session_id;
    } else {
      // An object can be unreadable too: {"method":5} parses, but has neither a usable id nor a
      // usable method.
      read = std::get<devtools::Unreadable>(incoming).json_object ? "dropped: an object"
                                                                  : "dropped: not an object";
    }
    EXPECT_EQ(read, c.read);
  }
}

}  // namespace
