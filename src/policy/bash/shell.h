// The shell tool as a run sees it, the real one over `BashExecutor` and its stand-in.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "rt/stop.h"

namespace bash {

struct ShellOutput {
  std::string text;  // the text for the model
  std::int32_t exit_code = 0;
};

// Held behind the agent's shell lock.
class Shell {
 public:
  virtual ~Shell() = default;
  // The output, or the error's display text ("Command blocked: ..." / "Execution failed: ...").
  // The shell may end the command when the run's stop comes.
  virtual boost::asio::awaitable<std::expected<ShellOutput, std::string>> execute(
      std::string command, rt::StopToken stop) = 0;
  // Forgets the working folder.
  virtual void restart() = 0;
};

// The shell tool over one `BashExecutor`.
std::shared_ptr<Shell> bash_shell();

// Every command fails with "Execution failed: the shell is not available on this computer yet".
std::shared_ptr<Shell> unavailable_shell();

}  // namespace bash
