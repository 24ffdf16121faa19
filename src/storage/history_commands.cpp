/*
 * Answers the front end's conversation commands by translating between JSON and the storage calls.
 * Each handler reads its arguments first and returns at the first bad one, so storage is reached
 * only when all have been read. Storage failures come back as display text, and success becomes
 * JSON, with null where there is nothing to report. Registration ties each handler to a command
 * name that the handler repeats for its argument errors, so the two must stay equal.
 */
#include "storage/history_commands.h"

#include <limits>

#include "storage/database.h"
#include "storage/history.h"
#include "storage/history_args.h"

namespace storage {
namespace {

using app::CommandReply;

CommandReply failed(const core::Error& error) {
  return std::unexpected(error.display());
}

// Page sizes and offsets: non-negative, and no larger than SQLite's integers.
std::expected<std::int64_t, std::string> count_arg(const CommandArgs& args, std::string_view name) {
  auto value = args.integer<std::uint64_t>(name, "u64");
  if (!value) return std::unexpected(value.error());
  // Values above 9223372036854775807 are lowered to it; a bare cast would turn
  // 18446744073709551615 into -1. The template argument is spelled out because the two operands
  // have different types.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*value, std::numeric_limits<std::int64_t>::max()));
}

core::OrderedJson meta_list(const std::vector<ConversationMeta>& rows) {
  // Starting from an explicit array lets an empty result go out as [] and not as null.
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& row : rows)
    out.push_back(to_ordered_json(row));
  return out;
}

CommandReply list_command(const core::Json& json) {
  CommandArgs args("list_conversations", json);
  auto limit = count_arg(args, "limit");
  if (!limit) return std::unexpected(limit.error());
  auto offset = count_arg(args, "offset");
  if (!offset) return std::unexpected(offset.error());
  auto rows = list_conversations(*limit, *offset);
  if (!rows) return failed(rows.error());
  return meta_list(*rows);
}

CommandReply search_command(const core::Json& json) {
  CommandArgs args("search_conversations", json);
  auto query = args.string("query");
  if (!query) return std::unexpected(query.error());
  auto limit = count_arg(args, "limit");
  if (!limit) return std::unexpected(limit.error());
  auto rows = search_conversations(*query, *limit);
  if (!rows) return failed(rows.error());
  return meta_list(*rows);
}

CommandReply load_command(const core::Json& json) {
  CommandArgs args("load_conversation", json);
  auto id = args.string("id");
  if (!id) return std::unexpected(id.error());
  auto loaded = load_conversation(*id);
  if (!loaded) return failed(loaded.error());
  // A failed read was handled above; an empty optional means that no conversation was loaded,
  // which is answered with null and not with an error.
  if (!*loaded) return core::OrderedJson(nullptr);
  return to_ordered_json(**loaded);
}

CommandReply save_command(const core::Json& json) {
  CommandArgs args("save_conversation", json);
  auto conv = args.object("conv");
  if (!conv) return std::unexpected(conv.error());
  auto conversation = read_conversation(**conv);
  // An object that cannot be read as a conversation is reported as a bad argument, under the name
  // `conv`; a failure of the save itself goes out as the storage text alone.
  if (!conversation) return std::unexpected(args.invalid("conv", conversation.error().display()));
  auto saved = save_conversation(*conversation);
  if (!saved) return failed(saved.error());
  return core::OrderedJson(nullptr);
}

CommandReply create_command(const core::Json& json) {
  CommandArgs args("create_conversation", json);
  auto title = args.string("title");
  if (!title) return std::unexpected(title.error());
  auto model = args.string("model");
  if (!model) return std::unexpected(model.error());
  auto mode = args.string("mode");
  if (!mode) return std::unexpected(mode.error());
  auto id = create_conversation(*title, *model, *mode);
  if (!id) return failed(id.error());
  return core::OrderedJson(*id);
}

CommandReply import_command(const core::Json& json) {
  CommandArgs args("import_conversation", json);
  auto id = args.string("id");
  if (!id) return std::unexpected(id.error());
  auto title = args.string("title");
  if (!title) return std::unexpected(title.error());
  auto model = args.string("model");
  if (!model) return std::unexpected(model.error());
  auto mode = args.string("mode");
  if (!mode) return std::unexpected(mode.error());
  auto messages = args.array("messages");
  if (!messages) return std::unexpected(messages.error());
  // Times are signed and go through unchanged, without the lowering that count_arg applies to page
  // sizes.
  auto created_at = args.integer<std::int64_t>("createdAt", "i64");
  if (!created_at) return std::unexpected(created_at.error());
  auto updated_at = args.integer<std::int64_t>("updatedAt", "i64");
  if (!updated_at) return std::unexpected(updated_at.error());
  // `messages` points into `json`, so the elements are copied into the vector that
  // import_conversation takes. Only the outer array was checked; the elements go on as they are.
  std::vector<core::Json> values((*messages)->begin(), (*messages)->end());
  auto written = import_conversation(*id, *title, *model, *mode, values, *created_at, *updated_at);
  if (!written) return failed(written.error());
  // The answer is the boolean import_conversation returned, so false is a successful reply and not
  // an error.
  return core::OrderedJson(*written);
}

CommandReply delete_command(const core::Json& json) {
  CommandArgs args("delete_conversation", json);
  auto id = args.string("id");
  if (!id) return std::unexpected(id.error());
  auto deleted = delete_conversation(*id);
  if (!deleted) return failed(deleted.error());
  return core::OrderedJson(nullptr);
}

CommandReply synced_count_command(const core::Json& json) {
  CommandArgs args("set_conversation_synced_count", json);
  auto id = args.string("conversationId");
  if (!id) return std::unexpected(id.error());
  // Read at the width set_conversation_synced_count takes, so nothing is narrowed on the way.
  auto count = args.integer<std::uint32_t>("count", "u32");
  if (!count) return std::unexpected(count.error());
  auto set = set_conversation_synced_count(*id, *count);
  if (!set) return failed(set.error());
  return core::OrderedJson(nullptr);
}

CommandReply voice_mode_command(const core::Json& json) {
  CommandArgs args("set_conversation_voice_mode", json);
  auto id = args.string("conversationId");
  if (!id) return std::unexpected(id.error());
  // Needs a JSON boolean: 1 or "true" is refused.
  auto voice_mode = args.boolean("voiceMode");
  if (!voice_mode) return std::unexpected(voice_mode.error());
  auto set = set_conversation_voice_mode(*id, *voice_mode);
  if (!set) return failed(set.error());
  return core::OrderedJson(nullptr);
}

}  // namespace

void register_history_commands(app::CommandRegistry& registry) {
  const std::pair<const char*, SyncCommandBody> commands[] = {
      {"list_conversations", list_command},
      {"search_conversations", search_command},
      {"load_conversation", load_command},
      {"save_conversation", save_command},
      {"create_conversation", create_command},
      {"import_conversation", import_command},
      {"delete_conversation", delete_command},
      {"set_conversation_synced_count", synced_count_command},
      {"set_conversation_voice_mode", voice_mode_command},
  };
  // The entries are const, so each body is copied into its handler, which does not depend on this
  // local table after the function returns.
  for (const auto& [name, body] : commands) {
    registry.add(name, app::CommandMode::main_thread, sync_command(body));
  }
}

}  // namespace storage
