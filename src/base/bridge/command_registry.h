// Named commands from the web front end: JSON arguments in, one JSON reply or one error text out.
//
// Every handler is a coroutine, whether or not it ever suspends: that is the one way to write a
// command. Where a command runs is recorded with it: `main_thread` commands are answered before
// the delivering call returns (invoke_blocking), `task` commands run on the shared runtime, and
// `serial` commands run on the runtime's serial executor (the blocking pool), one at a time in
// the order they were delivered, so their replies come back in that order too. A serial
// command does blocking work (the conversation store) and answers without suspending.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/json.h"

namespace bridge {

// The reply: a JSON value (records keep their declared member order; a command without a result
// answers null) or a plain-text error message for the front end.
using CommandReply = std::expected<core::OrderedJson, std::string>;
using CommandHandler = std::function<boost::asio::awaitable<CommandReply>(core::Json args)>;

enum class CommandMode { main_thread, task, serial };

class Arguments;

// The body of a command that answers at once from its arguments (already checked against the
// command table) without waiting for anything.
using ImmediateBody = std::function<CommandReply(const Arguments& args)>;
CommandHandler answer_now(ImmediateBody body);

// "Command {name} not found".
std::string command_not_found(std::string_view name);

class CommandRegistry {
 public:
  // Registers a command; false (and nothing changes) when the name is already taken.
  bool add(std::string name, CommandMode mode, CommandHandler handler);

  // The mode of a registered command; none for an unknown name. Names match byte for byte.
  std::optional<CommandMode> mode(std::string_view name) const;

  // Runs the command. An unknown name answers command_not_found(name); an exception that escapes
  // a handler becomes its error reply, so every invocation is answered.
  boost::asio::awaitable<CommandReply> invoke(std::string name, core::Json args) const;

  // Runs the command to its end on the calling thread, for main-thread commands.
  CommandReply invoke_blocking(std::string name, core::Json args) const;

 private:
  struct Entry {
    CommandMode mode;
    CommandHandler handler;
  };
  std::optional<Entry> find(std::string_view name) const;

  mutable std::shared_mutex mutex_;
  std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace bridge
