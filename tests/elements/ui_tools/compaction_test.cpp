/*
 * Runs the trimming of old UI results over scripted conversations, where each user message answers
 * the tool calls of the assistant message before it. Small builders make the call and result
 * blocks, tied together by id, and compact_stale_observations then edits the message list in
 * place. Expected values come from a freshly built conversation() where a block must stay whole,
 * and from literal text where it must shrink. The second test feeds an outcome back in, because
 * already trimmed text has to pass through unchanged.
 */
#include "ui_tools/compaction.h"

#include <gtest/gtest.h>

namespace {

using api::ContentBlock;
using api::Message;
using api::ToolResultContent;

// result() takes no tool name, so the name is given only here and reaches the result through the
// shared id.
ContentBlock use(std::string id, std::string name) {
  return ContentBlock::ToolUse{std::move(id), std::move(name), core::Json::object()};
}

// The text goes in first and the image second: text_of can read index 0, and a content size of 1
// means the image is gone.
ContentBlock result(std::string id, std::string text, bool image = false) {
  ContentBlock::ToolResult r{std::move(id), {}};
  r.content.emplace_back(ToolResultContent::Text{std::move(text)});
  if (image) r.content.emplace_back(ToolResultContent::Image{{"base64", "image/jpeg", "QUJD"}});
  return r;
}

// Returns a copy, so it can be called on a message of a temporary conversation(). The block must
// be a tool result, as the pointer from get_if is dereferenced unchecked.
std::vector<ToolResultContent> content_of(const Message& m, std::size_t block) {
  return m.content.at(block).get_if<ContentBlock::ToolResult>()->content;
}

std::string text_of(const Message& m, std::size_t block) {
  return content_of(m, block).at(0).get_if<ToolResultContent::Text>()->text;
}

// Mixes the awkward cases: a CRLF ending, step 2 on both a retry line and an outcome line, a blank
// line, and two lines that look like headers, of which only the first may survive.
const std::string kBatchText =
    "1. click e3 → ok\r\n"
    "2. fill e5 \"x\" → the ref was stale; re-read the UI and retried as fill e9 \"x\"\n"
    "2. fill e5 \"x\" → ok\n"
    "\n"
    "Page: Intake — https://clinic.example\n"
    "Changes since the last snapshot:\n"
    "~ [e9] textbox \"Name\" = \"x\"\n"
    "App: not the first header";

// Oldest to newest, the element results are a, c, d and e, with b from bash in between. Keeping
// two therefore leaves d and e whole and trims a and c.
std::vector<Message> conversation() {
  return {
      Message{"assistant", {use("a", "ui_snapshot"), use("b", "bash")}},
      Message{"user",
              {result("a", "Page: Chart — https://x\n[e1] button \"Save\"", true),
               result("b", "total 0 → listing")}},
      Message{"assistant", {use("c", "ui_batch"), use("d", "ui_snapshot")}},
      Message{"user", {result("c", kBatchText, true), result("d", "App: Notes\n[e1] text")}},
      Message{"assistant", {use("e", "ui_act")}},
      Message{"user", {result("e", "1. click e1 → ok", true)}},
  };
}

TEST(CompactStaleObservations, TrimsAllButTheTwoNewestElementResults) {
  auto messages = conversation();
  ui_tools::compact_stale_observations(messages);

  // Newest two ("e", then "d", the later block of its message) are whole.
  EXPECT_EQ(messages[5], conversation()[5]);
  EXPECT_EQ(content_of(messages[3], 1), content_of(conversation()[3], 1));

  // "c": step and retry lines, the first header line, the marker; its image is gone.
  ASSERT_EQ(content_of(messages[3], 0).size(), 1u);
  EXPECT_EQ(text_of(messages[3], 0),
            "1. click e3 → ok\n"
            "2. fill e5 \"x\" → the ref was stale; re-read the UI and retried as fill e9 \"x\"\n"
            "2. fill e5 \"x\" → ok\n"
            "Page: Intake — https://clinic.example\n"
            "[older UI observation trimmed]");
  // "a": header and marker; "b", a shell result, is never touched.
  EXPECT_EQ(content_of(messages[1], 0).size(), 1u);
  EXPECT_EQ(text_of(messages[1], 0), "Page: Chart — https://x\n[older UI observation trimmed]");
  EXPECT_EQ(messages[1].content[1], conversation()[1].content[1]);
}

TEST(CompactStaleObservations, RunningTwiceEqualsOnce) {
  auto once = conversation();
  ui_tools::compact_stale_observations(once);
  auto twice = once;
  ui_tools::compact_stale_observations(twice);
  EXPECT_EQ(twice, once);

  // Three element results in one message: only the first falls outside the newest two. It has no
  // header line, so its step line and the marker are all that remain.
  std::vector<Message> headless{
      Message{"assistant", {use("1", "ui_act"), use("2", "ui_act"), use("3", "ui_act")}},
      Message{
          "user",
          {result("1", "no header here\n1. press Tab → ok"), result("2", "x"), result("3", "y")}}};
  ui_tools::compact_stale_observations(headless);
  EXPECT_EQ(text_of(headless[1], 0), "1. press Tab → ok\n[older UI observation trimmed]");
  EXPECT_EQ(text_of(headless[1], 1), "x");
}

}  // namespace
