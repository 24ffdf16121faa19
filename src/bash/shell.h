// The shell tool as a run sees it, the real one over `BashExecutor` and its stand-in.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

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
  // The shell may end the command when `running` is cleared.
  virtual boost::asio::awaitable<std::expected<ShellOutput, std::string>> execute(
      std::string command, const std::atomic<bool>& running) = 0;
  // Forgets the working folder.
  virtual void restart() = 0;
};

// The shell tool over one `BashExecutor`.
std::shared_ptr<Shell> bash_shell();

// Every command fails with "Execution failed: the shell is not available on this computer yet".
std::shared_ptr<Shell> unavailable_shell();

}  // namespace bash
