#include "inbox/completion.h"

#include "inbox/result.h"
#include "inbox/task_file.h"

namespace inbox {

void inbox_listener_ready(InboxState& state, core::Clock& clock) {
  state.listener_ready.store(true);
  // The lock is held across the write so that the watcher cannot claim between the take and
  // the result.
  std::lock_guard lock(state.slot_mutex);
  std::optional<InFlight> left = std::exchange(state.slot, std::nullopt);
  if (!left) return;
  (void)write_result(left->paths, left->task_id,
                     TaskResult{.outcome = "error",
                                .reason = "interrupted",
                                .summary = std::string(kInterruptedSummary),
                                .conversation_id = std::nullopt},
                     clock);
}

core::Result<void> complete_inbox_task(InboxState& state, const Completion& completion,
                                       core::Clock& clock) {
  if (!is_valid_task_id(completion.task_id)) {
    return core::fail(std::string(kInvalidInboxTaskIdError));
  }
  auto paths = state.finish(completion.task_id);
  if (!paths) return core::fail(std::string(kNoSuchInboxTaskError));
  auto written = write_result(*paths, completion.task_id,
                              TaskResult{.outcome = completion.outcome,
                                         .reason = completion.reason,
                                         .summary = completion.summary,
                                         .conversation_id = completion.conversation_id},
                              clock);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace inbox
