/*
 * Guards the task slot and the backend error with one mutex; callers must not hold slot_mutex when
 * calling these methods, since std::mutex is not recursive.
 */
#include "inbox/state.h"

namespace inbox {

std::optional<InboxPaths> InboxState::finish(std::string_view task_id) {
  std::lock_guard lock(slot_mutex);
  // A different id leaves the slot untouched.
  if (!slot || slot->task_id != task_id) return std::nullopt;
  InboxPaths paths = std::move(slot->paths);
  slot.reset();
  return paths;
}

std::optional<std::string> InboxState::current_backend_error() {
  std::lock_guard lock(slot_mutex);
  return backend_error;
}

void InboxState::set_backend_error(std::optional<std::string> error) {
  std::lock_guard lock(slot_mutex);
  backend_error = std::move(error);
}

}  // namespace inbox
