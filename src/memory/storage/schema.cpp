// The table's versions, PRAGMA user_version, and the steps from each to the next.
#include <cstdint>
#include <string>

#include "core/log.h"
#include "storage/database_connection.h"

namespace storage::db_detail {
namespace {

// Version 1: the table and its listing index. Files written before the schema had a version
// may lack the later columns; they gain them here with every row kept.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS conversations (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    model TEXT NOT NULL,
    mode TEXT NOT NULL,
    messages_json TEXT NOT NULL,
    turn_usage_json TEXT NOT NULL,
    total_input_tokens INTEGER NOT NULL DEFAULT 0,
    total_output_tokens INTEGER NOT NULL DEFAULT 0,
    voice_mode INTEGER NOT NULL DEFAULT 0,
    account_id TEXT,
    run_outcome_json TEXT,
    synced_count INTEGER NOT NULL DEFAULT 0
))";
constexpr const char* kCreateUpdatedIndex =
    "CREATE INDEX IF NOT EXISTS idx_conversations_updated ON conversations(updated_at DESC)";

struct AddedColumn {
  const char* name;
  const char* definition;
};
constexpr AddedColumn kColumnsAddedBeforeVersions[] = {
    {"voice_mode", "voice_mode INTEGER NOT NULL DEFAULT 0"},
    {"account_id", "account_id TEXT"},
    {"run_outcome_json", "run_outcome_json TEXT"},
    {"synced_count", "synced_count INTEGER NOT NULL DEFAULT 0"},
};

bool has_column(SQLite::Database& db, const char* name) {
  SQLite::Statement query(db, "SELECT 1 FROM pragma_table_info('conversations') WHERE name = ?1");
  query.bind(1, name);
  return query.executeStep();
}

void to_version_1(SQLite::Database& db) {
  db.exec(kCreateTable);
  for (const auto& column : kColumnsAddedBeforeVersions) {
    if (!has_column(db, column.name)) {
      db.exec(std::string("ALTER TABLE conversations ADD COLUMN ") + column.definition);
    }
  }
  db.exec(kCreateUpdatedIndex);
}

// Version 2: the history list is read from small columns and indexes alone.
// - The row is rebuilt with the large JSON texts last, so the columns of the list and of the
//   account filter sit in the row's first page and never make SQLite walk a 16 KB history.
// - `message_count` is stored at every save (kUnreadableCount for a history that does not
//   read; NULL when a row was written by a program that does not keep it, counted when read).
// - `seq` is an explicit integer key: the title index refers to rows by it, and it survives a
//   VACUUM, which may renumber implicit row ids. Old rows keep their row ids as `seq`, so rows
//   of equal update time keep their order.
// - The account and update time are indexed together, and titles have a trigram full-text
//   index that serves LIKE patterns.
constexpr const char* kCreateTableV2 = R"(CREATE TABLE conversations_v2 (
    seq INTEGER PRIMARY KEY,
    id TEXT UNIQUE,
    title TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    model TEXT NOT NULL,
    mode TEXT NOT NULL,
    total_input_tokens INTEGER NOT NULL DEFAULT 0,
    total_output_tokens INTEGER NOT NULL DEFAULT 0,
    voice_mode INTEGER NOT NULL DEFAULT 0,
    account_id TEXT,
    synced_count INTEGER NOT NULL DEFAULT 0,
    message_count INTEGER,
    run_outcome_json TEXT,
    turn_usage_json TEXT NOT NULL,
    messages_json TEXT NOT NULL
))";
constexpr const char* kCopyRows = R"(INSERT INTO conversations_v2
    (seq, id, title, created_at, updated_at, model, mode, total_input_tokens, total_output_tokens,
     voice_mode, account_id, synced_count, message_count, run_outcome_json, turn_usage_json,
     messages_json)
    SELECT rowid, id, title, created_at, updated_at, model, mode, total_input_tokens,
           total_output_tokens, voice_mode, account_id, synced_count,
           stored_message_count(messages_json), run_outcome_json, turn_usage_json, messages_json
    FROM conversations ORDER BY rowid)";
constexpr const char* kVersion2Objects[] = {
    "CREATE INDEX idx_conversations_account_updated ON conversations(account_id, updated_at DESC)",
    "CREATE VIRTUAL TABLE conversation_titles USING fts5(title, content='conversations', "
    "content_rowid='seq', tokenize='trigram')",
    // The index follows the table; its own content is the table's title.
    R"(CREATE TRIGGER conversation_titles_insert AFTER INSERT ON conversations BEGIN
         INSERT INTO conversation_titles(rowid, title) VALUES (new.seq, new.title);
       END)",
    R"(CREATE TRIGGER conversation_titles_delete AFTER DELETE ON conversations BEGIN
         INSERT INTO conversation_titles(conversation_titles, rowid, title)
           VALUES ('delete', old.seq, old.title);
       END)",
    R"(CREATE TRIGGER conversation_titles_update AFTER UPDATE OF title ON conversations
       WHEN old.title IS NOT new.title BEGIN
         INSERT INTO conversation_titles(conversation_titles, rowid, title)
           VALUES ('delete', old.seq, old.title);
         INSERT INTO conversation_titles(rowid, title) VALUES (new.seq, new.title);
       END)",
    "INSERT INTO conversation_titles(conversation_titles) VALUES ('rebuild')",
};

// stored_message_count(messages_json): the count a save would store for this text.
void stored_message_count_function(sqlite3_context* context, int, sqlite3_value** values) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const int size = sqlite3_value_bytes(values[0]);
  sqlite3_result_int64(context, count_messages(std::string_view(text ? text : "", size)));
}

void to_version_2(SQLite::Database& db) {
  const int made = sqlite3_create_function_v2(
      db.getHandle(), "stored_message_count", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      &stored_message_count_function, nullptr, nullptr, nullptr);
  if (made != SQLITE_OK) throw SQLite::Exception(db.getHandle(), made);
  // A file stamped back to an older version may hold the later objects already.
  for (const char* old :
       {"DROP TABLE IF EXISTS conversation_titles", "DROP TABLE IF EXISTS conversations_v2",
        "DROP INDEX IF EXISTS idx_conversations_updated",
        "DROP INDEX IF EXISTS idx_conversations_account_updated"}) {
    db.exec(old);
  }
  db.exec(kCreateTableV2);
  db.exec(kCopyRows);
  db.exec("DROP TABLE conversations");
  db.exec("ALTER TABLE conversations_v2 RENAME TO conversations");
  for (const char* statement : kVersion2Objects)
    db.exec(statement);
}

// kMigrations[n] brings a file at version n to version n + 1.
using Migration = void (*)(SQLite::Database&);
constexpr Migration kMigrations[] = {&to_version_1, &to_version_2};
static_assert(std::size(kMigrations) == Database::kSchemaVersion);

int schema_version(SQLite::Database& db) {
  return db.execAndGet("PRAGMA user_version").getInt();
}

}  // namespace

std::int64_t count_messages(std::string_view messages_json) {
  auto messages = api::parse_messages(messages_json);
  return messages ? static_cast<std::int64_t>(messages->size()) : kUnreadableCount;
}

// Each step commits with its version, so a program stopped between steps resumes where it was;
// the write lock taken first keeps two programs from running the same step twice. A file from
// a newer program is left as it is.
void migrate(SQLite::Database& db) {
  for (;;) {
    SQLite::Transaction step(db, SQLite::TransactionBehavior::IMMEDIATE);
    const int version = schema_version(db);
    if (version >= Database::kSchemaVersion) return;
    kMigrations[version](db);
    db.exec("PRAGMA user_version = " + std::to_string(version + 1));
    step.commit();
    core::log("storage", "db schema now at version {}", version + 1);
  }
}

}  // namespace storage::db_detail
