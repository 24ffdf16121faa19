/*
 * Lists, searches, deletes, imports and creates stored conversations, and updates single columns
 * of them. The statements run in callbacks passed to `locked`, which supplies the database, and
 * the current account is asked for inside those callbacks. Apart from the test for a taken id,
 * each statement is limited to that account. create leaves the writing to save, while import does
 * its own check and write in one callback. Log lines follow only after success.
 */
#include "storage/database.h"

#include "core/codec.h"
#include "core/log.h"
#include "storage/database_connection.h"

namespace storage {
using db_detail::bind_account;
using db_detail::integer_column;
using db_detail::text_column;

namespace {

// IS and not = compares the account, because = is never true for NULL and would hide rows without
// an account. The column order is a contract with read_meta_rows, which reads by index, so change
// this list, kSearch and the reader together.
constexpr const char* kList =
    R"(SELECT id, title, created_at, updated_at, model, mode, messages_json, total_input_tokens, total_output_tokens, synced_count
             FROM conversations WHERE account_id IS ?3 ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2)";

// The query is a LIKE pattern on purpose: "%" and "_" in it act as wildcards.
constexpr const char* kSearch =
    R"(SELECT id, title, created_at, updated_at, model, mode, messages_json, total_input_tokens, total_output_tokens, synced_count
             FROM conversations WHERE title LIKE ?1 AND account_id IS ?3 ORDER BY updated_at DESC LIMIT ?2)";

// An id that belongs to another account matches no row, so the conversation stays.
constexpr const char* kDelete = "DELETE FROM conversations WHERE id = ?1 AND account_id IS ?2";
constexpr const char* kSyncedCount =
    "UPDATE conversations SET synced_count = ?1 WHERE id = ?2 AND account_id IS ?3";
constexpr const char* kVoiceMode =
    "UPDATE conversations SET voice_mode = ?1 WHERE id = ?2 AND account_id IS ?3";
// Ids are unique over every account, so an import looks at all of them.
constexpr const char* kIdTaken = "SELECT 1 FROM conversations WHERE id = ?1";

// Maps the rows of a list or search statement.
std::vector<ConversationMeta> read_meta_rows(SQLite::Statement& statement) {
  std::vector<ConversationMeta> rows;
  while (statement.executeStep()) {
    ConversationMeta meta;
    meta.id = text_column(statement, 0);
    meta.title = text_column(statement, 1);
    meta.created_at = integer_column<std::int64_t>(statement, 2);
    meta.updated_at = integer_column<std::int64_t>(statement, 3);
    meta.model = text_column(statement, 4);
    meta.mode = text_column(statement, 5);
    // Each row's whole message text is parsed just to count the messages, so the cost of a list
    // grows with the length of its conversations. Text that does not parse counts as 0 messages
    // and does not fail the list.
    auto messages = api::parse_messages(text_column(statement, 6));
    meta.message_count = messages ? static_cast<std::uint32_t>(messages->size()) : 0;
    meta.total_input_tokens = integer_column<decltype(meta.total_input_tokens)>(statement, 7);
    meta.total_output_tokens = integer_column<decltype(meta.total_output_tokens)>(statement, 8);
    meta.synced_count = integer_column<std::uint32_t>(statement, 9);
    rows.push_back(std::move(meta));
  }
  return rows;
}

// Imported messages keep what reads: a message needs a string role and a content array; blocks
// that do not read are dropped, and so is a message left without blocks.
std::vector<api::Message> importable_messages(const std::vector<core::Json>& values) {
  // Given one message with the number 5 as its role, one with an empty content array and one with
  // a single readable block, only the last is kept. Dropped messages are not reported to the
  // caller.
  std::vector<api::Message> messages;
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto role = value.find("role");
    auto content = value.find("content");
    if (role == value.end() || !role->is_string()) continue;
    if (content == value.end() || !content->is_array()) continue;
    api::Message message{.role = role->get<std::string>(), .content = {}};
    for (const auto& element : *content) {
      if (auto block = api::read_block_lenient(element))
        message.content.push_back(std::move(*block));
    }
    if (!message.content.empty()) messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace

core::Result<std::vector<ConversationMeta>> Database::list(std::int64_t limit,
                                                           std::int64_t offset) {
  return locked<std::vector<ConversationMeta>>(
      [&](SQLite::Database& db) -> core::Result<std::vector<ConversationMeta>> {
        SQLite::Statement statement(db, kList);
        // The bind numbers follow ?1, ?2 and ?3, not the order in which they appear in the SQL. A
        // limit of 20 with an offset of 40 gives the 41st to 60th most recently updated
        // conversations; SQLite takes a negative limit as no limit.
        statement.bind(1, limit);
        statement.bind(2, offset);
        bind_account(statement, 3, current_account_());
        return read_meta_rows(statement);
      });
}

core::Result<std::vector<ConversationMeta>> Database::search(std::string_view query,
                                                             std::int64_t limit) {
  // The title may contain the query anywhere: "lab" becomes "%lab%". The pattern is bound as a
  // parameter, so quotes in the query cannot break the statement.
  const std::string pattern = "%" + std::string(query) + "%";
  return locked<std::vector<ConversationMeta>>(
      [&](SQLite::Database& db) -> core::Result<std::vector<ConversationMeta>> {
        SQLite::Statement statement(db, kSearch);
        statement.bind(1, pattern);
        statement.bind(2, limit);
        bind_account(statement, 3, current_account_());
        return read_meta_rows(statement);
      });
}

core::Result<void> Database::remove(std::string_view id) {
  auto removed = locked<void>([&](SQLite::Database& db) -> core::Result<void> {
    SQLite::Statement statement(db, kDelete);
    statement.bind(1, std::string(id));
    bind_account(statement, 2, current_account_());
    // Deleting an id that matches no row is no error, so success means that the statement ran, not
    // that a row was removed.
    statement.exec();
    return {};
  });
  if (removed) core::log("storage", "deleted conversation {}", id);
  return removed;
}

core::Result<bool> Database::import(std::string_view id, std::string_view title,
                                    std::string_view model, std::string_view mode,
                                    const std::vector<core::Json>& messages,
                                    std::int64_t created_at, std::int64_t updated_at) {
  Conversation conversation = Conversation::create(std::string(id), std::string(title),
                                                   std::string(model), std::string(mode));
  // The caller's times are set after create, so an imported conversation keeps its own dates and
  // takes its place in the list by its given updated_at.
  conversation.created_at = created_at;
  conversation.updated_at = updated_at;
  conversation.messages = importable_messages(messages);
  // Serializing before the lock is taken keeps a long conversation from holding up other database
  // work.
  const auto text = db_detail::serialize(conversation);

  // The existence test and the write happen under one hold of the lock, so no other save can
  // slip in between.
  auto written = locked<bool>([&](SQLite::Database& db) -> core::Result<bool> {
    {
      // The inner block ends the SELECT statement before save_row writes through the same
      // connection.
      SQLite::Statement taken(db, kIdTaken);
      taken.bind(1, conversation.id);
      // A taken id is an ordinary answer and not an error: false tells the caller that nothing was
      // written and the stored conversation was left as it was.
      if (taken.executeStep()) return false;
    }
    auto saved = db_detail::save_row(db, current_account_(), conversation, text);
    if (!saved) return std::unexpected(saved.error());
    return true;
  });
  // `written` also holds a value when the id was taken, so the bool inside must be tested as well
  // before a save is logged.
  if (written && *written) core::log("storage", "saved conversation {}", conversation.id);
  return written;
}

core::Result<std::string> Database::create(std::string_view title, std::string_view model,
                                           std::string_view mode) {
  std::string id = core::uuid_v4();
  auto saved =
      save(Conversation::create(id, std::string(title), std::string(model), std::string(mode)));
  // The new id is handed out only after the save succeeded, so a caller does not receive the id of
  // a conversation that failed to store.
  if (!saved) return std::unexpected(saved.error());
  core::log("storage", "created conversation {}", id);
  return id;
}

core::Result<void> Database::set_synced_count(std::string_view id, std::uint32_t count) {
  // The statement leaves updated_at alone, so recording a sync does not move the conversation up
  // the list. An unknown id changes no row and still succeeds.
  return locked<void>([&](SQLite::Database& db) -> core::Result<void> {
    SQLite::Statement statement(db, kSyncedCount);
    statement.bind(1, count);
    statement.bind(2, std::string(id));
    bind_account(statement, 3, current_account_());
    statement.exec();
    return {};
  });
}

core::Result<void> Database::set_voice_mode(std::string_view id, bool voice_mode) {
  auto updated = locked<void>([&](SQLite::Database& db) -> core::Result<void> {
    SQLite::Statement statement(db, kVoiceMode);
    // SQLite has no boolean type of its own, so the flag is stored as 1 or 0.
    statement.bind(1, voice_mode ? 1 : 0);
    statement.bind(2, std::string(id));
    bind_account(statement, 3, current_account_());
    statement.exec();
    return {};
  });
  if (updated) {
    core::log("storage", "set voice_mode={} for conversation {}", voice_mode ? "true" : "false",
              id);
  }
  return updated;
}

}  // namespace storage
