// Inside the conversations database: the SQLite connection and the helpers that run statements
// under the database lock. Included only by the database's own source files.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"

namespace storage {

namespace db_detail {

// The save's statements, prepared on the first save and kept: a run saves after every step.
struct SaveStatements {
  std::optional<SQLite::Statement> save_checked;  // the write that checks the row as it goes
  std::optional<SQLite::Statement> target;
  std::optional<SQLite::Statement> save;
};

// The history list's statements, prepared on first use and kept: the list is read at every
// scroll and keystroke of a search.
struct ListStatements {
  std::optional<SQLite::Statement> list;
  std::optional<SQLite::Statement> search_indexed;
  std::optional<SQLite::Statement> search_walk;
};

}  // namespace db_detail

struct Database::Connection {
  explicit Connection(SQLite::Database db) : db(std::move(db)) {}
  SQLite::Database db;
  // Declared after `db`, so they are finalised before it closes.
  db_detail::SaveStatements save_statements;
  db_detail::ListStatements list_statements;
};

template <class T, class Body>
core::Result<T> Database::locked(Body&& body) {
  std::lock_guard lock(mutex_);
  try {
    return body(connection_->db);
  } catch (const SQLite::Exception& e) {
    return core::fail(std::string("db error: ") + e.what());
  }
}

namespace db_detail {

// A kept statement for one use: made on first use, and reset with its values unbound when the
// use ends, so it holds no transaction open and points at no text of the caller's.
class ReusedStatement {
 public:
  ReusedStatement(std::optional<SQLite::Statement>& slot, SQLite::Database& db, const char* sql)
      : statement_(slot ? *slot : slot.emplace(db, sql)) {}
  ~ReusedStatement() {
    statement_.tryReset();
    try {
      statement_.clearBindings();
    } catch (const SQLite::Exception&) {
      // Unbinding does not fail; should it, the next use binds every value anew.
    }
  }
  ReusedStatement(const ReusedStatement&) = delete;
  ReusedStatement& operator=(const ReusedStatement&) = delete;

  SQLite::Statement* operator->() { return &statement_; }
  SQLite::Statement& operator*() { return statement_; }

 private:
  SQLite::Statement& statement_;
};

// Binds an account id, or NULL for no account.
inline void bind_account(SQLite::Statement& statement, int index,
                         const std::optional<std::string>& account) {
  if (account) {
    statement.bind(index, *account);
  } else {
    statement.bind(index);
  }
}

// A column read strictly: the stored kind must match and integers must fit their type; anything
// else fails the whole read as a database error.
inline std::string text_column(SQLite::Statement& statement, int index) {
  auto column = statement.getColumn(index);
  if (column.getType() != SQLITE_TEXT) {
    throw SQLite::Exception(std::string("column `") + column.getName() + "` is not text");
  }
  return column.getString();
}

inline std::optional<std::string> optional_text_column(SQLite::Statement& statement, int index) {
  if (statement.getColumn(index).isNull()) return std::nullopt;
  return text_column(statement, index);
}

template <class T>
T integer_column(SQLite::Statement& statement, int index) {
  auto column = statement.getColumn(index);
  if (column.getType() != SQLITE_INTEGER) {
    throw SQLite::Exception(std::string("column `") + column.getName() + "` is not an integer");
  }
  std::int64_t value = column.getInt64();
  if constexpr (std::is_unsigned_v<T>) {
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
      throw SQLite::Exception(std::string("column `") + column.getName() + "` is out of range");
    }
  } else {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      throw SQLite::Exception(std::string("column `") + column.getName() + "` is out of range");
    }
  }
  return static_cast<T>(value);
}

// Brings the file's schema up to Database::kSchemaVersion, one version at a time.
void migrate(SQLite::Database& db);

// The stored `message_count` of a history that does not read.
inline constexpr std::int64_t kUnreadableCount = -1;
// The number of messages a strict read of the text gives, or kUnreadableCount.
std::int64_t count_messages(std::string_view messages_json);
// The message count of a fetched row: the stored one, or, for a row written without it, the
// count of its stored history read now.
std::int64_t stored_message_count(SQLite::Database& db, SQLite::Statement& row, int count_index,
                                  int seq_index);

// The JSON texts of a conversation's stored columns.
struct SerializedConversation {
  std::string messages;
  std::string turn_usage;
  std::optional<std::string> run_outcome;
};
SerializedConversation serialize(const Conversation& conversation);

// Writes the row under the held lock: a new id is inserted; a stored id is updated only when
// it belongs to `account` and its stored history still reads.
core::Result<void> save_row(SQLite::Database& db, SaveStatements& kept,
                            const std::optional<std::string>& account,
                            const Conversation& conversation, const SerializedConversation& text);

}  // namespace db_detail
}  // namespace storage
