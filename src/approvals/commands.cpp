/*
 * Registers the front end's approval commands and checks their JSON arguments. Each handler that
 * takes arguments reads them through the typed helpers first, and the first bad one ends the
 * command with an error text before anything is changed. The permission mode and approval answers
 * go to the shared Approvals object, while the workstation switch goes through free functions.
 */
#include "approvals/commands.h"

#include <expected>

namespace approvals {

namespace {

using app::CommandReply;
using boost::asio::awaitable;

// For key "id" of "resolve_approval" the text starts "invalid args `id` for command
// `resolve_approval`: " and ends with the detail.
std::string argument_error(std::string_view command, std::string_view name,
                           const std::string& detail) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
         "`: " + detail;
}

// The argument `name` of `args`, or the dispatcher's error text when it is missing.
std::expected<const core::Json*, std::string> argument(std::string_view command,
                                                       const core::Json& args,
                                                       std::string_view name) {
  // Arguments that are not an object hold no fields, so they get the same error as an absent one.
  if (!args.is_object())
    return std::unexpected(argument_error(command, name, core::missing_field_error(name)));
  const auto found = args.find(name);
  if (found == args.end()) {
    return std::unexpected(argument_error(command, name, core::missing_field_error(name)));
  }
  // Points into `args`, so the result is valid only while the caller keeps that value unchanged.
  return &*found;
}

// A null or a number is a type error here, not a missing field, because argument() tests presence
// alone.
std::expected<std::string, std::string> string_argument(std::string_view command,
                                                        const core::Json& args,
                                                        std::string_view name) {
  auto value = argument(command, args, name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(
        argument_error(command, name, core::invalid_type_error(**value, "a string")));
  }
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> bool_argument(std::string_view command, const core::Json& args,
                                               std::string_view name) {
  auto value = argument(command, args, name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) {
    return std::unexpected(
        argument_error(command, name, core::invalid_type_error(**value, "a boolean")));
  }
  return (*value)->get<bool>();
}

// Has three failures with separate texts: no "mode" field, a value that is not a string, and a
// string that names no mode.
std::expected<PermissionMode, std::string> mode_argument(const core::Json& args) {
  constexpr std::string_view kCommand = "set_permission_mode";
  auto value = argument(kCommand, args, "mode");
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(
        argument_error(kCommand, "mode", core::invalid_type_error(**value, "a permission mode")));
  }
  const auto& text = (*value)->get_ref<const std::string&>();
  // Names match exactly, so "Smart" falls through to the unknown-variant error. The list in that
  // text is written by hand and must follow mode_from_name().
  if (auto mode = mode_from_name(text)) return *mode;
  return std::unexpected(argument_error(
      kCommand, "mode",
      "unknown variant `" + text + "`, expected one of `smart`, `auto`, `ask_every_action`"));
}

}  // namespace

// The handlers capture the shared pointers by value, so the approvals and the event sink stay
// alive as long as the registry keeps the handlers.
void register_commands(app::CommandRegistry& registry, std::shared_ptr<Approvals> approvals,
                       std::shared_ptr<app::EventSink> events) {
  constexpr auto kNow = app::CommandMode::main_thread;

  registry.add("get_permission_mode", kNow, [approvals](core::Json) -> awaitable<CommandReply> {
    co_return core::OrderedJson(std::string(mode_name(approvals->mode())));
  });

  registry.add(
      "set_permission_mode", kNow, [approvals, events](core::Json args) -> awaitable<CommandReply> {
        auto mode = mode_argument(args);
        if (!mode) co_return std::unexpected(mode.error());
        // The event goes out only after the mode was set, so listeners never hear of a change that
        // failed. The event's own result is dropped and cannot fail the command.
        auto done = approvals->set_mode(*mode);
        if (!done) co_return std::unexpected(done.error());
        (void)events->emit(kPermissionModeChangedEvent, core::Json(std::string(mode_name(*mode))));
        co_return core::OrderedJson(nullptr);
      });

  registry.add("resolve_approval", kNow, [approvals](core::Json args) -> awaitable<CommandReply> {
    auto id = string_argument("resolve_approval", args, "id");
    if (!id) co_return std::unexpected(id.error());
    auto allow = bool_argument("resolve_approval", args, "allow");
    if (!allow) co_return std::unexpected(allow.error());
    // The reply carries what resolve() returned, so the front end sees the outcome for this id.
    co_return core::OrderedJson(approvals->resolve(*id, *allow));
  });

  registry.add("get_shared_workstation", kNow, [](core::Json) -> awaitable<CommandReply> {
    co_return core::OrderedJson(shared_workstation_enabled());
  });

  // Success is answered with null; a failure to store the switch becomes the command's error.
  registry.add("set_shared_workstation", kNow, [](core::Json args) -> awaitable<CommandReply> {
    auto enabled = bool_argument("set_shared_workstation", args, "enabled");
    if (!enabled) co_return std::unexpected(enabled.error());
    auto done = set_shared_workstation(*enabled);
    if (!done) co_return std::unexpected(done.error());
    co_return core::OrderedJson(nullptr);
  });
}

}  // namespace approvals
