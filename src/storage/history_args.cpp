/*
 * Looks up a command's JSON arguments by name and checks their kind, turning a problem into one
 * error text. The typed readers go through a shared lookup that hands out pointers into the
 * caller's JSON, so that JSON must outlive the reader and those pointers. A separate adapter wraps
 * a plain synchronous function as a handler that returns an awaitable.
 */
#include "storage/history_args.h"

namespace storage {
namespace {

// The body and the arguments are taken by value so that the coroutine frame owns them: an
// awaitable runs only once awaited, when the caller's copies may be gone.
boost::asio::awaitable<app::CommandReply> answer_now(SyncCommandBody body, core::Json args) {
  co_return body(args);
}

}  // namespace

app::CommandHandler sync_command(SyncCommandBody body) {
  return [body = std::move(body)](core::Json args) { return answer_now(body, std::move(args)); };
}

std::string CommandArgs::invalid(std::string_view name, std::string_view reason) const {
  return "invalid args `" + std::string(name) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

// Fails only for an absent name or for arguments that are not an object; a name present with null
// is found, and the typed readers decide about it.
std::expected<const core::Json*, std::string> CommandArgs::find(std::string_view name) const {
  if (args_.is_object()) {
    auto it = args_.find(name);
    if (it != args_.end()) return &*it;
  }
  return std::unexpected(invalid(name, core::missing_field_error(name)));
}

std::expected<std::string, std::string> CommandArgs::string(std::string_view name) const {
  auto value = find(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(invalid(name, core::invalid_type_error(**value, "a string")));
  }
  return (*value)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_string(
    std::string_view name) const {
  auto value = find(name);
  // A failed lookup counts as none, as does null; a present value of another kind, such as 5, is
  // still an error.
  if (!value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) {
    return std::unexpected(invalid(name, core::invalid_type_error(**value, "a string")));
  }
  return std::optional<std::string>((*value)->get<std::string>());
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view name) const {
  auto value = find(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) {
    return std::unexpected(invalid(name, core::invalid_type_error(**value, "a boolean")));
  }
  return (*value)->get<bool>();
}

std::expected<const core::Json*, std::string> CommandArgs::array(std::string_view name) const {
  auto value = find(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) {
    return std::unexpected(invalid(name, core::invalid_type_error(**value, "a sequence")));
  }
  return *value;
}

std::expected<const core::Json*, std::string> CommandArgs::object(std::string_view name) const {
  auto value = find(name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_object()) {
    return std::unexpected(invalid(name, core::invalid_type_error(**value, "a map")));
  }
  return *value;
}

}  // namespace storage
