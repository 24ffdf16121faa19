#include "storage/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file.h"
#include "core/log.h"
#include "storage/database_connection.h"

namespace storage {
namespace fs = std::filesystem;
using db_detail::bind_account;
using db_detail::integer_column;
using db_detail::optional_text_column;
using db_detail::text_column;

namespace {

// The write-ahead log keeps the file whole when the process dies in the middle of a save; with
// it, syncing at checkpoints only still loses no finished save when the process dies.
constexpr const char* kJournalMode = "PRAGMA journal_mode=WAL";
constexpr const char* kSynchronous = "PRAGMA synchronous=NORMAL";

// Who owns the row a save would touch, and whether its stored history still reads: the count
// stored with it says so without reading the history itself.
constexpr const char* kSaveTarget =
    "SELECT account_id IS ?2, message_count, seq FROM conversations WHERE id = ?1";
constexpr const char* kStoredMessages = "SELECT messages_json FROM conversations WHERE seq = ?1";

// Updates only a row of the same account; the synced count belongs to the front end and is
// kept (0 for a new row).
constexpr const char* kSave = R"(INSERT INTO conversations
             (id, title, created_at, updated_at, model, mode, messages_json, turn_usage_json, total_input_tokens, total_output_tokens, voice_mode, account_id, run_outcome_json, synced_count, message_count)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 0, ?14)
             ON CONFLICT(id) DO UPDATE SET title = excluded.title, created_at = excluded.created_at,
                     updated_at = excluded.updated_at, model = excluded.model, mode = excluded.mode,
                     messages_json = excluded.messages_json, turn_usage_json = excluded.turn_usage_json,
                     total_input_tokens = excluded.total_input_tokens,
                     total_output_tokens = excluded.total_output_tokens,
                     voice_mode = excluded.voice_mode, run_outcome_json = excluded.run_outcome_json,
                     message_count = excluded.message_count
                     WHERE conversations.account_id IS excluded.account_id)";

// The save as one statement: it updates a stored row only when the row is the account's and
// its stored count says its history reads (NULL: not known, -1: does not read). Any other row
// is left as it is, and the save looks at why (kSaveTarget) before writing it with kSave.
const std::string kSaveChecked = std::string(kSave) + " AND conversations.message_count >= 0";

constexpr const char* kLoad =
    R"(SELECT id, title, created_at, updated_at, model, mode, messages_json, turn_usage_json, total_input_tokens, total_output_tokens, voice_mode, run_outcome_json, synced_count
             FROM conversations WHERE id = ?1 AND account_id IS ?2)";

constexpr const char* kClaim = "UPDATE conversations SET account_id = ?1 WHERE account_id IS NULL";
constexpr const char* kDeleteAccount = "DELETE FROM conversations WHERE account_id = ?1";

std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.native()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The history is clinical: the file and the journal files beside it are the user's alone. SQLite
// gives the journal files it creates the database file's mode, so the file is made 0600 before
// SQLite first opens it; files left wider by an older program are narrowed.
void make_files_private(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::chmod((file.native() + suffix).c_str(), S_IRUSR | S_IWUSR);
  }
}

}  // namespace

Database::Database(std::unique_ptr<Connection> connection, AccountSource current_account)
    : connection_(std::move(connection)), current_account_(std::move(current_account)) {}

Database::~Database() = default;

core::Result<std::shared_ptr<Database>> Database::open(const fs::path& file,
                                                       AccountSource current_account) {
  if (auto made = core::create_private_dirs(file.parent_path()); !made) {
    return core::fail("failed to create db dir: " + made.error().display());
  }
  core::log("storage", "initializing db at {}", quoted_path(file));
  make_files_private(file);

  std::unique_ptr<Connection> connection;
  try {
    connection = std::make_unique<Connection>(SQLite::Database(
        file.string(),
        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
        5000));
    sqlite3_extended_result_codes(connection->db.getHandle(), 1);
  } catch (const SQLite::Exception& e) {
    return core::fail(std::string("failed to open db: ") + e.what());
  }
  // Without the log (a file system that cannot share memory) SQLite's rollback journal still
  // keeps every save atomic.
  if (connection->db.tryExec(kJournalMode) == SQLITE_OK) connection->db.tryExec(kSynchronous);
  try {
    db_detail::migrate(connection->db);
  } catch (const SQLite::Exception& e) {
    return core::fail(std::string("failed to create tables: ") + e.what());
  }

  return std::shared_ptr<Database>(new Database(std::move(connection), std::move(current_account)));
}

core::Result<void> Database::save(const Conversation& conversation) {
  return save_for(current_account_(), conversation);
}

core::Result<void> Database::save_for(const std::optional<std::string>& account,
                                      const Conversation& conversation) {
  // Serialising happens before the database is touched.
  const auto text = db_detail::serialize(conversation);
  auto saved = locked<void>([&](SQLite::Database&) {
    return db_detail::save_row(connection_->db, connection_->save_statements, account, conversation,
                               text);
  });
  if (saved) core::log_batched("storage", "saved conversation {}", conversation.id);
  return saved;
}

core::Result<std::optional<Conversation>> Database::load(std::string_view id) {
  return locked<std::optional<Conversation>>(
      [&](SQLite::Database& db) -> core::Result<std::optional<Conversation>> {
        const auto account = current_account_();
        db_detail::KeptStatement once;
        db_detail::ReusedStatement query(once, db, kLoad);
        query.bind(1, id);
        query.bind_account(2, account);
        if (!query.step()) return std::optional<Conversation>();
        sqlite3_stmt* statement = query.get();

        Conversation conversation;
        conversation.id = text_column(statement, 0);
        conversation.title = text_column(statement, 1);
        conversation.created_at = integer_column<std::int64_t>(statement, 2);
        conversation.updated_at = integer_column<std::int64_t>(statement, 3);
        conversation.model = text_column(statement, 4);
        conversation.mode = text_column(statement, 5);
        auto messages = api::parse_messages(text_column(statement, 6));
        if (!messages) return core::fail(std::string(kUnreadableHistoryError));
        conversation.messages = std::move(*messages);
        if (auto usage = api::parse_turn_usages(text_column(statement, 7))) {
          conversation.turn_usage = std::move(*usage);
        }
        conversation.total_input_tokens =
            integer_column<decltype(conversation.total_input_tokens)>(statement, 8);
        conversation.total_output_tokens =
            integer_column<decltype(conversation.total_output_tokens)>(statement, 9);
        conversation.voice_mode = integer_column<std::int64_t>(statement, 10) != 0;
        if (auto outcome_text = optional_text_column(statement, 11)) {
          if (auto outcome = parse_run_outcome(*outcome_text)) {
            conversation.run_outcome = std::move(*outcome);
          }
        }
        conversation.synced_count = integer_column<std::uint32_t>(statement, 12);
        return std::optional<Conversation>(std::move(conversation));
      });
}

core::Result<void> Database::claim_unclaimed(std::string_view account_id) {
  return locked<void>([&](SQLite::Database& db) -> core::Result<void> {
    SQLite::Statement statement(db, kClaim);
    statement.bind(1, std::string(account_id));
    statement.exec();
    return {};
  });
}

core::Result<void> Database::delete_account(std::string_view account_id) {
  return locked<void>([&](SQLite::Database& db) -> core::Result<void> {
    SQLite::Statement statement(db, kDeleteAccount);
    statement.bind(1, std::string(account_id));
    statement.exec();
    return {};
  });
}

namespace db_detail {

std::int64_t stored_message_count(SQLite::Database& db, sqlite3_stmt* row, int count_index,
                                  int seq_index) {
  sqlite3_value* count = column_value(row, count_index);
  if (sqlite3_value_type(count) != SQLITE_NULL)
    return integer_of<std::int64_t>(row, count_index, count);
  KeptStatement once;
  ReusedStatement messages(once, db, kStoredMessages);
  messages.bind(1, integer_column<std::int64_t>(row, seq_index));
  if (!messages.step()) return kUnreadableCount;
  return count_messages(text_column(messages.get(), 0));
}

SerializedConversation serialize(const Conversation& conversation) {
  SerializedConversation out{
      .messages = api::to_json_text(conversation.messages),
      .turn_usage = api::to_json_text(conversation.turn_usage),
      .run_outcome = std::nullopt,
  };
  if (conversation.run_outcome) {
    out.run_outcome = to_json_text(*conversation.run_outcome);
  }
  return out;
}

namespace {

// Binds the row's values to kSave or kSaveChecked and writes it; the number of rows written.
int write_row(ReusedStatement& statement, const std::optional<std::string>& account,
              const Conversation& conversation, const SerializedConversation& text) {
  statement.bind(1, conversation.id);
  statement.bind(2, conversation.title);
  statement.bind(3, conversation.created_at);
  statement.bind(4, conversation.updated_at);
  statement.bind(5, conversation.model);
  statement.bind(6, conversation.mode);
  statement.bind(7, text.messages);
  statement.bind(8, text.turn_usage);
  statement.bind(9, static_cast<std::int64_t>(conversation.total_input_tokens));
  statement.bind(10, static_cast<std::int64_t>(conversation.total_output_tokens));
  statement.bind(11, std::int64_t{conversation.voice_mode ? 1 : 0});
  statement.bind_account(12, account);
  if (text.run_outcome) {
    statement.bind(13, *text.run_outcome);
  } else {
    statement.bind_null(13);
  }
  statement.bind(14, static_cast<std::int64_t>(conversation.messages.size()));
  return statement.exec();
}

}  // namespace

core::Result<void> save_row(SQLite::Database& db, SaveStatements& kept,
                            const std::optional<std::string>& account,
                            const Conversation& conversation, const SerializedConversation& text) {
  // Nearly every save is a new row or the account's own readable one: one statement writes it.
  {
    ReusedStatement checked(kept.save_checked, db, kSaveChecked.c_str());
    if (write_row(checked, account, conversation, text) == 1) return {};
  }
  {
    ReusedStatement target(kept.target, db, kSaveTarget);
    target.bind(1, conversation.id);
    target.bind_account(2, account);
    if (target.step()) {
      if (integer_column<std::int64_t>(target.get(), 0) == 0) {
        return core::fail(std::string(kOtherAccountError));
      }
      if (stored_message_count(db, target.get(), 1, 2) == kUnreadableCount) {
        return core::fail(std::string(kUnreadableHistoryError));
      }
    }
  }
  // A row the checked write left alone whose history is counted only now and reads.
  ReusedStatement reused(kept.save, db, kSave);
  if (write_row(reused, account, conversation, text) != 1)
    return core::fail(std::string(kOtherAccountError));
  return {};
}

}  // namespace db_detail

core::Result<Database*> usable(const std::shared_ptr<Database>& database) {
  if (!database) return core::fail(std::string(kDbNotInitializedError));
  return database.get();
}

}  // namespace storage
