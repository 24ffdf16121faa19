// Child processes: an argument vector run without a shell, its output captured.
//
// Every child starts in its own process group, with standard input from the given bytes or
// /dev/null, and with no descriptor of this program other than 0, 1 and 2. The awaitable form
// kills the whole group (the child and anything it started) when the awaiting coroutine is
// cancelled, so a stopped step leaves nothing running.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace core {

struct ProcessOptions {
  // The program and its arguments. A program name without "/" is looked up on this program's
  // PATH. No shell is involved, so no argument is ever interpreted.
  std::vector<std::string> argv;
  // The child's environment: this program's, with each entry set to its value or, for none,
  // removed.
  std::map<std::string, std::optional<std::string>> environment;
  // The child's working folder; none keeps this program's.
  std::optional<std::filesystem::path> working_folder;
  // Bytes written to the child's standard input, which is closed after them; none gives it
  // /dev/null.
  std::optional<std::string> stdin_data;
  // A stream that is not captured goes to /dev/null.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // Most bytes kept of each captured stream; later bytes are read and counted but not kept.
  std::optional<std::size_t> capture_limit;
  // The wait ends when the child exits instead of when its output closes. What was written by
  // then is kept; a process the child left running in the background keeps running, and what
  // it writes later is read and dropped on a thread of its own (so it never blocks on a full
  // pipe nor dies of a broken one). Without this, such a process holds the wait until it ends.
  bool end_at_exit = false;
};

struct CapturedOutput {
  std::string bytes;
  std::size_t dropped = 0;  // bytes beyond capture_limit
};

struct ProcessExit {
  std::optional<int> exit_code;  // set when the child exited
  std::optional<int> signal;     // set when a signal ended it
  CapturedOutput out;
  CapturedOutput err;

  bool succeeded() const { return exit_code == 0; }
};

// Runs the child and waits for it to exit and to close its output. Errors: the program could
// not be started ("Failed to start {program}: {reason}"), or the awaiting coroutine was
// cancelled ("Process cancelled"), in which case the process group has been killed.
boost::asio::awaitable<Result<ProcessExit>> async_run_process(ProcessOptions options);

// The same, blocking the calling thread (use it on the blocking pool, never on an io thread).
Result<ProcessExit> run_process(const ProcessOptions& options);

}  // namespace core
