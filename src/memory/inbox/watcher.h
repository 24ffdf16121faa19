// The inbox watcher: every 3 seconds it claims at most one task file, while the current account
// has opted in, the front end is listening, no agent run is active and no inbox task is in
// flight, and hands the task on through a callback.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/error.h"
#include "inbox/state.h"
#include "inbox/task_file.h"

namespace inbox {

inline constexpr auto kPollInterval = std::chrono::seconds(3);
inline constexpr std::string_view kNotStartedSummary =
    "Marrowlight Computer could not start this task.";
// The summary of a task answered unrun while the backend cannot be reached; {} is the page's
// error.
inline constexpr std::string_view kBackendUnreachableSummary = "This task was not run: {}";

// Hands a claimed task to the front end; a failure means it was not handed over.
using TaskCallback = std::function<core::Result<void>(const InboxTask&)>;

class Watcher {
 public:
  Watcher(std::shared_ptr<InboxState> state, std::shared_ptr<const std::atomic<bool>> running,
          TaskCallback on_task, core::Clock& clock);

  // One pass: sweep the account's leftovers once per process, then claim and hand on at most one
  // task when every condition holds; while the page cannot reach the backend, answer every ready
  // task unrun with that error instead.
  void pass();
  // Sleeps and passes until `stop` is asked for, which also ends a sleep at once.
  void run(std::stop_token stop);

 private:
  std::shared_ptr<InboxState> state_;
  std::shared_ptr<const std::atomic<bool>> running_;
  TaskCallback on_task_;
  core::Clock& clock_;
  void answer_unrun(const InboxPaths& paths, const std::string& error);

  std::set<std::string> swept_accounts_;
};

// Starts the watcher on a thread of its own, stopped and joined when the handle goes: nothing of
// it may run on while the program's static objects (the real clock among them) are destroyed at
// exit. The program stops with "failed to spawn thread" when no thread can be made.
[[nodiscard]] std::jthread spawn_watcher(std::shared_ptr<InboxState> state,
                                         std::shared_ptr<const std::atomic<bool>> running,
                                         TaskCallback on_task,
                                         core::Clock& clock = core::real_clock());

}  // namespace inbox
