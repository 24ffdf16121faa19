#include "inbox/state.h"

namespace inbox {

std::optional<InboxPaths> InboxState::finish(std::string_view task_id) {
  std::lock_guard lock(slot_mutex);
  if (!slot || slot->task_id != task_id) return std::nullopt;
  InboxPaths paths = std::move(slot->paths);
  slot.reset();
  return paths;
}

}  // namespace inbox
