/*
 * Puts an argument check in front of the commands of the table. A call first has to pass
 * check_arguments, and only then is its name looked up in the work registry, so work registered
 * after the surface was installed is found too.
 */
#include "bridge/command_surface.h"

#include "bridge/command_table.h"

namespace bridge {
namespace {

boost::asio::awaitable<CommandReply> checked_command(const CommandSpec* spec,
                                                     std::shared_ptr<const CommandRegistry> work,
                                                     core::Json args) {
  if (auto checked = check_arguments(spec->name, spec->args, args); !checked) {
    co_return std::unexpected(checked.error());
  }
  const std::string name(spec->name);
  if (!work->mode(name)) co_return std::unexpected(not_available_text(name));
  co_return co_await work->invoke(name, std::move(args));
}

}  // namespace

std::string not_available_text(std::string_view name) {
  return std::string(name) + " is not available on this computer yet";
}

void install_command_surface(CommandRegistry& surface,
                             std::shared_ptr<const CommandRegistry> work) {
  for (const auto& spec : command_table()) {
    // The handler may keep this pointer because command_table returns a view of a static vector
    // that never changes.
    const CommandSpec* entry = &spec;
    surface.add(std::string(spec.name), spec.mode, [entry, work](core::Json args) {
      return checked_command(entry, work, std::move(args));
    });
  }
}

}  // namespace bridge
