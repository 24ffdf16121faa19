/*
 * Checks how message blocks and whole histories turn into JSON text and back. Most tests push
 * literal JSON through `read_block` or `parse_messages`, then compare the bytes `to_json_text`
 * writes or the exact wording of the error; others build blocks in C++ and look at the writer or
 * at `debug_string`. Expected texts are complete literals, so a change in member order, escaping
 * or an error phrase fails here. The strict and the lenient block reader are given the same bad
 * values and must both refuse them. The tests share no state.
 */
#include "api/messages.h"

#include <gtest/gtest.h>

namespace {

using api::ContentBlock;
using api::Message;
using api::ToolResultContent;

// A fatal ASSERT cannot be used in a function that returns a value, so bad text is recorded as a
// failure and a default `Json` goes back, which lets the calling test run on without dereferencing
// an empty result.
core::Json parse(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : core::Json();
}

// Every block kind, in the exact form the writer produces: reading then writing gives the same
// bytes back.
TEST(MessageJson, EveryBlockKindRoundTripsByteForByte) {
  // Order matters in these literals. A block's own members stand in the writer's fixed order,
  // while free-form values have sorted keys, such as `error_code` before `type` in the search
  // error. Input `{}` and input `null` are separate entries because each must come back as it was.
  const char* blocks[] = {
      R"({"type":"text","text":"say \"hi\" \\ now\nline two: Grüße 🩺"})",
      R"({"type":"text","text":""})",
      R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/4AAQ=="}})",
      R"({"type":"tool_use","id":"toolu_1","name":"computer","input":{"action":"left_click","coordinate":[10,20]}})",
      R"({"type":"tool_use","id":"t","name":"n","input":{}})",
      R"({"type":"tool_use","id":"t","name":"n","input":null})",
      R"({"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"text","text":"done"},{"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"AA=="}}]})",
      R"({"type":"tool_result","tool_use_id":"toolu_2","content":[]})",
      R"({"type":"thinking","thinking":"Let me look.","signature":"c2ln"})",
      R"({"type":"redacted_thinking","data":"b3BhcXVl"})",
      R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"dosage"}})",
      R"({"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":{"error_code":"max_uses_exceeded","type":"web_search_tool_result_error"}})",
      R"({"type":"web_search_tool_result","tool_use_id":"s","content":[{"title":"A","type":"web_search_result","url":"https://a.example"}]})",
      R"({"type":"web_fetch_tool_result","tool_use_id":"srvtoolu_2","content":{"content":{"a":1},"type":"web_fetch_result"}})",
  };
  for (const char* text : blocks) {
    auto block = api::read_block(parse(text));
    // Stops the test before `*block` is touched on a failed read, and prints the literal together
    // with the reader's reason.
    ASSERT_TRUE(block) << text << ": " << block.error().message();
    EXPECT_EQ(api::to_json_text(*block), text);
  }

  // Joins all the literals into one user message and adds an assistant message with no blocks, so
  // separators between blocks and the empty `content` list are covered too. The comma goes before
  // each block except the first.
  std::string history = "[{\"role\":\"user\",\"content\":[";
  for (std::size_t i = 0; i < std::size(blocks); ++i)
    history += (i ? "," : "") + std::string(blocks[i]);
  history += "]},{\"role\":\"assistant\",\"content\":[]}]";
  auto messages = api::parse_messages(history);
  ASSERT_TRUE(messages) << messages.error().message();
  ASSERT_EQ(messages->size(), 2u);
  // Counting the blocks first gives a clearer failure than the long text comparison below if one
  // was dropped.
  EXPECT_EQ(messages->front().content.size(), std::size(blocks));
  EXPECT_EQ(api::to_json_text(*messages), history);
}

TEST(MessageJson, WriterKeepsDeclaredOrderAndSortsDynamicValues) {
  // The tag may come anywhere; members the variant lacks are dropped; tool input keys are sorted.
  auto block = api::read_block(parse(
      R"({"input":{"zeta":1,"alpha":{"y":2,"x":3}},"name":"bash","cache_control":{"type":"ephemeral"},"id":"t1","type":"tool_use"})"));
  // The input puts `type` last and `input` first. The output must begin with `type`, and sorting
  // must reach nested objects: `zeta, alpha{y, x}` becomes `alpha{x, y}, zeta`.
  ASSERT_TRUE(block);
  EXPECT_EQ(
      api::to_json_text(*block),
      R"({"type":"tool_use","id":"t1","name":"bash","input":{"alpha":{"x":3,"y":2},"zeta":1}})");

  // Dropping works at both levels: `is_error` and `cache_control` vanish from the block, and
  // `citations` vanishes from the text item inside its content.
  auto result = api::read_block(parse(
      R"({"type":"tool_result","tool_use_id":"t1","is_error":true,"cache_control":{"type":"ephemeral"},"content":[{"type":"text","text":"failed","citations":[]}]})"));
  ASSERT_TRUE(result);
  EXPECT_EQ(
      api::to_json_text(*result),
      R"({"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"failed"}]})");

  // Built directly from the structs, with no reader involved, so this pins the writer for a single
  // message, including a tool result nested in its content.
  Message built{"user",
                {ContentBlock::Text{"look"},
                 ContentBlock::ToolResult{"t1", {ToolResultContent::Text{"ok"}}}}};
  EXPECT_EQ(
      api::to_json_text(built),
      R"({"role":"user","content":[{"type":"text","text":"look"},{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"ok"}]}]})");
}

// Texts are written without building a JSON value; the bytes must be the value writer's for
// every character class, in every place a text can stand.
TEST(MessageJson, TextsAreWrittenAsTheJsonValueWriterWritesThem) {
  // Appending one char at a time keeps the NUL at the front; a string made from a plain literal
  // would end there.
  std::string controls;
  for (int c = 0; c < 0x20; ++c)
    controls += static_cast<char>(c);
  // `written` includes the surrounding quotes. The invalid UTF-8 cases fix how many U+FFFD come
  // out: a well-formed start that is cut short counts once, so `e2 82` gives one, while bytes that
  // cannot form a character count singly, so `c0 af` gives two, `ed a0 80` three and `f4 90 80 80`
  // four.
  const struct {
    const char* what;
    std::string text;
    std::string written;  // as a text block's "text" member
  } cases[] = {
      {"plain", "Refill lisinopril", R"("Refill lisinopril")"},
      {"quote and backslash", R"(say "hi" \ C:\x)", R"("say \"hi\" \\ C:\\x")"},
      {"every control character", controls,
       R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
       R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d)"
       R"(\u001e\u001f")"},
      {"delete and multi-byte characters", "\x7f Grüße — 🩺 \xef\xbf\xbf",
       "\"\x7f Grüße — 🩺 \xef\xbf\xbf\""},
      {"a lone continuation byte", "a\x80z", "\"a\xef\xbf\xbdz\""},
      {"a sequence cut at the end", "ab\xe2\x82", "\"ab\xef\xbf\xbd\""},
      {"an overlong form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"a surrogate", "\xed\xa0\x80!", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\""},
      {"past the last code point", "\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"an invalid byte beside a quote", "\"\xff\n", "\"\\\"\xef\xbf\xbd\\n\""},
      {"specials after and inside long plain runs",
       std::string(37, 'a') + "é\"" + std::string(9, 'b') + "\x1f" + std::string(16, 'c'),
       "\"" + std::string(37, 'a') + "é\\\"" + std::string(9, 'b') + "\\u001f" +
           std::string(16, 'c') + "\""},
      {"an invalid byte after a long plain run", std::string(20, 'd') + "\xc3",
       "\"" + std::string(20, 'd') + "\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same text goes into the role, ids, names, image fields, signatures, an object key and
    // its value, an array item and a bare JSON string. A field written by a path with different
    // escaping would then differ from the value writer's output below.
    std::vector<Message> history{Message{
        c.text,
        {ContentBlock::Text{c.text}, ContentBlock::Image{{c.text, c.text, c.text}},
         ContentBlock::ToolUse{c.text, c.text, core::Json{{c.text, c.text}}},
         ContentBlock::ToolResult{
             c.text,
             {ToolResultContent::Text{c.text}, ToolResultContent::Image{{c.text, c.text, c.text}}}},
         ContentBlock::Thinking{c.text, c.text}, ContentBlock::RedactedThinking{c.text},
         ContentBlock::ServerToolUse{c.text, c.text, core::Json::array({c.text})},
         ContentBlock::WebSearchToolResult{c.text, core::Json(c.text)},
         ContentBlock::WebFetchToolResult{c.text, core::Json::object()}}}};
    // Compared with the handwritten bytes, since the two checks that follow show merely that both
    // writers agree, not that they are right.
    EXPECT_EQ(api::to_json_text(history.front().content.front()),
              R"({"type":"text","text":)" + c.written + "}");
    // `to_ordered_json` builds the full value and the general writer prints it; the direct writer
    // must match it for the list and, next, for a single message.
    EXPECT_EQ(api::to_json_text(history), core::to_json_text(api::to_ordered_json(history)));
    EXPECT_EQ(api::to_json_text(history.front()),
              core::to_json_text(api::to_ordered_json(history.front())));
  }
}

TEST(MessageJson, StrictReaderNamesTheFirstProblem) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Tags are case-sensitive, so `Text` is as unknown as `document`. The phrase depends on the
  // number of choices: nine variants give "expected one of", the two kinds allowed inside a tool
  // result give "expected `text` or `image`".
  const Case cases[] = {
      {R"({"text":"x"})", "missing field `type`"},
      {R"({"type":"document","source":{}})",
       "unknown variant `document`, expected one of `text`, `image`, `tool_use`, `tool_result`, "
       "`thinking`, `redacted_thinking`, `server_tool_use`, `web_search_tool_result`, "
       "`web_fetch_tool_result`"},
      {R"({"type":"Text","text":"x"})",
       "unknown variant `Text`, expected one of `text`, `image`, `tool_use`, `tool_result`, "
       "`thinking`, `redacted_thinking`, `server_tool_use`, `web_search_tool_result`, "
       "`web_fetch_tool_result`"},
      {R"({"type":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"({"type":"thinking","thinking":"a"})", "missing field `signature`"},
      {R"({"type":"tool_use","id":"a","name":"b"})", "missing field `input`"},
      {R"({"type":"tool_result","tool_use_id":"a","content":"plain"})",
       "invalid type: string \"plain\", expected a sequence"},
      {R"({"type":"tool_result","tool_use_id":"a","content":[{"type":"video"}]})",
       "unknown variant `video`, expected `text` or `image`"},
      {R"({"type":"tool_result","tool_use_id":"a","content":[3]})",
       "invalid type: integer `3`, expected internally tagged enum ToolResultContent"},
      {R"({"type":"text","text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"image","source":"abc"})",
       "invalid type: string \"abc\", expected struct ImageSource"},
      {R"({"type":"image","source":{"type":"base64","data":"AA=="}})",
       "missing field `media_type`"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ContentBlock"},
  };
  for (const auto& c : cases) {
    // Kept in a variable because both readers are tried on the same value.
    auto value = parse(c.json);
    auto block = api::read_block(value);
    ASSERT_FALSE(block) << c.json;
    EXPECT_EQ(block.error().message(), c.error) << c.json;
    // Being lenient does not extend to these cases: a missing member, a wrong type or an unknown
    // tag still yields no block.
    EXPECT_FALSE(api::read_block_lenient(value)) << c.json;
  }
}

TEST(MessageJson, OneBadBlockFailsTheWholeHistory) {
  // This valid message comes first in two of the cases, so a reader that returned what it had
  // collected before the problem would be caught.
  auto good = R"({"role":"user","content":[{"type":"text","text":"hi"}]})";
  struct Case {
    std::string json;
    const char* error;
  };
  // A null `error` means that the refusal is checked but not its wording. The duplicate cases go
  // through `parse_messages` as text, where a repeated `role` or `text` is an error and not a
  // silent overwrite.
  const Case cases[] = {
      {std::string("[") + good + R"(,{"role":"assistant","content":[{"type":"document"}]}])",
       nullptr},
      {std::string("[") + good + R"(,{"role":"user"}])", "missing field `content`"},
      {R"([{"role":"user","content":[],"role":"assistant"}])", "duplicate field `role`"},
      {R"([{"role":"user","content":[{"type":"text","text":"a","text":"b"}]}])",
       "duplicate field `text`"},
      {R"([{"content":[]}])", "missing field `role`"},
      {R"({"role":"user","content":[]})", "invalid type: map, expected a sequence"},
      {R"(["user"])", "invalid type: string \"user\", expected struct Message"},
  };
  for (const auto& c : cases) {
    auto messages = api::parse_messages(c.json);
    ASSERT_FALSE(messages) << c.json;
    if (c.error) {
      EXPECT_EQ(messages.error().message(), c.error) << c.json;
    }
  }

  // A message with no blocks is fine; any role is accepted.
  auto empty = api::parse_messages(R"([{"role":"system","content":[],"extra":1}])");
  // The unknown member `extra` is accepted on reading and missing from the written text.
  ASSERT_TRUE(empty);
  EXPECT_EQ(api::to_json_text(*empty), R"([{"role":"system","content":[]}])");
}

TEST(MessageJson, MalformedTextGivesAnErrorWithItsPosition) {
  // The line feed after the role puts the cut-off `content` list on the second line, which the
  // error has to name.
  auto truncated = api::parse_messages("[{\"role\":\"user\",\n\"content\":[");
  ASSERT_FALSE(truncated);
  EXPECT_NE(truncated.error().message().find("line 2"), std::string::npos)
      << truncated.error().message();

  // The reader refuses a raw `ff` byte, unlike the writer, which replaces such bytes with U+FFFD.
  const std::string bad_utf8 =
      "[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}]";
  EXPECT_FALSE(api::parse_messages(bad_utf8));
  // Empty text holds no value, and the next check has a second value after a complete one; both
  // are errors.
  EXPECT_FALSE(api::parse_messages(""));
  EXPECT_FALSE(api::parse_messages("[] []"));
}

TEST(MessageJson, LenientReaderKeepsWhatItCanAndLeavesTheValueAlone) {
  auto value = parse(R"({"type":"text","text":"kept","extra":true})");
  // A copy taken before the call, to compare with `value` afterwards, where `extra` must still be
  // present.
  const auto before = value;
  auto block = api::read_block_lenient(value);
  ASSERT_TRUE(block);
  EXPECT_EQ(*block, ContentBlock(ContentBlock::Text{"kept"}));
  EXPECT_EQ(value, before);
}

TEST(MessageJson, DebugRendering) {
  // Strings are shown quoted and escaped, but `input` appears as bare JSON text with no quotes
  // around it.
  ContentBlock tool_use = ContentBlock::ToolUse{"t1", "bash", parse(R"({"command":"ls \"a\""})")};
  EXPECT_EQ(api::debug_string(tool_use),
            R"(ToolUse { id: "t1", name: "bash", input: {"command":"ls \"a\""} })");

  ContentBlock result =
      ContentBlock::ToolResult{"t1",
                               {ToolResultContent::Text{"line\none"},
                                ToolResultContent::Image{{"base64", "image/jpeg", "AA=="}}}};
  // The expected text is a raw string, so `\n` in it is a backslash and an `n`: the line feed in
  // the item must be rendered escaped.
  EXPECT_EQ(
      api::debug_string(result),
      R"(ToolResult { tool_use_id: "t1", content: [Text { text: "line\none" }, )"
      R"(Image { source: ImageSource { source_type: "base64", media_type: "image/jpeg", data: "AA==" } }] })");

  EXPECT_EQ(api::debug_string(ContentBlock(ContentBlock::Thinking{"a\\b", "s"})),
            R"(Thinking { thinking: "a\\b", signature: "s" })");
}

}  // namespace
