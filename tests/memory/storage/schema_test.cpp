// The schema's later versions: a file written by the first version reads the same after the
// upgrade, and the title index follows every change of the table.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <functional>

#include "database_test_fixture.h"

namespace storage_test {
namespace {

using storage::ConversationMeta;

constexpr const char* kVersion1Table = R"(CREATE TABLE conversations (
    id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL, model TEXT NOT NULL, mode TEXT NOT NULL,
    messages_json TEXT NOT NULL, turn_usage_json TEXT NOT NULL,
    total_input_tokens INTEGER NOT NULL DEFAULT 0, total_output_tokens INTEGER NOT NULL DEFAULT 0,
    voice_mode INTEGER NOT NULL DEFAULT 0, account_id TEXT, run_outcome_json TEXT,
    synced_count INTEGER NOT NULL DEFAULT 0))";

// How the first version listed and searched: its statements, and the message count read from
// each row's history (0 when it does not read).
std::vector<ConversationMeta> version1_rows(SQLite::Database& db, const std::string& where,
                                            const std::optional<std::string>& account,
                                            const std::optional<std::string>& pattern,
                                            std::int64_t limit, std::int64_t offset) {
  SQLite::Statement statement(
      db,
      "SELECT id, title, created_at, updated_at, model, mode, messages_json, "
      "total_input_tokens, total_output_tokens, synced_count FROM conversations WHERE " +
          where + " ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2");
  statement.bind(1, limit);
  statement.bind(2, offset);
  if (account) {
    statement.bind(3, *account);
  } else {
    statement.bind(3);
  }
  if (pattern) statement.bind(4, *pattern);
  std::vector<ConversationMeta> rows;
  while (statement.executeStep()) {
    ConversationMeta meta;
    meta.id = statement.getColumn(0).getString();
    meta.title = statement.getColumn(1).getString();
    meta.created_at = statement.getColumn(2).getInt64();
    meta.updated_at = statement.getColumn(3).getInt64();
    meta.model = statement.getColumn(4).getString();
    meta.mode = statement.getColumn(5).getString();
    auto messages = api::parse_messages(statement.getColumn(6).getString());
    meta.message_count = messages ? static_cast<std::uint32_t>(messages->size()) : 0;
    meta.total_input_tokens = static_cast<std::uint64_t>(statement.getColumn(7).getInt64());
    meta.total_output_tokens = static_cast<std::uint64_t>(statement.getColumn(8).getInt64());
    meta.synced_count = static_cast<std::uint32_t>(statement.getColumn(9).getInt64());
    rows.push_back(std::move(meta));
  }
  return rows;
}

std::string ids(const std::vector<ConversationMeta>& rows) {
  std::string out;
  for (const auto& row : rows)
    out += (out.empty() ? "" : " ") + row.id;
  return out;
}

// Titles that tell the two ways of matching apart: ASCII case, letters LIKE does not fold, the
// wildcards, and patterns shorter than the title index's three characters.
const char* const kTitles[] = {
    "Prior authorization for Müller",
    "PRIOR AUTH renewal",
    "per cent of dose",
    "percent check",
    "école visit",
    "ÉCOLE VISIT",
    "a_b test",
    "axb test",
    "Refill lisinopril",
    "New Conversation",
    "ol",
    "Fax the lab result",
};

TEST(SchemaUpgrade, AVersion1FileListsAndSearchesTheSameAfterTheUpgrade) {
  auto dir = make_temp_dir("db-upgrade");
  const auto file = dir / "conversations.db";
  const std::optional<std::string> accounts[] = {std::nullopt, "acct_a", "acct_b"};
  {
    SQLite::Database v1(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    v1.exec(kVersion1Table);
    v1.exec("CREATE INDEX idx_conversations_updated ON conversations(updated_at DESC)");
    v1.exec("PRAGMA user_version = 1");
    SQLite::Statement insert(v1,
                             "INSERT INTO conversations (id, title, created_at, updated_at, model, "
                             "mode, messages_json, turn_usage_json, total_input_tokens, "
                             "total_output_tokens, account_id, synced_count) VALUES "
                             "(?1, ?2, 1, ?3, 'm', 'computer', ?4, '[]', ?5, ?6, ?7, ?8)");
    for (int n = 0; n < 60; ++n) {
      std::vector<api::Message> messages;
      for (int m = 0; m < n % 5; ++m)
        messages.push_back(text_message(m % 2 ? "assistant" : "user", "step " + std::to_string(m)));
      // Every seventh history no longer reads; updated times repeat, so ties keep their order.
      const std::string history = n % 7 == 3 ? R"([{"role":"user","content":[{"type":"x"}]}])"
                                             : api::to_json_text(messages);
      insert.bind(1, "c-" + std::to_string(n));
      insert.bind(2, std::string(kTitles[n % std::size(kTitles)]) + " " + std::to_string(n));
      insert.bind(3, 1000 + n % 9);  // n and n + 9 share a time and an account
      insert.bind(4, history);
      insert.bind(5, n * 100);
      insert.bind(6, n);
      if (const auto& account = accounts[n % 3]) {
        insert.bind(7, *account);
      } else {
        insert.bind(7);
      }
      insert.bind(8, n % 4);
      insert.exec();
      insert.reset();
    }
  }

  struct Case {
    std::optional<std::string> pattern;  // none: a listing
    std::int64_t limit;
    std::int64_t offset;
  };
  const Case cases[] = {
      {std::nullopt, 50, 0},
      {std::nullopt, 3, 2},
      {std::nullopt, 7, 15},
      {std::nullopt, 5, 100},
      {"prior", 50, 0},
      {"PRIOR AUTH", 50, 0},
      {"per%cent", 50, 0},
      {"a_b", 50, 0},
      {"école", 50, 0},
      {"ÉCOLE", 50, 0},
      {"visit", 3, 0},
      {"ol", 50, 0},
      {"", 4, 0},
      {"%", 50, 0},
      {"_", 2, 0},
      {"müller", 50, 0},
      {"lab result 5", 50, 0},
      {"nothing like it", 50, 0},
  };
  std::vector<std::string> before;
  {
    SQLite::Database v1(file.string(), SQLite::OPEN_READONLY);
    for (const auto& account : accounts) {
      for (const auto& c : cases) {
        auto rows = c.pattern ? version1_rows(v1, "title LIKE ?4 AND account_id IS ?3", account,
                                              "%" + *c.pattern + "%", c.limit, 0)
                              : version1_rows(v1, "account_id IS ?3", account, std::nullopt,
                                              c.limit, c.offset);
        before.push_back(ids(rows));
        for (const auto& row : rows)
          before.back() += "\n" + storage::to_json_text(row);
      }
    }
  }

  std::optional<std::string> current;
  auto db = storage::Database::open(file, [&] { return current; });
  ASSERT_TRUE(db) << db.error().display();
  std::size_t i = 0;
  for (const auto& account : accounts) {
    current = account;
    for (const auto& c : cases) {
      auto rows = c.pattern ? (*db)->search(*c.pattern, c.limit) : (*db)->list(c.limit, c.offset);
      ASSERT_TRUE(rows) << rows.error().display();
      std::string after = ids(*rows);
      for (const auto& row : *rows)
        after += "\n" + storage::to_json_text(row);
      EXPECT_EQ(after, before[i]) << "account " << account.value_or("(none)") << ", "
                                  << (c.pattern ? "search " + *c.pattern : "list");
      ++i;
    }
  }
  // The comparison is not between empty answers, and LIKE's narrow case folding holds.
  EXPECT_GE(std::count_if(before.begin(), before.end(), [](auto& b) { return !b.empty(); }), 30);
  current = "acct_b";
  auto school = (*db)->search("ÉCOLE", 50);
  ASSERT_TRUE(school && !school->empty());
  for (const auto& row : *school)
    EXPECT_TRUE(row.title.starts_with("ÉCOLE VISIT")) << row.title;

  // A history that did not read still fails to load and is not saved over.
  current = "acct_a";
  auto unreadable = (*db)->load("c-10");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(),
            "the stored messages of this conversation cannot be read");
  EXPECT_FALSE((*db)->save(conversation("c-10", "Over it")));
  db->reset();
  fs::remove_all(dir);
}

// Every way a row changes reaches the title search: a new row, a new title, a title kept, a
// deleted row, a row claimed by an account, a whole account removed.
TEST_F(DatabaseFixture, TitleSearchFollowsEveryChangeOfTheTable) {
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* query;
    const char* expected_ids;
  };
  const Step steps[] = {
      {"saved", [&] { save_as(std::nullopt, conversation("c-1", "Insulin refill", 10)); },
       "insulin", "c-1"},
      {"renamed", [&] { save_as(std::nullopt, conversation("c-1", "Statin refill", 11)); },
       "insulin", ""},
      {"renamed, new title found", [] {}, "statin", "c-1"},
      {"saved again, same title",
       [&] { save_as(std::nullopt, conversation("c-1", "Statin refill", 12)); }, "statin", "c-1"},
      {"a second", [&] { save_as(std::nullopt, conversation("c-2", "Statin review", 13)); },
       "statin", "c-2 c-1"},
      {"imported",
       [&] { ASSERT_TRUE(*db_->import("c-3", "Statin import", "m", "computer", {}, 1, 14)); },
       "statin", "c-3 c-2 c-1"},
      {"deleted", [&] { ASSERT_TRUE(db_->remove("c-2")); }, "statin", "c-3 c-1"},
      {"claimed: no longer unowned", [&] { ASSERT_TRUE(db_->claim_unclaimed("acct_a")); }, "statin",
       ""},
      {"seen by its account", [&] { account_ = "acct_a"; }, "statin", "c-3 c-1"},
      {"account removed", [&] { ASSERT_TRUE(db_->delete_account("acct_a")); }, "statin", ""},
  };
  for (const auto& step : steps) {
    step.change();
    auto found = db_->search(step.query, 50);
    ASSERT_TRUE(found) << step.what << ": " << found.error().display();
    EXPECT_EQ(ids(*found), step.expected_ids) << step.what;
  }
  // The index and the table agree (SQLite's own check against the table's titles).
  auto check = raw();
  EXPECT_NO_THROW(
      check.exec("INSERT INTO conversation_titles(conversation_titles, rank) "
                 "VALUES ('integrity-check', 1)"));
}

// The stored count is what a read of the history gives, kept by every save.
TEST_F(DatabaseFixture, ListedMessageCountsFollowSaves) {
  auto c = conversation("c-1", "Visit");
  save_as(std::nullopt, c);
  EXPECT_EQ((*db_->list(10, 0))[0].message_count, 2u);
  c.messages.push_back(text_message("user", "and the fax"));
  save_as(std::nullopt, c);
  EXPECT_EQ((*db_->list(10, 0))[0].message_count, 3u);
  EXPECT_EQ(raw().execAndGet("SELECT message_count FROM conversations").getInt(), 3);
}

}  // namespace
}  // namespace storage_test
