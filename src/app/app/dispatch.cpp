/*
 * Looks up how a command runs by its name, then either invokes it on the spot or spawns it as a
 * coroutine on a strand.
 */
#include "app/dispatch.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>

#include "rt/runtime.h"

namespace app {

bool dispatch_command(const bridge::CommandRegistry& commands, rt::Runtime& runtime,
                      std::string name, core::Json args, ReplyFunction reply) {
  // Looked up first, while `name` still holds its text; the calls below move it away.
  const auto mode = commands.mode(name);
  if (!mode) return false;
  if (*mode == bridge::CommandMode::main_thread) {
    reply(commands.invoke_blocking(std::move(name), std::move(args)));
    return true;
  }
  // Serial commands share one strand, so they run and answer in the order delivered.
  auto executor =
      *mode == bridge::CommandMode::serial ? runtime.serial_executor() : runtime.new_strand();
  boost::asio::co_spawn(
      executor, commands.invoke(std::move(name), std::move(args)),
      [reply = std::move(reply)](std::exception_ptr failure, bridge::CommandReply result) {
        // An exception that escapes the command becomes a fixed error text, so the caller still
        // gets an answer.
        if (failure) result = std::unexpected(std::string("Command failed"));
        reply(std::move(result));
      });
  return true;
}

}  // namespace app
