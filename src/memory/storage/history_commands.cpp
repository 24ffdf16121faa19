/*
 * Turns named front-end commands into calls on one shared database. Registration walks a table of
 * names and handlers and wraps each handler in a closure that checks, at every call, that the
 * database is usable before passing it on by reference. A handler reads its arguments by name,
 * makes its database call and converts the result to ordered JSON, with null where there is
 * nothing to report. Errors leave as display text. The handlers keep no state between calls.
 */
#include "storage/history_commands.h"

#include <algorithm>
#include <limits>

#include "bridge/arguments.h"
#include "storage/database.h"

namespace storage {
namespace {

using bridge::Arguments;
using bridge::CommandReply;

CommandReply failed(const core::Error& error) {
  return std::unexpected(error.display());
}

// Page sizes and offsets: no larger than SQLite's integers.
std::int64_t count_arg(const Arguments& args, std::string_view name) {
  // The limit is applied while the value is still unsigned: 2^63 becomes 2^63 - 1, where the cast
  // alone would turn it into a negative number.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      args.unsigned_integer(name), std::numeric_limits<std::int64_t>::max()));
}

core::OrderedJson meta_list(const std::vector<ConversationMeta>& rows) {
  // Starting from an explicit array makes an empty result serialize as [] rather than null.
  core::OrderedJson out = core::OrderedJson::array();
  for (const auto& row : rows)
    out.push_back(to_ordered_json(row));
  return out;
}

CommandReply list_command(Database& db, const Arguments& args) {
  auto rows = db.list(count_arg(args, "limit"), count_arg(args, "offset"));
  if (!rows) return failed(rows.error());
  return meta_list(*rows);
}

CommandReply search_command(Database& db, const Arguments& args) {
  auto rows = db.search(args.string("query"), count_arg(args, "limit"));
  if (!rows) return failed(rows.error());
  return meta_list(*rows);
}

CommandReply load_command(Database& db, const Arguments& args) {
  auto loaded = db.load(args.string("id"));
  if (!loaded) return failed(loaded.error());
  // Two layers are checked in turn: the outer one fails when the load itself failed, the inner one
  // is empty when there is no conversation to give. The second is a successful reply holding null,
  // not an error.
  if (!*loaded) return core::OrderedJson(nullptr);
  return to_ordered_json(**loaded);
}

CommandReply save_command(Database& db, const Arguments& args) {
  // The table only knows that "conv" is an object; its members are read here.
  auto conversation = read_conversation(args.value("conv").value_or(core::Json::object()));
  // Stops before the database is touched. An absent "conv" arrives here as an empty object, so it
  // takes the same path as any other object.
  if (!conversation) {
    return std::unexpected(
        bridge::argument_error("save_conversation", "conv", conversation.error().display()));
  }
  auto saved = db.save(*conversation);
  if (!saved) return failed(saved.error());
  return core::OrderedJson(nullptr);
}

CommandReply create_command(Database& db, const Arguments& args) {
  auto id = db.create(args.string("title"), args.string("model"), args.string("mode"));
  if (!id) return failed(id.error());
  return core::OrderedJson(*id);
}

CommandReply import_command(Database& db, const Arguments& args) {
  const auto messages = args.value("messages").value_or(core::Json::array());
  // With no "messages" argument this is an empty vector, and the import still goes ahead with it.
  std::vector<core::Json> values(messages.begin(), messages.end());
  auto written =
      db.import(args.string("id"), args.string("title"), args.string("model"), args.string("mode"),
                values, args.signed_integer("createdAt"), args.signed_integer("updatedAt"));
  if (!written) return failed(written.error());
  return core::OrderedJson(*written);
}

CommandReply delete_command(Database& db, const Arguments& args) {
  auto deleted = db.remove(args.string("id"));
  if (!deleted) return failed(deleted.error());
  return core::OrderedJson(nullptr);
}

CommandReply synced_count_command(Database& db, const Arguments& args) {
  // The table limits the count to 32 bits.
  auto set = db.set_synced_count(args.string("conversationId"),
                                 static_cast<std::uint32_t>(args.unsigned_integer("count")));
  if (!set) return failed(set.error());
  return core::OrderedJson(nullptr);
}

CommandReply voice_mode_command(Database& db, const Arguments& args) {
  auto set = db.set_voice_mode(args.string("conversationId"), args.boolean("voiceMode"));
  if (!set) return failed(set.error());
  return core::OrderedJson(nullptr);
}

}  // namespace

void register_history_commands(bridge::CommandRegistry& registry,
                               std::shared_ptr<Database> database) {
  using Command = CommandReply (*)(Database&, const Arguments&);
  const std::pair<const char*, Command> commands[] = {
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
  // Each closure copies the shared pointer and the function pointer, so it keeps the database
  // alive and needs nothing from the local table once this function has returned.
  for (const auto& [name, command] : commands) {
    registry.add(name, bridge::CommandMode::serial,
                 bridge::answer_now([database, command](const Arguments& args) -> CommandReply {
                   auto db = usable(database);
                   if (!db) return failed(db.error());
                   // Dereferenced twice, first the checked result and then what it holds, so this
                   // must stay below the error return.
                   return command(**db, args);
                 }));
  }
}

}  // namespace storage
