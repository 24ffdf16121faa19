#include "storage/database.h"

#include <algorithm>

#include "core/codec.h"
#include "core/log.h"
#include "storage/database_connection.h"

namespace storage {
using db_detail::bind_account;
using db_detail::integer_column;
using db_detail::read_text_column;

namespace {

// The listing walks the account's entries of the (account, update time) index and reads each
// returned row's first page; the stored count stands in for reading the history. Rows of equal
// update time come in the order they were first stored.
constexpr const char* kList =
    R"(SELECT id, title, created_at, updated_at, model, mode, message_count, total_input_tokens, total_output_tokens, synced_count, seq
             FROM conversations WHERE account_id IS ?3 ORDER BY updated_at DESC, seq LIMIT ?1 OFFSET ?2)";

// The query is a LIKE pattern on purpose: "%" and "_" in it act as wildcards. The condition on
// `title` decides what matches; the trigram index, which folds case more widely than LIKE,
// only narrows the rows it is tried on. It needs three characters in a row that are not
// wildcards; shorter patterns walk the account's rows newest first instead.
constexpr const char* kSearchIndexed =
    R"(SELECT c.id, c.title, c.created_at, c.updated_at, c.model, c.mode, c.message_count, c.total_input_tokens, c.total_output_tokens, c.synced_count, c.seq
             FROM conversation_titles t CROSS JOIN conversations c ON c.seq = t.rowid
             WHERE t.title LIKE ?1 AND c.title LIKE ?1 AND c.account_id IS ?3 ORDER BY c.updated_at DESC, c.seq LIMIT ?2)";
constexpr const char* kSearchWalk =
    R"(SELECT id, title, created_at, updated_at, model, mode, message_count, total_input_tokens, total_output_tokens, synced_count, seq
             FROM conversations WHERE title LIKE ?1 AND account_id IS ?3 ORDER BY updated_at DESC, seq LIMIT ?2)";

// True when the pattern holds three characters in a row, none of them a wildcard.
bool has_trigram(std::string_view pattern) {
  int run = 0;
  for (unsigned char c : pattern) {
    if (c == '%' || c == '_') {
      run = 0;
    } else if ((c & 0xC0) != 0x80 && ++run == 3) {  // counts characters, not UTF-8 bytes
      return true;
    }
  }
  return false;
}

constexpr const char* kDelete = "DELETE FROM conversations WHERE id = ?1 AND account_id IS ?2";
constexpr const char* kSyncedCount =
    "UPDATE conversations SET synced_count = ?1 WHERE id = ?2 AND account_id IS ?3";
constexpr const char* kVoiceMode =
    "UPDATE conversations SET voice_mode = ?1 WHERE id = ?2 AND account_id IS ?3";
// Ids are unique over every account, so an import looks at all of them.
constexpr const char* kIdTaken = "SELECT 1 FROM conversations WHERE id = ?1";

// Maps the rows of a list or search statement. A history that does not read counts 0.
std::vector<ConversationMeta> read_meta_rows(SQLite::Database& db,
                                             db_detail::ReusedStatement& statement,
                                             std::int64_t limit) {
  // A page is small; a caller asking for every row grows the vector as it goes.
  constexpr std::int64_t kReservedRows = 256;
  std::vector<ConversationMeta> rows;
  rows.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, kReservedRows)));
  sqlite3_stmt* row = statement.get();
  while (statement.step()) {
    ConversationMeta& meta = rows.emplace_back();
    // The texts are copied once, straight into the record.
    read_text_column(row, 0, meta.id);
    read_text_column(row, 1, meta.title);
    meta.created_at = integer_column<std::int64_t>(row, 2);
    meta.updated_at = integer_column<std::int64_t>(row, 3);
    read_text_column(row, 4, meta.model);
    read_text_column(row, 5, meta.mode);
    const std::int64_t count = db_detail::stored_message_count(db, row, 6, 10);
    meta.message_count = count < 0 ? 0 : static_cast<std::uint32_t>(count);
    meta.total_input_tokens = integer_column<decltype(meta.total_input_tokens)>(row, 7);
    meta.total_output_tokens = integer_column<decltype(meta.total_output_tokens)>(row, 8);
    meta.synced_count = integer_column<std::uint32_t>(row, 9);
  }
  return rows;
}

// Imported messages keep what reads: a message needs a string role and a content array; blocks
// that do not read are dropped, and so is a message left without blocks.
std::vector<api::Message> importable_messages(const std::vector<core::Json>& values) {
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
        const auto account = current_account_();
        db_detail::ReusedStatement statement(connection_->list_statements.list, db, kList);
        statement.bind(1, limit);
        statement.bind(2, offset);
        statement.bind_account(3, account);
        return read_meta_rows(db, statement, limit);
      });
}

core::Result<std::vector<ConversationMeta>> Database::search(std::string_view query,
                                                             std::int64_t limit) {
  const std::string pattern = "%" + std::string(query) + "%";
  return locked<std::vector<ConversationMeta>>(
      [&](SQLite::Database& db) -> core::Result<std::vector<ConversationMeta>> {
        auto& kept = connection_->list_statements;
        const bool indexed = has_trigram(pattern);
        const auto account = current_account_();
        db_detail::ReusedStatement statement(indexed ? kept.search_indexed : kept.search_walk, db,
                                             indexed ? kSearchIndexed : kSearchWalk);
        statement.bind(1, pattern);
        statement.bind(2, limit);
        statement.bind_account(3, account);
        return read_meta_rows(db, statement, limit);
      });
}

core::Result<void> Database::remove(std::string_view id) {
  auto removed = locked<void>([&](SQLite::Database& db) -> core::Result<void> {
    SQLite::Statement statement(db, kDelete);
    statement.bind(1, std::string(id));
    bind_account(statement, 2, current_account_());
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
  conversation.created_at = created_at;
  conversation.updated_at = updated_at;
  conversation.messages = importable_messages(messages);
  const auto text = db_detail::serialize(conversation);

  // The existence test and the write happen under one hold of the lock, so no other save can
  // slip in between.
  auto written = locked<bool>([&](SQLite::Database& db) -> core::Result<bool> {
    {
      SQLite::Statement taken(db, kIdTaken);
      taken.bind(1, conversation.id);
      if (taken.executeStep()) return false;
    }
    auto saved = db_detail::save_row(db, connection_->save_statements, current_account_(),
                                     conversation, text);
    if (!saved) return std::unexpected(saved.error());
    return true;
  });
  if (written && *written) core::log_batched("storage", "saved conversation {}", conversation.id);
  return written;
}

core::Result<std::string> Database::create(std::string_view title, std::string_view model,
                                           std::string_view mode) {
  std::string id = core::uuid_v4();
  auto saved =
      save(Conversation::create(id, std::string(title), std::string(model), std::string(mode)));
  if (!saved) return std::unexpected(saved.error());
  core::log("storage", "created conversation {}", id);
  return id;
}

core::Result<void> Database::set_synced_count(std::string_view id, std::uint32_t count) {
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
