/*
 * Puts a checking layer between the windows and the commands' work, and sends each call to the
 * thread its mode asks for. A call passes from dispatch_command to the surface's entry, which
 * checks the arguments and then invokes the handler of the same name in `work`.
 */
#include "app/command_surface.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>

#include "app/command_table.h"
#include "rt/runtime.h"

namespace app {
namespace {

boost::asio::awaitable<CommandReply> checked_command(const CommandSpec* spec,
                                                     std::shared_ptr<const CommandRegistry> work,
                                                     core::Json args) {
  // Arguments are checked first, so a wrong call to an unavailable command reports the arguments.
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
    // The handler keeps this pointer, so the table's entries have to outlive the surface.
    const CommandSpec* entry = &spec;
    surface.add(std::string(spec.name), spec.mode, [entry, work](core::Json args) {
      return checked_command(entry, work, std::move(args));
    });
  }
}

bool dispatch_command(const CommandRegistry& commands, rt::Runtime& runtime, std::string name,
                      core::Json args, ReplyFunction reply) {
  const auto mode = commands.mode(name);
  // False means an unknown name: `reply` has not been called and will not be.
  if (!mode) return false;
  if (*mode == CommandMode::main_thread) {
    reply(commands.invoke_blocking(std::move(name), std::move(args)));
    return true;
  }
  // An exception that leaves the command becomes a fixed error text, so the caller still gets its
  // reply.
  boost::asio::co_spawn(
      runtime.new_strand(), commands.invoke(std::move(name), std::move(args)),
      [reply = std::move(reply)](std::exception_ptr failure, CommandReply result) {
        if (failure) result = std::unexpected(std::string("Command failed"));
        reply(std::move(result));
      });
  return true;
}

}  // namespace app
