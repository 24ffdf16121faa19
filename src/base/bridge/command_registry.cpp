/*
 * Maps command names to coroutine handlers and turns the outcome of a run into a CommandReply.
 * invoke looks the name up, awaits the handler and makes a std::exception into an error reply;
 * invoke_blocking drives that same coroutine on an io_context of its own until it finishes. The
 * map is shared between threads: add locks it exclusively, while lookups lock it shared and hand
 * out copies of the entry.
 */
#include "bridge/command_registry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <mutex>

#include "bridge/arguments.h"
#include "core/log.h"

namespace bridge {
namespace {

// Both parameters are taken by value so that they live in the coroutine frame: Arguments keeps
// only a reference to the JSON, which must still exist when the body runs.
boost::asio::awaitable<CommandReply> answer(ImmediateBody body, core::Json args) {
  co_return body(Arguments(args));
}

}  // namespace

CommandHandler answer_now(ImmediateBody body) {
  return [body = std::move(body)](core::Json args) { return answer(body, std::move(args)); };
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool CommandRegistry::add(std::string name, CommandMode mode, CommandHandler handler) {
  std::unique_lock lock(mutex_);
  // try_emplace leaves the entry of a taken name as it is, so the first registration wins.
  return commands_.try_emplace(std::move(name), Entry{mode, std::move(handler)}).second;
}

std::optional<CommandRegistry::Entry> CommandRegistry::find(std::string_view name) const {
  std::shared_lock lock(mutex_);
  const auto it = commands_.find(name);
  if (it == commands_.end()) return std::nullopt;
  return it->second;
}

std::optional<CommandMode> CommandRegistry::mode(std::string_view name) const {
  auto entry = find(name);
  if (!entry) return std::nullopt;
  return entry->mode;
}

boost::asio::awaitable<CommandReply> CommandRegistry::invoke(std::string name,
                                                             core::Json args) const {
  // The handler is copied out so that no lock is held while it runs.
  auto entry = find(name);
  if (!entry) co_return std::unexpected(command_not_found(name));
  std::string failure;
  try {
    co_return co_await entry->handler(std::move(args));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  core::log_error("app", "Command {} failed with an exception", name);
  co_return std::unexpected(failure);
}

CommandReply CommandRegistry::invoke_blocking(std::string name, core::Json args) const {
  boost::asio::io_context context;
  std::optional<CommandReply> reply;
  boost::asio::co_spawn(context, invoke(name, std::move(args)),
                        [&](std::exception_ptr failure, CommandReply r) {
                          if (failure) {
                            reply = std::unexpected(std::string("Command failed"));
                          } else {
                            reply = std::move(r);
                          }
                        });
  // Returns once the spawned coroutine has completed, so the locals that the completion handler
  // captures by reference outlive it.
  context.run();
  if (!reply) return std::unexpected(std::string("Command failed"));
  return std::move(*reply);
}

}  // namespace bridge
