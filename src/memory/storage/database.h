// The conversations database: one SQLite file, "conversations.db" in the application data
// folder, with one table of conversations of every account, behind one connection and one mutex.
// The program opens it once at start and hands it to whoever reads or writes conversations.
//
// Every statement that reads or changes a conversation sees only the rows of the current
// account; with no account current, only the rows that belong to no account.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "storage/conversation.h"

namespace storage {

inline constexpr std::string_view kDatabaseFileName = "conversations.db";

// What every store operation answers when the program could not open the database.
inline constexpr std::string_view kDbNotInitializedError = "db not initialized";
// A save or import whose id is already stored for another account: rows never change hands.
inline constexpr std::string_view kOtherAccountError = "conversation belongs to another account";
// A stored history that no longer reads is never given out as empty nor saved over.
inline constexpr std::string_view kUnreadableHistoryError =
    "the stored messages of this conversation cannot be read";

// Gives the current account: the statements' account filter.
using AccountSource = std::function<std::optional<std::string>()>;

class Database {
 public:
  // The schema version this program writes, kept in the file's `PRAGMA user_version`.
  static constexpr int kSchemaVersion = 2;

  // Creates the folder, opens or creates the file, and brings the schema up to kSchemaVersion,
  // one version at a time, each step with its version number in one transaction.
  static core::Result<std::shared_ptr<Database>> open(const std::filesystem::path& file,
                                                      AccountSource current_account);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // --- whole conversations ---
  // Inserts the row, or updates the row of the same id when it belongs to the current account;
  // keeps the stored synced count.
  core::Result<void> save(const Conversation& conversation);
  // The same for `account` (none: no account) instead of the current one.
  core::Result<void> save_for(const std::optional<std::string>& account,
                              const Conversation& conversation);
  // The current account's conversation with this id, or none.
  core::Result<std::optional<Conversation>> load(std::string_view id);
  core::Result<void> claim_unclaimed(std::string_view account_id);
  core::Result<void> delete_account(std::string_view account_id);

  // --- the history ---
  core::Result<std::vector<ConversationMeta>> list(std::int64_t limit, std::int64_t offset);
  core::Result<std::vector<ConversationMeta>> search(std::string_view query, std::int64_t limit);
  core::Result<void> remove(std::string_view id);
  // True when written; false when the id is already stored, whatever its account.
  core::Result<bool> import(std::string_view id, std::string_view title, std::string_view model,
                            std::string_view mode, const std::vector<core::Json>& messages,
                            std::int64_t created_at, std::int64_t updated_at);
  core::Result<std::string> create(std::string_view title, std::string_view model,
                                   std::string_view mode);
  core::Result<void> set_synced_count(std::string_view id, std::uint32_t count);
  core::Result<void> set_voice_mode(std::string_view id, bool voice_mode);

 private:
  struct Connection;
  Database(std::unique_ptr<Connection> connection, AccountSource current_account);

  // Runs `body` with the connection under the lock; SQLite failures become "db error: ...".
  template <class T, class Body>
  core::Result<T> locked(Body&& body);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  AccountSource current_account_;
};

// The database a caller was given, or "db not initialized" when the program could not open it.
core::Result<Database*> usable(const std::shared_ptr<Database>& database);

}  // namespace storage
