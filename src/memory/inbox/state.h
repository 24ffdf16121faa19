// The process-wide inbox state shared by the watcher and the inbox commands: the one task in
// flight (at most one at a time) and whether the front end is listening.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "inbox/paths.h"

namespace inbox {

// A task handed to the front end and not finished yet. Its paths travel with it, so the result
// goes to the outbox of the account that claimed it even after the account changed.
struct InFlight {
  std::string task_id;
  InboxPaths paths;
};

struct InboxState {
  std::mutex slot_mutex;
  std::optional<InFlight> slot;  // guarded by slot_mutex
  std::atomic<bool> listener_ready{false};
  // Why the page cannot check the session with the backend (it cannot reach it), while that
  // lasts: the page stays signed out and runs nothing, so ready tasks are answered with this
  // error rather than left waiting unanswered.
  std::optional<std::string> backend_error;  // guarded by slot_mutex

  // Empties the slot when it holds `task_id` exactly and gives that task's paths.
  std::optional<InboxPaths> finish(std::string_view task_id);
  std::optional<std::string> current_backend_error();
  void set_backend_error(std::optional<std::string> error);
};

}  // namespace inbox
