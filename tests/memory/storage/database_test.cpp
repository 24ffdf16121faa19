/*
 * Runs the SQLite store of conversations against real files: its schema and the steps that bring
 * old files up to it, the exact stored texts, the separation of accounts, rows it must not
 * overwrite, file modes and a writer killed while saving. Tests on DatabaseFixture save and load
 * through db_, where account_ decides which rows are visible, and look into or alter the same file
 * through raw(). The migration, file and crash tests open files of their own, because they prepare
 * or alter a file around each open or kill the process that writes it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "database_test_fixture.h"

namespace storage_test {
namespace {

using storage::Conversation;

TEST_F(DatabaseFixture, CreatesTheTableIndexAndWriteAheadLog) {
  auto db = raw();
  // "notnull" is quoted because it is a keyword in SQLite, and dflt_value is NULL for a column
  // without a default.
  SQLite::Statement columns(
      db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('conversations')");
  std::vector<std::string> described;
  while (columns.executeStep()) {
    described.push_back(
        columns.getColumn(0).getString() + " " + columns.getColumn(1).getString() +
        (columns.getColumn(2).getInt() ? " NOT NULL" : "") +
        (columns.getColumn(3).isNull() ? "" : " DEFAULT " + columns.getColumn(3).getString()) +
        (columns.getColumn(4).getInt() ? " PRIMARY KEY" : ""));
  }
  // The large JSON texts come last, so the listed columns sit in each row's first page.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "seq INTEGER PRIMARY KEY",
                           "id TEXT",
                           "title TEXT NOT NULL",
                           "created_at INTEGER NOT NULL",
                           "updated_at INTEGER NOT NULL",
                           "model TEXT NOT NULL",
                           "mode TEXT NOT NULL",
                           "total_input_tokens INTEGER NOT NULL DEFAULT 0",
                           "total_output_tokens INTEGER NOT NULL DEFAULT 0",
                           "voice_mode INTEGER NOT NULL DEFAULT 0",
                           "account_id TEXT",
                           "synced_count INTEGER NOT NULL DEFAULT 0",
                           "message_count INTEGER",
                           "run_outcome_json TEXT",
                           "turn_usage_json TEXT NOT NULL",
                           "messages_json TEXT NOT NULL",
                       }));
  // The inner SELECT sorts the names before they are joined. sqlite_autoindex_conversations_1 is
  // made by SQLite itself for a UNIQUE constraint; seq, an INTEGER PRIMARY KEY, is the rowid and
  // needs no index.
  EXPECT_EQ(db.execAndGet("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                          "WHERE type IN ('index', 'trigger') ORDER BY name)")
                .getString(),
            "conversation_titles_delete conversation_titles_insert conversation_titles_update "
            "idx_conversations_account_updated sqlite_autoindex_conversations_1");
  EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = "
                          "'idx_conversations_account_updated'")
                .getString(),
            "CREATE INDEX idx_conversations_account_updated ON conversations(account_id, "
            "updated_at DESC)");
  // WAL mode is kept in the file, so a second connection reports it without setting it.
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST(DatabaseMigration, TheOldestTableGainsItsColumnsWithNothingLost) {
  auto dir = make_temp_dir("db-migrate");
  auto file = dir / "conversations.db";
  {
    // The block closes this connection before the store opens the file.
    SQLite::Database old(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(
        "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER "
        "NOT NULL, updated_at INTEGER NOT NULL, model TEXT NOT NULL, mode TEXT NOT NULL, "
        "messages_json TEXT NOT NULL, turn_usage_json TEXT NOT NULL, total_input_tokens INTEGER "
        "NOT NULL DEFAULT 0, total_output_tokens INTEGER NOT NULL DEFAULT 0)");
    old.exec(
        "INSERT INTO conversations VALUES ('old-1', 'Prior auth', 10, 20, 'm', 'browser', "
        "'[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"Fax it\"}]}]', "
        "'[{\"turn_index\":0,\"usage\":{\"input_tokens\":7,\"output_tokens\":3,"
        "\"cache_creation_input_tokens\":0,\"cache_read_input_tokens\":0},\"model\":\"m\","
        "\"timestamp\":15}]', 7, 3)");
  }
  // Captured by reference, so assigning to it later changes what the open store shows, with no new
  // open.
  std::optional<std::string> account;
  auto db = storage::Database::open(file, [&] { return account; });
  ASSERT_TRUE(db) << db.error().display();

  auto loaded = (*db)->load("old-1");
  // Two layers: the outer one fails on a database error, the inner one is empty when no such row
  // is visible.
  ASSERT_TRUE(loaded && *loaded) << (loaded ? "absent" : loaded.error().display());
  const Conversation& c = **loaded;
  EXPECT_EQ(c.title, "Prior auth");
  EXPECT_EQ(c.created_at, 10);
  EXPECT_EQ(c.updated_at, 20);
  EXPECT_EQ(c.mode, "browser");
  EXPECT_EQ(c.messages, (std::vector<api::Message>{text_message("user", "Fax it")}));
  ASSERT_EQ(c.turn_usage.size(), 1u);
  EXPECT_EQ(c.turn_usage[0].usage.input_tokens, 7u);
  EXPECT_EQ(c.total_input_tokens, 7u);
  EXPECT_EQ(c.total_output_tokens, 3u);
  EXPECT_FALSE(c.voice_mode);
  EXPECT_FALSE(c.run_outcome);
  EXPECT_EQ(c.synced_count, 0u);

  // The row belongs to no account until an account claims it.
  account = "acct_1";
  // The load itself succeeds and finds nothing, as rows without an account are hidden from a
  // signed-in one.
  EXPECT_EQ(*(*db)->load("old-1"), std::nullopt);
  ASSERT_TRUE((*db)->claim_unclaimed("acct_1"));
  EXPECT_TRUE(*(*db)->load("old-1"));

  SQLite::Database check(file.string());
  // The ten old columns plus seq, voice_mode, account_id, synced_count, message_count and
  // run_outcome_json.
  EXPECT_EQ(check.execAndGet("SELECT count(*) FROM pragma_table_info('conversations')").getInt(),
            16);
  EXPECT_EQ(check.execAndGet("PRAGMA user_version").getInt(), storage::Database::kSchemaVersion);
  db->reset();
  fs::remove_all(dir);
}

TEST_F(DatabaseFixture, ASavedConversationLoadsBackWhole) {
  Conversation c = conversation("c-1", "Refills", 1234);
  c.turn_usage.push_back(api::TurnUsage{0, api::Usage{10, 5, 100, 1000}, "claude-x", 1200});
  c.total_input_tokens = 1110;
  c.total_output_tokens = 5;
  c.voice_mode = true;
  c.run_outcome = storage::RunOutcomeRecord{"completed", std::nullopt, "I refilled it."};
  save_as("acct_1", c);
  auto loaded = db_->load("c-1");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, c);

  // Without a run outcome the column holds NULL and the load gives none.
  c.run_outcome.reset();
  // Saving the same id again replaces the row's values, so the outcome stored before has to be
  // cleared and not kept.
  save_as("acct_1", c);
  EXPECT_TRUE(raw().execAndGet("SELECT run_outcome_json FROM conversations").isNull());
  EXPECT_FALSE((*db_->load("c-1"))->run_outcome);
}

// The stored texts are what older files hold and what every reader expects, byte for byte:
// members in declared order, tool inputs with sorted keys, UTF-8 kept as it is, and only quotes,
// backslashes and control characters escaped.
TEST_F(DatabaseFixture, TheStoredTextsKeepTheirExactBytes) {
  using api::ContentBlock;
  using api::ToolResultContent;
  Conversation c = conversation("c-1", "Grüße");
  // Chosen for what a serializer may change: a tab, a newline and byte 1 in a text, slashes in the
  // image data, a quote and a backslash in a tool input, the largest unsigned 64-bit number, which
  // must stay an integer, and a key that is not ASCII.
  c.messages = {
      api::Message{"user",
                   {ContentBlock::Text{"Refill \"Lisinopril\" 10 mg —\tnote:\nGrüße 🩺\x01"},
                    ContentBlock::Image{{"base64", "image/jpeg", "/9j/4AAQSkZJRg=="}}}},
      api::Message{
          "assistant",
          {ContentBlock::Thinking{"Open the chart.", "c2ln"},
           ContentBlock::ToolUse{"toolu_1", "computer",
                                 core::Json{{"text", "Müller \\ \"x\""},
                                            {"coordinate", {10, -20}},
                                            {"scale", 1.5},
                                            {"big", 18446744073709551615ULL},
                                            {"é", nullptr},
                                            {"action", "left_click"},
                                            {"flags", {{"shift", true}, {"alt", false}}}}}}},
      api::Message{"user",
                   {ContentBlock::ToolResult{
                       "toolu_1",
                       {ToolResultContent::Text{"Clicked\r\n"},
                        ToolResultContent::Image{{"base64", "image/png", "iVBORw0KGgo="}}}}}},
  };
  // 4294967295 is the largest 32-bit count, and a negative timestamp is written as it is.
  c.turn_usage = {api::TurnUsage{0, api::Usage{1200, 85, 0, 1100}, "claude-x", 1700000000},
                  api::TurnUsage{1, api::Usage{4294967295u, 1, 2, 3}, "claude-ÿ", -1}};
  c.run_outcome = storage::RunOutcomeRecord{"blocked", "Sign-in \"page\"", "Stopped at ünlock"};
  save_as("acct_1", c);

  const char* expected_messages =
      R"([{"role":"user","content":[)"
      R"({"type":"text","text":"Refill \"Lisinopril\" 10 mg —\tnote:\nGrüße 🩺\u0001"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/4AAQSkZJRg=="}}]},)"
      R"({"role":"assistant","content":[)"
      R"({"type":"thinking","thinking":"Open the chart.","signature":"c2ln"},)"
      R"({"type":"tool_use","id":"toolu_1","name":"computer","input":{"action":"left_click",)"
      R"("big":18446744073709551615,"coordinate":[10,-20],"flags":{"alt":false,"shift":true},)"
      R"("scale":1.5,"text":"Müller \\ \"x\"","é":null}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":[)"
      R"({"type":"text","text":"Clicked\r\n"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}}]}]}])";
  const char* expected_usage =
      R"([{"turn_index":0,"usage":{"input_tokens":1200,"output_tokens":85,)"
      R"("cache_creation_input_tokens":0,"cache_read_input_tokens":1100},"model":"claude-x",)"
      R"("timestamp":1700000000},)"
      R"({"turn_index":1,"usage":{"input_tokens":4294967295,"output_tokens":1,)"
      R"("cache_creation_input_tokens":2,"cache_read_input_tokens":3},"model":"claude-ÿ",)"
      R"("timestamp":-1}])";
  // The table holds one row, so no WHERE is needed.
  auto stored = [this](const char* column) {
    return raw().execAndGet(std::string("SELECT ") + column + " FROM conversations").getString();
  };
  EXPECT_EQ(stored("messages_json"), expected_messages);
  EXPECT_EQ(stored("turn_usage_json"), expected_usage);
  EXPECT_EQ(stored("run_outcome_json"),
            R"({"outcome":"blocked","reason":"Sign-in \"page\"","summary":"Stopped at ünlock"})");

  c.run_outcome->reason.reset();
  save_as("acct_1", c);
  EXPECT_EQ(stored("run_outcome_json"),
            R"({"outcome":"blocked","reason":null,"summary":"Stopped at ünlock"})");
  EXPECT_EQ(**db_->load("c-1"), c);
}

TEST_F(DatabaseFixture, SavesKeepTheSyncedCountOfTheFrontEnd) {
  save_as("acct_1", conversation("c-1", "A"));
  EXPECT_EQ((*db_->load("c-1"))->synced_count, 0u);
  // Sets the stored count to 3; the save after it carries 7, which is ignored while its new title
  // is taken.
  ASSERT_TRUE(db_->set_synced_count("c-1", 3));
  Conversation c = conversation("c-1", "A renamed");
  c.synced_count = 7;
  save_as("acct_1", c);
  auto loaded = *db_->load("c-1");
  EXPECT_EQ(loaded->title, "A renamed");
  EXPECT_EQ(loaded->synced_count, 3u);
}

TEST_F(DatabaseFixture, AnAccountSeesOnlyItsOwnConversations) {
  save_as("acct_a", conversation("a-1", "Alpha note"));
  save_as("acct_b", conversation("b-1", "Beta note"));
  save_as(std::nullopt, conversation("n-1", "Nobody note"));

  struct Case {
    std::optional<std::string> current;
    std::string visible;
  };
  // Having no account is a view of its own: it shows the rows saved without one, not all rows.
  for (const Case& c : {Case{"acct_a", "a-1"}, Case{"acct_b", "b-1"}, Case{std::nullopt, "n-1"}}) {
    account_ = c.current;
    const std::string who = c.current.value_or("no account");
    for (const char* id : {"a-1", "b-1", "n-1"}) {
      // Loading a row of another account succeeds and gives nothing, as if the id did not exist.
      EXPECT_EQ(db_->load(id)->has_value(), id == c.visible) << who << " loading " << id;
    }
    auto listed = db_->list(50, 0);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u) << who;
    EXPECT_EQ((*listed)[0].id, c.visible);
    auto found = db_->search("note", 50);
    ASSERT_EQ(found->size(), 1u) << who;
    EXPECT_EQ((*found)[0].id, c.visible);
  }

  // Deleting, counting and flagging another account's row change nothing.
  account_ = "acct_a";
  // These calls report success although no row matches, whereas a save to another account's id is
  // an error.
  ASSERT_TRUE(db_->remove("b-1"));
  ASSERT_TRUE(db_->set_synced_count("b-1", 9));
  ASSERT_TRUE(db_->set_voice_mode("b-1", true));
  ASSERT_TRUE(db_->remove("n-1"));
  account_ = std::nullopt;
  ASSERT_TRUE(db_->remove("a-1"));
  account_ = "acct_b";
  auto b = *db_->load("b-1");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->synced_count, 0u);
  EXPECT_FALSE(b->voice_mode);
  // raw() counts past the account filter, so 3 means that none of the removals reached a row.
  EXPECT_EQ(raw().execAndGet("SELECT count(*) FROM conversations").getInt(), 3);

  // The owner's own flag does change.
  ASSERT_TRUE(db_->set_voice_mode("b-1", true));
  EXPECT_TRUE((*db_->load("b-1"))->voice_mode);
}

TEST_F(DatabaseFixture, ASaveNeverTakesOverAnotherAccountsRow) {
  save_as("acct_a", conversation("shared-id", "Alpha's"));
  // The signed-out state may not overwrite an owned row either.
  for (std::optional<std::string> other :
       {std::optional<std::string>("acct_b"), std::optional<std::string>()}) {
    account_ = other;
    auto saved = db_->save(conversation("shared-id", "Intruder"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "conversation belongs to another account");
  }
  account_ = "acct_a";
  EXPECT_EQ((*db_->load("shared-id"))->title, "Alpha's");
}

TEST_F(DatabaseFixture, ClaimingTakesOnlyRowsWithoutAnAccount) {
  save_as(std::nullopt, conversation("n-1", "Before sign-in"));
  save_as("acct_b", conversation("b-1", "Beta's"));
  ASSERT_TRUE(db_->claim_unclaimed("acct_a"));
  account_ = "acct_a";
  EXPECT_TRUE(*db_->load("n-1"));
  EXPECT_FALSE(*db_->load("b-1"));

  // Takes n-1 as well, which belongs to acct_a since the claim, and leaves b-1.
  ASSERT_TRUE(db_->delete_account("acct_a"));
  EXPECT_EQ(raw().execAndGet("SELECT group_concat(id) FROM conversations").getString(), "b-1");
}

// The history is rewritten by a writer that does not keep the stored count (an older program on
// the same file), so the count is unknown and the history is read to find it.
TEST_F(DatabaseFixture, AnUnreadableHistoryFailsToLoadAndIsNeverSavedOver) {
  save_as("acct_1", conversation("c-1", "Visit"));
  // The history becomes JSON that parses but holds a block type the reader does not know.
  raw().exec(
      "UPDATE conversations SET messages_json = '[{\"role\":\"user\",\"content\":[{\"type\":"
      "\"document\"}]}]', run_outcome_json = '{\"outcome\":5}', message_count = NULL");

  auto loaded = db_->load("c-1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "the stored messages of this conversation cannot be read");

  // Refused although the new conversation is fine: writing it would replace a history that cannot
  // be read now but is still there. The stored text is compared afterwards to show that it was
  // left alone.
  auto saved = db_->save(conversation("c-1", "Visit"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "the stored messages of this conversation cannot be read");
  EXPECT_EQ(raw().execAndGet("SELECT messages_json FROM conversations").getString(),
            R"([{"role":"user","content":[{"type":"document"}]}])");

  // Listed with no messages rather than failing the history.
  auto listed = db_->list(10, 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].message_count, 0u);
}

// A save writes in one statement only rows it may write as they are; a row whose count is not
// stored (an older writer) is saved over once its history reads, one counted unreadable never.
TEST_F(DatabaseFixture, ARowWithoutItsCountIsSavedOverWhenItsHistoryReads) {
  save_as("acct_1", conversation("c-1", "Visit"));
  save_as("acct_1", conversation("c-2", "Second"));
  // NULL means that the count is not known, so the save reads the history first, finds it readable
  // and goes on. That save stores the count again.
  raw().exec("UPDATE conversations SET message_count = NULL WHERE id = 'c-1'");
  // -1 marks a history counted as unreadable. The text of c-2 is in fact intact, so the mark alone
  // is what makes the save fail.
  raw().exec("UPDATE conversations SET message_count = -1 WHERE id = 'c-2'");

  ASSERT_TRUE(db_->save(conversation("c-1", "Visit, saved again")));
  EXPECT_EQ((*db_->load("c-1"))->title, "Visit, saved again");
  EXPECT_EQ(raw()
                .execAndGet("SELECT message_count IS NOT NULL FROM conversations WHERE id = 'c-1'")
                .getInt(),
            1);

  auto saved = db_->save(conversation("c-2", "Over an unreadable one"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "the stored messages of this conversation cannot be read");
  EXPECT_EQ(raw().execAndGet("SELECT title FROM conversations WHERE id = 'c-2'").getString(),
            "Second");
}

TEST_F(DatabaseFixture, UnreadableUsageOrOutcomeGivesEmptyValuesButBadColumnsFail) {
  save_as("acct_1", conversation("c-1", "Visit"));
  // Damage to the usage or the outcome costs only their values, while an unreadable history fails
  // the whole load.
  raw().exec(
      "UPDATE conversations SET turn_usage_json = 'nope', run_outcome_json = '{\"outcome\":5}'");
  auto loaded = db_->load("c-1");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE((*loaded)->turn_usage.empty());
  EXPECT_FALSE((*loaded)->run_outcome);

  // synced_count has to fit in 32 unsigned bits, which rules out -1 and 2^32. SQLite keeps
  // 'yesterday' as text even in an INTEGER column, so the wrong type shows up only on reading.
  for (const char* tamper : {"UPDATE conversations SET synced_count = -1",
                             "UPDATE conversations SET synced_count = 4294967296",
                             "UPDATE conversations SET created_at = 'yesterday'"}) {
    save_as("acct_1", conversation("c-1", "Visit"));
    raw().exec(tamper);
    auto failed = db_->load("c-1");
    ASSERT_FALSE(failed) << tamper;
    EXPECT_TRUE(failed.error().display().starts_with("db error: ")) << failed.error().display();
  }
}

TEST_F(DatabaseFixture, IdsAndTextsAreBoundNeverSpliced) {
  // Pasted into a WHERE clause, this name would make the condition true for every row; bound, it
  // is just an odd account name.
  account_ = "acct_1' OR '1'='1";
  save_as(account_, conversation("x'); DROP TABLE conversations; --", "Robert'); --"));
  account_ = "acct_2";
  save_as(account_, conversation("plain", "Plain"));
  // acct_2 sees its own row alone, and the table is still there after the id that would have
  // dropped it.
  EXPECT_EQ(db_->list(10, 0)->size(), 1u);
  account_ = "acct_1' OR '1'='1";
  auto loaded = db_->load("x'); DROP TABLE conversations; --");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->title, "Robert'); --");
}

// Reads through a connection of its own, closed on return, so it sees what is in the file.
int user_version(const fs::path& file) {
  SQLite::Database check(file.string());
  return check.execAndGet("PRAGMA user_version").getInt();
}

// The schema version in the file decides which steps run: an unversioned file (the last table
// before versions, all columns present) is stamped without a failed statement, a current one
// is left alone (no index is put back), and one from a newer program opens as it is.
TEST(DatabaseMigration, TheFilesVersionDecidesWhichStepsRun) {
  auto dir = make_temp_dir("db-version");
  const auto file = dir / "conversations.db";
  auto open = [&] {
    return storage::Database::open(file, [] { return std::optional<std::string>(); });
  };
  {
    LogCapture logs;
    // The handle is a temporary, gone at the end of the statement, so the next block works on a
    // closed database.
    ASSERT_TRUE(open());
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"[storage] initializing db at \"" + file.string() + "\"",
                                        "[storage] db schema now at version 1",
                                        "[storage] db schema now at version 2"}));
  }
  EXPECT_EQ(user_version(file), storage::Database::kSchemaVersion);

  {
    SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
    // The missing index serves as a marker: if a step ran on the next open, it would be back.
    raw.exec("DROP INDEX idx_conversations_account_updated");
  }
  {
    LogCapture logs;
    ASSERT_TRUE(open());
    // The one line is the opening message, so no step reported a version.
    EXPECT_EQ(logs.lines().size(), 1u) << "a current file runs no step";
  }
  SQLite::Database check(file.string());
  EXPECT_EQ(check
                .execAndGet("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                            "'idx_conversations_account_updated'")
                .getInt(),
            0);

  {
    SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
    // Version 0 with every column present is the unversioned file. The steps run again, put the
    // index back and stamp the file.
    raw.exec("PRAGMA user_version = 0");
  }
  ASSERT_TRUE(open());
  EXPECT_EQ(user_version(file), storage::Database::kSchemaVersion);
  EXPECT_EQ(check
                .execAndGet("SELECT count(*) FROM sqlite_master WHERE name = "
                            "'idx_conversations_account_updated'")
                .getInt(),
            1);

  {
    SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
    // Higher than the version this program knows; the open must not lower it, and saving must
    // work.
    raw.exec("PRAGMA user_version = 7");
  }
  auto newer = open();
  ASSERT_TRUE(newer) << newer.error().display();
  EXPECT_EQ(user_version(file), 7);
  ASSERT_TRUE((*newer)->save(conversation("c-1", "Still saves")));
  newer->reset();
  fs::remove_all(dir);
}

// A file that cannot be examined gives 0, which fails every comparison made here. The mask removes
// the file type and keeps the permission bits.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Under the usual umask (0644 files, 0755 folders) the history is still the user's alone: a new
// file and its journal files, and the files an older program left open to others.
TEST(DatabaseFiles, TheFileItsJournalsAndItsFolderAreTheUsersAlone) {
  // The umask belongs to the whole process, so the old one is put back at the end.
  const mode_t old_umask = ::umask(022);
  auto dir = make_temp_dir("db-modes");
  struct Case {
    const char* what;
    bool old_wide_files;
  };
  for (const Case& c : {Case{"new file", false}, Case{"files of an older program", true}}) {
    const auto folder = dir / c.what / "data";
    const auto file = folder / "conversations.db";
    if (c.old_wide_files) {
      fs::create_directories(folder);
      {
        SQLite::Database old(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec("PRAGMA journal_mode=WAL");
        old.exec("CREATE TABLE t (x)");
        ASSERT_EQ(mode_of(file), 0644u);
      }
      // SQLite deletes these two files when the last connection closes, so empty ones are made by
      // hand to stand for leftovers.
      std::ofstream(file.string() + "-wal");
      std::ofstream(file.string() + "-shm");
      ASSERT_EQ(mode_of(file.string() + "-wal"), 0644u);
    }
    auto db = storage::Database::open(file, [] { return std::optional<std::string>(); });
    ASSERT_TRUE(db) << db.error().display();
    // db stays open past the checks below, so the save's -wal and -shm files still exist when
    // their modes are read.
    ASSERT_TRUE((*db)->save(conversation("c-1", "Visit")));
    // The folder's mode is checked only where the store made the folder itself.
    if (!c.old_wide_files) {
      EXPECT_EQ(mode_of(folder), 0700u) << c.what;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode_of(file.string() + suffix), 0600u) << c.what << " " << suffix;
    }
  }
  ::umask(old_umask);
  fs::remove_all(dir);
}

TEST(DatabaseHandle, AnUnopenedDatabaseAnswersNotInitialized) {
  // A null handle becomes an error that callers can report, not a crash.
  auto missing = storage::usable(nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "db not initialized");
}

// A process killed in the middle of saving leaves a file that opens, passes SQLite's integrity
// check and holds every save that had finished.
TEST(DatabaseCrash, AKilledSaveLeavesTheFileWhole) {
  auto dir = make_temp_dir("db-crash");
  auto file = dir / "conversations.db";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);

  // The fork comes before any open: an SQLite connection must not be carried into a child process.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto db = storage::Database::open(file, [] { return std::optional<std::string>("acct"); });
    if (!db) ::_exit(2);
    Conversation c = conversation("", "Long visit");
    // About 50000 characters a save, so that a kill has a good chance of landing inside one.
    for (int i = 0; i < 100; ++i)
      c.messages.push_back(text_message("user", std::string(500, 'a' + i % 26)));
    for (int i = 0;; ++i) {
      c.id = "conv-" + std::to_string(i % 20);
      c.title = "save " + std::to_string(i);
      if (!(*db)->save(c)) ::_exit(3);
      // By save 25 conv-0 to conv-5 have been written twice, so overwriting has begun too.
      if (i == 25) (void)!::write(ready[1], "x", 1);  // every id has been saved at least once
    }
  }
  ::close(ready[1]);
  // The parent has closed its own write end, so if the child dies early read() returns 0 and the
  // test fails instead of waiting forever.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::usleep(20 * 1000);  // let it get into the middle of further saves
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  // Shows that the kill ended the child, not one of its own exits after a failed open or save.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto db = storage::Database::open(file, [] { return std::optional<std::string>("acct"); });
  ASSERT_TRUE(db) << db.error().display();
  {
    SQLite::Database check(file.string());
    EXPECT_EQ(check.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }
  auto listed = (*db)->list(100, 0);
  ASSERT_TRUE(listed) << listed.error().display();
  // Each of the 20 ids was saved before the kill, so all must be listed; a save cut off may only
  // cost its own new version.
  EXPECT_EQ(listed->size(), 20u);
  for (const auto& meta : *listed) {
    auto loaded = (*db)->load(meta.id);
    ASSERT_TRUE(loaded && *loaded) << meta.id;
    // The 100 added messages and the two that conversation() starts with; a history cut short
    // would have fewer.
    EXPECT_EQ((*loaded)->messages.size(), 102u);
  }
  // Closes the store before its folder is deleted.
  db->reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace storage_test
