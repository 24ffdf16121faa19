// The shell tool: one command at a time, each in a new `bash` process, behind the hard blocks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bash/output.h"
#include "rt/stop.h"

namespace bash {

using ExecuteResult = std::expected<BashOutput, BashError>;

class BashExecutor {
 public:
  // Commands run in `working_folder`, or in the program's current folder without one.
  explicit BashExecutor(std::optional<std::filesystem::path> working_folder = std::nullopt)
      : working_folder_(std::move(working_folder)) {}

  // Screens the command and, if no hard block applies, runs `bash -c <command>` with no standard
  // input and this program's environment, and waits for it. The command runs in a process group
  // of its own; when the stop comes first, the whole group is killed and the answer is
  // BashError::stopped(). Cancelling the await kills the group as well.
  boost::asio::awaitable<ExecuteResult> execute(std::string command, rt::StopToken stop);

  // Forgets the working folder. Every command runs in a new process, so nothing else of an
  // earlier command survives anyway.
  void restart();

  const std::optional<std::filesystem::path>& working_folder() const { return working_folder_; }

 private:
  std::optional<std::filesystem::path> working_folder_;
};

}  // namespace bash
