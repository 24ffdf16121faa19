// The history commands, invoked by name with JSON arguments as the front end sends them.
#include <gtest/gtest.h>

#include "database_test_fixture.h"
#include "storage/history_commands.h"
#include "support/checked_commands.h"

namespace storage_test {
namespace {

// Runs the history commands against the fixture's database. That database was opened with a
// callback returning account_, so a test switches accounts by assigning account_ between calls;
// nothing has to be reopened or registered again.
class HistoryCommands : public DatabaseFixture {
 protected:
  void SetUp() override {
    // Has to come first: it opens the database and fills db_, which the lambda below hands to the
    // commands.
    DatabaseFixture::SetUp();
    registry_ = test::checked_commands(
        [this](bridge::CommandRegistry& work) { storage::register_history_commands(work, db_); });
  }

  // The reply as JSON text, or "error: " and the error text.
  std::string call(const std::string& name, core::Json args) {
    // Both outcomes become one string, so a test can compare success and failure the same way. A
    // command with nothing to return gives "null", and so does a load that finds no conversation.
    auto reply = registry_->invoke_blocking(name, std::move(args));
    return reply ? core::to_json_text(*reply) : "error: " + reply.error();
  }

  // Takes the ids out of a list or search reply in the order the rows came, so comparing the
  // result checks the sort order as well as the selection.
  std::vector<std::string> listed_ids(const std::string& reply_text) {
    std::vector<std::string> ids;
    for (const auto& row : core::Json::parse(reply_text))
      ids.push_back(row["id"]);
    return ids;
  }

  // Held as a member so that a test can swap in a registry built over something other than db_, as
  // the last test does.
  std::shared_ptr<bridge::CommandRegistry> registry_;
};

// Replies are compared as whole text, so a renamed, added or reordered key fails here even if the
// values are right.
TEST_F(HistoryCommands, RepliesAreTheSnakeCaseRecords) {
  account_ = "acct_1";
  // The helper adds one user and one assistant message, which is where message_count 2 comes from;
  // its created_at of 500 is replaced on the next line.
  storage::Conversation c = conversation("c-1", "Refills", 1700000000);
  c.created_at = 1690000000;
  c.total_input_tokens = 1110;
  c.total_output_tokens = 5;
  save_as(account_, c);
  // The synced count has its own command because saving a conversation does not change the stored
  // one; the 1 shows up in both the list row and the loaded record below.
  ASSERT_EQ(call("set_conversation_synced_count", {{"conversationId", "c-1"}, {"count", 1}}),
            "null");

  // A list row carries message_count in place of the messages, and leaves out turn_usage and
  // voice_mode, which only the full record has.
  EXPECT_EQ(call("list_conversations", {{"limit", 10}, {"offset", 0}}),
            R"([{"id":"c-1","title":"Refills","created_at":1690000000,"updated_at":1700000000,)"
            R"("model":"claude-x","mode":"computer","message_count":2,"total_input_tokens":1110,)"
            R"("total_output_tokens":5,"synced_count":1}])");
  // The upper-case query finds "Refills", and a search row has exactly the same form as a list
  // row.
  EXPECT_EQ(call("search_conversations", {{"query", "REFILL"}, {"limit", 10}}),
            call("list_conversations", {{"limit", 10}, {"offset", 0}}));
  EXPECT_EQ(call("load_conversation", {{"id", "c-1"}}),
            R"({"id":"c-1","title":"Refills","created_at":1690000000,"updated_at":1700000000,)"
            R"("model":"claude-x","mode":"computer","messages":[{"role":"user","content":[{"type":)"
            R"("text","text":"Refill the lisinopril order"}]},{"role":"assistant","content":[{)"
            R"("type":"text","text":"Done."}]}],"turn_usage":[],"total_input_tokens":1110,)"
            R"("total_output_tokens":5,"voice_mode":false,"synced_count":1})");
  // An unknown id is answered with null and is not an error.
  EXPECT_EQ(call("load_conversation", {{"id", "missing"}}), "null");
}

TEST_F(HistoryCommands, SaveCreateDeleteAndFlagsAnswerAsTheFrontEndExpects) {
  account_ = "acct_1";
  // Must exist before the first call, since it only sees lines logged while it is alive.
  LogCapture logs;
  std::string created =
      call("create_conversation", {{"title", "Prior auth"}, {"model", "m"}, {"mode", "browser"}});
  ASSERT_EQ(created.size(), 38u) << created;  // a quoted 36-character id
  // Parsing strips the JSON quotes, leaving the bare id that later arguments and log lines use.
  const std::string id = core::Json::parse(created);
  // Creating a conversation also saves it, so the save line comes before the creation line.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[storage] saved conversation " + id,
                                                    "[storage] created conversation " + id}));
  auto loaded = core::Json::parse(call("load_conversation", {{"id", id}}));
  EXPECT_EQ(loaded["title"], "Prior auth");
  EXPECT_EQ(loaded["model"], "m");
  EXPECT_EQ(loaded["mode"], "browser");
  EXPECT_EQ(loaded["messages"], core::Json::array());

  // The front end saves the record it loaded; the stored synced count stays its own.
  ASSERT_EQ(call("set_conversation_synced_count", {{"conversationId", id}, {"count", 5}}), "null");
  loaded["title"] = "Prior auth for MRI";
  loaded["synced_count"] = 0;
  EXPECT_EQ(call("save_conversation", {{"conv", loaded}}), "null");
  auto reloaded = core::Json::parse(call("load_conversation", {{"id", id}}));
  EXPECT_EQ(reloaded["title"], "Prior auth for MRI");
  EXPECT_EQ(reloaded["synced_count"], 5);

  EXPECT_EQ(call("set_conversation_voice_mode", {{"conversationId", id}, {"voiceMode", true}}),
            "null");
  EXPECT_EQ(core::Json::parse(call("load_conversation", {{"id", id}}))["voice_mode"], true);

  EXPECT_EQ(call("delete_conversation", {{"id", id}}), "null");
  // Deleting an id that was never stored still answers null and still logs a deletion, as the last
  // expected line shows.
  EXPECT_EQ(call("delete_conversation", {{"id", "never-stored"}}), "null");
  EXPECT_EQ(call("load_conversation", {{"id", id}}), "null");
  // Kept in a variable because lines() returns a fresh copy each time: begin and end iterators
  // from two calls would belong to different vectors. Only the last three entries are compared, as
  // the earlier saves logged lines too.
  auto lines = logs.lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
                "[storage] set voice_mode=true for conversation " + id,
                "[storage] deleted conversation " + id,
                "[storage] deleted conversation never-stored",
            }));
}

TEST_F(HistoryCommands, ListsNewestFirstInPages) {
  account_ = "acct_1";
  // The update times run from 100 to 500, so newest first means c-5 down to c-1.
  for (int i = 1; i <= 5; ++i)
    save_as(account_,
            conversation("c-" + std::to_string(i), "Visit " + std::to_string(i), i * 100));
  EXPECT_EQ(listed_ids(call("list_conversations", {{"limit", 2}, {"offset", 0}})),
            (std::vector<std::string>{"c-5", "c-4"}));
  // Offset 3 skips c-5, c-4 and c-3, leaving the two oldest.
  EXPECT_EQ(listed_ids(call("list_conversations", {{"limit", 2}, {"offset", 3}})),
            (std::vector<std::string>{"c-2", "c-1"}));
  // An offset past the last row gives an empty array, not an error.
  EXPECT_EQ(call("list_conversations", {{"limit", 2}, {"offset", 9}}), "[]");
}

TEST_F(HistoryCommands, SearchMatchesTitlesWithWildcardsAndWithoutCase) {
  account_ = "acct_1";
  // The update times fall from a to d, so matches are expected in letter order.
  save_as(account_, conversation("a", "Percent per 50 cent", 300));
  save_as(account_, conversation("b", "PER cent", 200));
  save_as(account_, conversation("c", "percentage", 100));
  save_as(account_, conversation("d", "Cent per", 50));
  // The % stands for any run of characters, even none, so "percentage" matches. "Cent per" does
  // not, having no "cent" after its "per".
  EXPECT_EQ(listed_ids(call("search_conversations", {{"query", "per%cent"}, {"limit", 10}})),
            (std::vector<std::string>{"a", "b", "c"}));
  // The _ stands for exactly one character. Only "PER cent" has a single character between the two
  // parts; "Percent per 50 cent" has either none or four.
  EXPECT_EQ(listed_ids(call("search_conversations", {{"query", "per_cent"}, {"limit", 10}})),
            (std::vector<std::string>{"b"}));
  EXPECT_EQ(listed_ids(call("search_conversations", {{"query", ""}, {"limit", 2}})),
            (std::vector<std::string>{"a", "b"}));
}

TEST_F(HistoryCommands, ImportWritesOnlyNewIdsAndKeepsTheReadableParts) {
  account_ = "acct_1";
  // Only the fourth and fifth entries survive. The others go because the role is a number, the
  // content is not an array, no block can be read, or the entry is not an object. Within the
  // survivors, the tool_result block and the cache_control key are dropped, while the unusual role
  // "User" is kept as written.
  core::Json messages = core::Json::parse(R"([
    {"role": 5, "content": [{"type": "text", "text": "numeric role"}]},
    {"role": "user", "content": "a string, not blocks"},
    {"role": "user", "content": [{"type": "document"}, {"type": "text"}]},
    {"role": "assistant", "content": [{"type": "text", "text": "kept"}, {"type": "tool_result", "tool_use_id": "t", "content": "x"}]},
    {"role": "User", "content": [{"type": "text", "text": "any role", "cache_control": {}}]},
    "not a message"
  ])");
  core::Json args = {{"id", "cloud-1"},    {"title", "From the cloud"}, {"model", "m"},
                     {"mode", "computer"}, {"messages", messages},      {"createdAt", 100},
                     {"updatedAt", 200}};
  EXPECT_EQ(call("import_conversation", args), "true");
  auto loaded = core::Json::parse(call("load_conversation", {{"id", "cloud-1"}}));
  EXPECT_EQ(loaded["messages"], core::Json::parse(R"([
    {"role": "assistant", "content": [{"type": "text", "text": "kept"}]},
    {"role": "User", "content": [{"type": "text", "text": "any role"}]}
  ])"));
  EXPECT_EQ(loaded["created_at"], 100);
  EXPECT_EQ(loaded["updated_at"], 200);
  // The import arguments carry no token counts, so the totals start at zero.
  EXPECT_EQ(loaded["total_input_tokens"], 0);

  // A second import of the same id writes nothing.
  args["title"] = "Changed";
  EXPECT_EQ(call("import_conversation", args), "false");
  EXPECT_EQ(core::Json::parse(call("load_conversation", {{"id", "cloud-1"}}))["title"],
            "From the cloud");

  // Nor does an import of an id another account holds, though this account cannot see it.
  account_ = "acct_2";
  // Ids are unique across accounts, so the answer is the same false as for a duplicate of one's
  // own.
  EXPECT_EQ(call("import_conversation", args), "false");
  account_ = "acct_1";
  EXPECT_EQ(core::Json::parse(call("load_conversation", {{"id", "cloud-1"}}))["title"],
            "From the cloud");
}

TEST_F(HistoryCommands, AccountsNeverSeeEachOthersConversations) {
  save_as("acct_a", conversation("a-1", "Alpha visit"));
  save_as("acct_b", conversation("b-1", "Beta visit"));
  // Conversations saved with no account current form a group of their own, visible only while no
  // account is current.
  save_as(std::nullopt, conversation("n-1", "Signed-out visit"));

  account_ = std::nullopt;
  EXPECT_EQ(listed_ids(call("list_conversations", {{"limit", 10}, {"offset", 0}})),
            std::vector<std::string>{"n-1"});
  EXPECT_EQ(listed_ids(call("search_conversations", {{"query", "visit"}, {"limit", 10}})),
            std::vector<std::string>{"n-1"});
  EXPECT_EQ(call("load_conversation", {{"id", "a-1"}}), "null");

  account_ = "acct_b";
  // Deleting or flagging another account's conversation answers null as if it had worked; the
  // checks under acct_a at the end show that nothing changed.
  EXPECT_EQ(call("delete_conversation", {{"id", "a-1"}}), "null");
  EXPECT_EQ(call("set_conversation_voice_mode", {{"conversationId", "a-1"}, {"voiceMode", true}}),
            "null");
  // Starts from a record acct_b may load, so that it is complete and only the id points at the
  // other account's row. Unlike the two calls above, a save reports the conflict as an error.
  auto stolen = core::Json::parse(call("load_conversation", {{"id", "b-1"}}));
  stolen["id"] = "a-1";
  EXPECT_EQ(call("save_conversation", {{"conv", stolen}}),
            "error: conversation belongs to another account");

  account_ = "acct_a";
  auto alpha = core::Json::parse(call("load_conversation", {{"id", "a-1"}}));
  EXPECT_EQ(alpha["title"], "Alpha visit");
  EXPECT_EQ(alpha["voice_mode"], false);
}

// Nothing is stored and no account is set, because each call is refused while its arguments are
// being read.
TEST_F(HistoryCommands, ArgumentsThatDoNotReadFailBeforeTheBody) {
  struct Case {
    std::string command;
    core::Json args;
    std::string reply;
  };
  // Each case breaks one argument: missing, out of range, of the wrong type, or an incomplete
  // record. For example, 4294967296 is 2^32, one more than a u32 can hold, so it is refused and
  // not wrapped to 0.
  const Case cases[] = {
      {"list_conversations",
       {{"offset", 0}},
       "error: invalid args `limit` for command `list_conversations`: command list_conversations "
       "missing required key limit"},
      {"list_conversations",
       {{"limit", -1}, {"offset", 0}},
       "error: invalid args `limit` for command `list_conversations`: invalid value: integer `-1`, "
       "expected u64"},
      {"search_conversations",
       {{"query", 5}, {"limit", 1}},
       "error: invalid args `query` for command `search_conversations`: invalid type: integer `5`, "
       "expected a string"},
      {"set_conversation_synced_count",
       {{"conversationId", "c"}, {"count", 4294967296}},
       "error: invalid args `count` for command `set_conversation_synced_count`: invalid value: "
       "integer `4294967296`, expected u32"},
      {"set_conversation_voice_mode",
       {{"conversationId", "c"}, {"voiceMode", "yes"}},
       "error: invalid args `voiceMode` for command `set_conversation_voice_mode`: invalid type: "
       "string \"yes\", expected a boolean"},
      {"import_conversation",
       {{"id", "i"},
        {"title", "t"},
        {"model", "m"},
        {"mode", "x"},
        {"messages", core::Json::array()},
        {"createdAt", 1.5},
        {"updatedAt", 1}},
       "error: invalid args `createdAt` for command `import_conversation`: invalid type: floating "
       "point `1.5`, expected i64"},
      {"save_conversation",
       {{"conv", {{"id", "x"}}}},
       "error: invalid args `conv` for command `save_conversation`: missing field `title`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.command, c.args), c.reply) << c.command;
}

TEST_F(HistoryCommands, WithoutADatabaseEveryCommandSaysSo) {
  // Registering with a null database succeeds; the error appears only when a command is called.
  // The arguments below are well formed, so the missing database is the only thing left to fail.
  registry_ = test::checked_commands(
      [](bridge::CommandRegistry& work) { storage::register_history_commands(work, nullptr); });
  EXPECT_EQ(call("list_conversations", {{"limit", 1}, {"offset", 0}}), "error: db not initialized");
  EXPECT_EQ(call("load_conversation", {{"id", "x"}}), "error: db not initialized");
  EXPECT_EQ(call("create_conversation", {{"title", "t"}, {"model", "m"}, {"mode", "x"}}),
            "error: db not initialized");
}

}  // namespace
}  // namespace storage_test
