// Inside the conversations database: the SQLite connection and the helpers that run statements
// under the database lock. Included only by the database's own source files.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/database.h"

namespace storage {

namespace db_detail {

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
// A statement kept on the connection, read through SQLite's own calls: the wrapper's column
// objects cost a shared pointer's two atomic counts and two checks per value read.
using KeptStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The save's statements, prepared on the first save and kept: a run saves after every step.
struct SaveStatements {
  KeptStatement save_checked;  // the write that checks the row as it goes
  KeptStatement target;
  KeptStatement save;
};

// The history list's statements, prepared on first use and kept: the list is read at every
// scroll and keystroke of a search.
struct ListStatements {
  KeptStatement list;
  KeptStatement search_indexed;
  KeptStatement search_walk;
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
// use ends, so it holds no transaction open and points at no text of the caller's. SQLite's
// failures are thrown as the wrapper's exceptions, which `Database::locked` turns into values.
class ReusedStatement {
 public:
  ReusedStatement(KeptStatement& slot, SQLite::Database& db, const char* sql);
  ~ReusedStatement() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  ReusedStatement(const ReusedStatement&) = delete;
  ReusedStatement& operator=(const ReusedStatement&) = delete;

  sqlite3_stmt* get() const { return statement_; }

  // Texts are bound where they are, not copied: every caller's text outlives the use, and the
  // use ends with the values unbound.
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bind_null(int index);
  // Binds an account id, or NULL for no account.
  void bind_account(int index, const std::optional<std::string>& account);

  // The next row: true when there is one, false when the rows are done.
  bool step();
  // Runs a statement that returns no rows; the number of rows it changed.
  int exec();

 private:
  void check(int result) const;

  sqlite3* db_;
  sqlite3_stmt* statement_;
};

// Binds an account id, or NULL for no account, to a statement made for one use.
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
[[noreturn]] void fail_column(sqlite3_stmt* statement, int index, const char* problem);

// Each column is looked up in the statement once, and its kind and contents are read from the
// value found: going through the statement for each costs a lookup and a check of the
// connection per call, three calls per text, and a page of the history reads over 500 columns.
// The value lives until the statement steps again; the connection is used under the database
// lock only, so no other thread touches it meanwhile.
inline sqlite3_value* column_value(sqlite3_stmt* statement, int index) {
  return sqlite3_column_value(statement, index);
}

// Reads the text into `out`, in place.
inline void read_text_column(sqlite3_stmt* statement, int index, std::string& out) {
  sqlite3_value* value = column_value(statement, index);
  if (sqlite3_value_type(value) != SQLITE_TEXT) fail_column(statement, index, "is not text");
  out.assign(reinterpret_cast<const char*>(sqlite3_value_text(value)),
             static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

inline std::string text_column(sqlite3_stmt* statement, int index) {
  std::string text;
  read_text_column(statement, index, text);
  return text;
}

inline std::optional<std::string> optional_text_column(sqlite3_stmt* statement, int index) {
  if (sqlite3_value_type(column_value(statement, index)) == SQLITE_NULL) return std::nullopt;
  return text_column(statement, index);
}

// The integer held by `value`, the column `index` of `statement`.
template <class T>
T integer_of(sqlite3_stmt* statement, int index, sqlite3_value* value) {
  if (sqlite3_value_type(value) != SQLITE_INTEGER)
    fail_column(statement, index, "is not an integer");
  const std::int64_t number = sqlite3_value_int64(value);
  if constexpr (std::is_unsigned_v<T>) {
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
      fail_column(statement, index, "is out of range");
  } else {
    if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
      fail_column(statement, index, "is out of range");
  }
  return static_cast<T>(number);
}

template <class T>
T integer_column(sqlite3_stmt* statement, int index) {
  return integer_of<T>(statement, index, column_value(statement, index));
}

// Brings the file's schema up to Database::kSchemaVersion, one version at a time.
void migrate(SQLite::Database& db);

// The stored `message_count` of a history that does not read.
inline constexpr std::int64_t kUnreadableCount = -1;
// The number of messages a strict read of the text gives, or kUnreadableCount.
std::int64_t count_messages(std::string_view messages_json);
// The message count of a fetched row: the stored one, or, for a row written without it, the
// count of its stored history read now.
std::int64_t stored_message_count(SQLite::Database& db, sqlite3_stmt* row, int count_index,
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
