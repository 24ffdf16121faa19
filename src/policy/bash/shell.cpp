/*
 * Hands each command to one executor per shell and turns the outcome into text with an exit code,
 * or into error text; a second implementation answers each command with an error and runs nothing.
 */
#include "bash/shell.h"

#include "bash/executor.h"
#include "core/unavailable.h"

namespace bash {

namespace {

class BashShell final : public Shell {
 public:
  boost::asio::awaitable<std::expected<ShellOutput, std::string>> execute(
      std::string command, rt::StopToken stop) override {
    auto executing = executor_.execute(std::move(command), std::move(stop));
    ExecuteResult result = co_await std::move(executing);
    if (!result) co_return std::unexpected(result.error().display());
    co_return ShellOutput{result->to_string(), result->exit_code};
  }
  void restart() override { executor_.restart(); }

 private:
  // Shared by execute() and restart(), so a restart acts on the same executor that ran the earlier
  // commands of this shell object.
  BashExecutor executor_;
};

class UnavailableShell final : public Shell {
 public:
  boost::asio::awaitable<std::expected<ShellOutput, std::string>> execute(std::string,
                                                                          rt::StopToken) override {
    co_return std::unexpected("Execution failed: " + core::unavailable("the shell"));
  }
  void restart() override {}
};

}  // namespace

std::shared_ptr<Shell> bash_shell() {
  return std::make_shared<BashShell>();
}

std::shared_ptr<Shell> unavailable_shell() {
  return std::make_shared<UnavailableShell>();
}

}  // namespace bash
