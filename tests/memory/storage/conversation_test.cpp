/*
 * Pins down the conversation record in memory and its JSON form. Some tests change a record under
 * a fake clock and check its times, token totals and derived title; others write records to text
 * and read them back, comparing whole texts, so that the order of members and the ones left out
 * count as well. parse_conversation gives a record or an error, and the error's wording is
 * compared too. No database takes part.
 */
#include "storage/conversation.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace {

using api::ContentBlock;
using api::Usage;
using storage::Conversation;

api::Message user_text(std::string text) {
  return {"user", {ContentBlock::Text{std::move(text)}}};
}

TEST(ConversationRecord, CreateAndAppendUseTheClock) {
  test::FakeClock clock;
  clock.set_system_time(std::chrono::sys_seconds{std::chrono::seconds{1767322800}});
  auto c = Conversation::create("id-1", "New Conversation", "model-a", "computer", clock);
  EXPECT_EQ(c.created_at, 1767322800);
  EXPECT_EQ(c.updated_at, 1767322800);
  EXPECT_TRUE(c.messages.empty());
  EXPECT_FALSE(c.run_outcome);

  clock.advance(std::chrono::milliseconds(2500));
  c.add_message(user_text("hi"), clock);
  EXPECT_EQ(c.updated_at, 1767322802);  // whole seconds, fraction dropped
  EXPECT_EQ(c.created_at, 1767322800);

  // A clock set before 1970 gives 0, not a negative time.
  clock.set_system_time(std::chrono::sys_seconds{std::chrono::seconds{-5}});
  EXPECT_EQ(storage::unix_seconds(clock), 0);
}

TEST(ConversationRecord, AddUsageCountsCacheTokensAsInput) {
  test::FakeClock clock;
  auto c = Conversation::create("id", "t", "m", "browser", clock);
  // Kept from before the clock moves: add_usage stamps the turn 30 seconds later but leaves
  // updated_at as it was.
  const auto updated = c.updated_at;
  clock.advance(std::chrono::seconds(30));
  // Usage lists input, output, cache creation and cache read tokens. The input total takes three
  // of them, 10 + 100 + 1000 = 1110, and the output total just the 5.
  c.add_usage(Usage{10, 5, 100, 1000}, "model-b", clock);
  ASSERT_EQ(c.turn_usage.size(), 1u);
  EXPECT_EQ(c.turn_usage[0].turn_index, 0u);
  EXPECT_EQ(c.turn_usage[0].model, "model-b");
  EXPECT_EQ(c.turn_usage[0].timestamp, updated + 30);
  EXPECT_EQ(c.total_input_tokens, 1110u);
  EXPECT_EQ(c.total_output_tokens, 5u);
  EXPECT_EQ(c.updated_at, updated);
  // The index is the position in turn_usage, so the second turn gets 1.
  c.add_usage(Usage{1, 1, 0, 0}, "model-b", clock);
  EXPECT_EQ(c.turn_usage[1].turn_index, 1u);
}

TEST(ConversationRecord, TokenTotalsDoNotWrapAtTwoToTheThirtyTwo) {
  Conversation c;
  // Six below 2^32. Adding 10 gives 4294967300, where a 32-bit total would have wrapped to 4.
  c.total_input_tokens = 4294967290u;
  c.add_usage(Usage{10, 0, 0, 0}, "m");
  EXPECT_EQ(c.total_input_tokens, 4294967300u);
  // Each of the three input parts is the largest 32-bit value, so they must be added in 64 bits;
  // summing them in 32 bits first would lose the carry.
  c.add_usage(Usage{4294967295u, 0, 4294967295u, 4294967295u}, "m");
  EXPECT_EQ(c.total_input_tokens, 4294967300u + 3 * 4294967295ull);

  // The total survives a write and a strict read.
  auto back = storage::parse_conversation(storage::to_json_text(c));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->total_input_tokens, c.total_input_tokens);
}

TEST(ConversationRecord, AutoTitle) {
  const std::string fifty(50, 'a');
  // 60 characters whose first 50 end in five spaces. The title is trimmed after the cut, so the
  // dots follow the last b directly.
  const std::string sixty_with_spaces = std::string(45, 'b') + std::string(5, ' ') + "cccccccccc";
  // 49 "é" then "🩺" then more: the cut falls after the emoji, never inside a character.
  std::string multibyte;
  for (int i = 0; i < 49; ++i)
    multibyte += "é";
  multibyte += "🩺tail";
  struct Case {
    std::string title;
    std::vector<api::Message> messages;
    std::string expected;
  };
  // Exactly 50 characters stay whole; the 51st brings the cut and the dots. A title already chosen
  // is kept. The text comes from the first message whose role is exactly "user" and which holds
  // text, so the image, the assistant and "User" are passed over. With no such message the default
  // title stays, whereas blank user text gives an empty title.
  const Case cases[] = {
      {"New Conversation", {user_text("Schedule a follow-up now")}, "Schedule a follow-up now"},
      {"", {user_text(fifty)}, fifty},
      {"New Conversation", {user_text(fifty + "z")}, fifty + "..."},
      {"New Conversation", {user_text(sixty_with_spaces)}, std::string(45, 'b') + "..."},
      {"New Conversation", {user_text("   ")}, ""},
      {"New Conversation", {user_text("  padded  ")}, "padded"},
      {"Chosen", {user_text("other")}, "Chosen"},
      {"New Conversation",
       {{"user", {ContentBlock::Image{{"base64", "image/jpeg", "AA=="}}}},
        {"assistant", {ContentBlock::Text{"assistant text"}}},
        {"User", {ContentBlock::Text{"capital role"}}},
        user_text("second user text")},
       "second user text"},
      {"New Conversation",
       {{"assistant", {ContentBlock::Text{"only assistant"}}}},
       "New Conversation"},
      {"New Conversation", {user_text(multibyte)}, multibyte.substr(0, 98 + 4) + "..."},
  };
  for (const auto& c : cases) {
    Conversation conversation;
    conversation.title = c.title;
    conversation.messages = c.messages;
    conversation.auto_title();
    EXPECT_EQ(conversation.title, c.expected) << c.title;
  }

  // An empty title counts as unset: the next call derives it again.
  Conversation spaces;
  spaces.title = "New Conversation";
  spaces.messages = {user_text(" ")};
  spaces.auto_title();
  spaces.messages[0] = user_text("real");
  spaces.auto_title();
  EXPECT_EQ(spaces.title, "real");
}

TEST(ConversationJson, WritesMembersInOrderAndLeavesOutAbsentOutcome) {
  Conversation c;
  c.id = "c1";
  c.title = "T";
  c.created_at = 1;
  c.updated_at = 2;
  c.model = "m";
  c.mode = "computer";
  c.messages = {user_text("hi")};
  // Four different numbers, so that two swapped usage fields would show in the text.
  c.turn_usage = {{0, {1, 2, 3, 4}, "m", 5}};
  c.total_input_tokens = 8;
  c.total_output_tokens = 2;
  c.synced_count = 1;
  // With no outcome the run_outcome member is left out altogether, while voice_mode is written
  // even when false.
  const std::string without =
      R"({"id":"c1","title":"T","created_at":1,"updated_at":2,"model":"m","mode":"computer",)"
      R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
      R"("turn_usage":[{"turn_index":0,"usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4},"model":"m","timestamp":5}],)"
      R"("total_input_tokens":8,"total_output_tokens":2,"voice_mode":false,"synced_count":1})";
  EXPECT_EQ(storage::to_json_text(c), without);
  auto back = storage::parse_conversation(without);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, c);

  c.voice_mode = true;
  // An outcome without a reason still writes that member, as null, unlike the absent outcome
  // above.
  c.run_outcome = storage::RunOutcomeRecord{"blocked", std::nullopt, "Sign-in page"};
  const std::string with =
      R"({"id":"c1","title":"T","created_at":1,"updated_at":2,"model":"m","mode":"computer",)"
      R"("messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],)"
      R"("turn_usage":[{"turn_index":0,"usage":{"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":3,"cache_read_input_tokens":4},"model":"m","timestamp":5}],)"
      R"("total_input_tokens":8,"total_output_tokens":2,"voice_mode":true,)"
      R"("run_outcome":{"outcome":"blocked","reason":null,"summary":"Sign-in page"},"synced_count":1})";
  EXPECT_EQ(storage::to_json_text(c), with);
  back = storage::parse_conversation(with);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);

  // The short form has message_count in place of the messages and carries neither voice_mode nor
  // run_outcome. 5000000000 does not fit in 32 bits, so the total must be wider.
  storage::ConversationMeta meta{"c1", "T", 1, 2, "m", "browser", 3, 5000000000u, 7, 0};
  EXPECT_EQ(
      storage::to_json_text(meta),
      R"({"id":"c1","title":"T","created_at":1,"updated_at":2,"model":"m","mode":"browser",)"
      R"("message_count":3,"total_input_tokens":5000000000,"total_output_tokens":7,"synced_count":0})");
}

TEST(ConversationJson, OptionalMembersTakeTheirDefaults) {
  // voice_mode and synced_count are missing and get false and 0. A null run_outcome reads as none,
  // and the unknown member is skipped.
  auto c = storage::parse_conversation(
      R"({"id":"x","title":"","created_at":0,"updated_at":0,"model":"","mode":"","messages":[],)"
      R"("turn_usage":[],"total_input_tokens":0,"total_output_tokens":0,"run_outcome":null,"unknown":[1]})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->voice_mode);
  EXPECT_FALSE(c->run_outcome);
  EXPECT_EQ(c->synced_count, 0u);

  // A missing reason and a null one read the same, and both are written back as null.
  for (const char* text : {R"({"outcome":"completed","summary":"Done"})",
                           R"({"outcome":"completed","reason":null,"summary":"Done"})"}) {
    auto outcome = storage::parse_run_outcome(text);
    ASSERT_TRUE(outcome) << text;
    EXPECT_FALSE(outcome->reason);
    EXPECT_EQ(storage::to_json_text(*outcome),
              R"({"outcome":"completed","reason":null,"summary":"Done"})");
  }
}

TEST(ConversationJson, BadInputGivesAClearError) {
  // An object left open: the cases that use it add the remaining members and the closing brace.
  const std::string head =
      R"({"id":"x","title":"","created_at":0,"updated_at":0,"model":"","mode":"",)";
  struct Case {
    std::string json;
    std::string error;
  };
  // Numbers are tried at the edge of their type: 9223372036854775808 is 2^63, the first token
  // total refused, and 4294967296 is 2^32, one more than a u32 holds. A fraction or an exponent
  // makes a number floating point, even where its value is whole, as in 1e30.
  const Case cases[] = {
      {head + R"("messages":[],"total_input_tokens":0,"total_output_tokens":0})",
       "missing field `turn_usage`"},
      {head +
           R"("messages":[{"role":"user","content":[{"type":"document"}]}],"turn_usage":[],"total_input_tokens":0,"total_output_tokens":0})",
       "unknown variant `document`, expected one of `text`, `image`, `tool_use`, `tool_result`, "
       "`thinking`, `redacted_thinking`, `server_tool_use`, `web_search_tool_result`, "
       "`web_fetch_tool_result`"},
      {head + R"("messages":[],"turn_usage":[],"total_input_tokens":-1,"total_output_tokens":0})",
       "invalid value: integer `-1`, expected u64"},
      {head +
           R"("messages":[],"turn_usage":[],"total_input_tokens":9223372036854775808,"total_output_tokens":0})",
       "invalid value: integer `9223372036854775808`, expected a token total below 2^63"},
      {head + R"("messages":[],"turn_usage":[],"total_input_tokens":1e30,"total_output_tokens":0})",
       "invalid type: floating point `1e+30`, expected u64"},
      {head +
           R"("messages":[],"turn_usage":[],"total_input_tokens":0,"total_output_tokens":0,"synced_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {head +
           R"("messages":[],"turn_usage":[],"total_input_tokens":0,"total_output_tokens":0,"voice_mode":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {head +
           R"("messages":[],"turn_usage":[{"turn_index":0,"usage":{"input_tokens":1.5,"output_tokens":0},"model":"m","timestamp":0}],"total_input_tokens":0,"total_output_tokens":0})",
       "invalid type: floating point `1.5`, expected u32"},
      {head + R"("messages":[],"turn_usage":[7],"total_input_tokens":0,"total_output_tokens":0})",
       "invalid type: integer `7`, expected struct TurnUsage"},
      {head +
           R"("messages":[],"turn_usage":[],"total_input_tokens":0,"total_output_tokens":0,"run_outcome":{"summary":"s"}})",
       "missing field `outcome`"},
      {head +
           R"("messages":[],"turn_usage":[],"total_input_tokens":0,"total_output_tokens":0,"run_outcome":"done"})",
       "invalid type: string \"done\", expected struct RunOutcomeRecord"},
      {head +
           R"("id":"y","messages":[],"turn_usage":[],"total_input_tokens":0,"total_output_tokens":0})",
       "duplicate field `id`"},
      {"[1]", "invalid type: sequence, expected struct Conversation"},
      {head + "\"title\":\"\xc3\x28\"}", ""},  // invalid UTF-8: a parse error
  };
  for (const auto& c : cases) {
    auto read = storage::parse_conversation(c.json);
    ASSERT_FALSE(read) << c.json;
    // An empty expectation accepts any wording, but the read must still fail. In that case 0xC3
    // opens a two-byte UTF-8 sequence that 0x28 cannot continue.
    if (!c.error.empty()) {
      EXPECT_EQ(read.error().message(), c.error) << c.json;
    }
  }
}

}  // namespace
