// The kept statements' binding, stepping and strict column errors, over SQLite's own calls.
#include <string>

#include "storage/database_connection.h"

namespace storage::db_detail {

// Prepares the SQL only when the slot is empty; afterwards the kept handle is reused and `sql` is
// not looked at. A slot must therefore stay paired with one SQL text and one connection.
ReusedStatement::ReusedStatement(KeptStatement& slot, SQLite::Database& db, const char* sql)
    : db_(db.getHandle()) {
  if (!slot) {
    sqlite3_stmt* prepared = nullptr;
    const int result =
        sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    // Stored before the check: a failed prepare yields a null handle, so the slot stays empty and
    // the next use prepares again.
    slot.reset(prepared);
    check(result);
  }
  statement_ = slot.get();
}

void ReusedStatement::check(int result) const {
  if (result != SQLITE_OK) throw SQLite::Exception(db_, result);
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the text must outlive the
// stepping or be rebound first.
void ReusedStatement::bind(int index, std::string_view text) {
  // An empty view may point nowhere, which SQLite would bind as NULL.
  check(sqlite3_bind_text64(statement_, index, text.empty() ? "" : text.data(), text.size(),
                            SQLITE_STATIC, SQLITE_UTF8));
}

void ReusedStatement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(statement_, index, value));
}

void ReusedStatement::bind_null(int index) {
  check(sqlite3_bind_null(statement_, index));
}

void ReusedStatement::bind_account(int index, const std::optional<std::string>& account) {
  if (account) {
    bind(index, *account);
  } else {
    bind_null(index);
  }
}

bool ReusedStatement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Throws for every other code, such as SQLITE_BUSY.
  check(result);
  return false;
}

int ReusedStatement::exec() {
  if (step()) throw SQLite::Exception("a statement that changes rows returned one");
  // Counts the connection's latest completed change, so it is read straight after the step.
  return sqlite3_changes(db_);
}

void fail_column(sqlite3_stmt* statement, int index, const char* problem) {
  const char* name = sqlite3_column_name(statement, index);
  throw SQLite::Exception(std::string("column `") + (name ? name : "?") + "` " + problem);
}

}  // namespace storage::db_detail
