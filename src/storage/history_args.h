// Reading a command's JSON arguments by name. A missing argument or one of the wrong kind fails
// the command with the reader's text before its body runs:
// "invalid args `limit` for command `list_conversations`: missing field `limit`".
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_registry.h"
#include "core/json.h"

namespace storage {

class CommandArgs {
 public:
  CommandArgs(std::string_view command, const core::Json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> string(std::string_view name) const;
  // A string, or none for null or a missing argument.
  std::expected<std::optional<std::string>, std::string> optional_string(
      std::string_view name) const;
  std::expected<bool, std::string> boolean(std::string_view name) const;
  std::expected<const core::Json*, std::string> array(std::string_view name) const;
  std::expected<const core::Json*, std::string> object(std::string_view name) const;

  template <std::integral T>
  std::expected<T, std::string> integer(std::string_view name, std::string_view type_name) const {
    auto value = find(name);
    if (!value) return std::unexpected(value.error());
    if (auto read = core::json_integer<T>(**value)) return *read;
    return std::unexpected(invalid(name, core::invalid_type_error(**value, type_name)));
  }

  // The reader's text for argument `name`.
  std::string invalid(std::string_view name, std::string_view reason) const;

 private:
  std::expected<const core::Json*, std::string> find(std::string_view name) const;

  std::string command_;
  const core::Json& args_;
};

// A command whose body answers at once, on the thread that delivers it.
using SyncCommandBody = std::function<app::CommandReply(const core::Json& args)>;
app::CommandHandler sync_command(SyncCommandBody body);

}  // namespace storage
