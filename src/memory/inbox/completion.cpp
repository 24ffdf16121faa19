#include "inbox/completion.h"

#include <fmt/format.h>

#include "inbox/result.h"
#include "inbox/task_file.h"
#include "storage/unsaved.h"

namespace inbox {
namespace {

// The run's summary, and when the conversation's latest changes are not in the history (its last
// save failed), a sentence saying so: the handing-in program must not take the record for whole.
std::string summary_with_save_note(const Completion& completion) {
  if (!completion.conversation_id) return completion.summary;
  auto why = storage::unsaved_reason(*completion.conversation_id);
  if (!why) return completion.summary;
  std::string summary = completion.summary;
  if (!summary.empty()) summary += "\n\n";
  return summary + fmt::format(fmt::runtime(kNotSavedNote), *why);
}

}  // namespace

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
                                         .summary = summary_with_save_note(completion),
                                         .conversation_id = completion.conversation_id},
                              clock);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace inbox
