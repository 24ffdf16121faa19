/*
 * Connects the inbox to the front end in both directions. Registered commands report that the
 * listener is ready, complete a task, and read or change the opt-in; they answer with JSON null or
 * a value, or with an error string. In the other direction, emit_inbox_task builds the callback
 * that sends a task out as an event. The command handlers hold no state of their own: they work on
 * the shared InboxState and the opt-in functions.
 */
#include "inbox/commands.h"

#include "core/log.h"
#include "inbox/completion.h"
#include "inbox/opt_in.h"
#include "storage/history_args.h"

namespace inbox {
namespace {

using app::CommandReply;
using storage::CommandArgs;

// Reads the arguments one by one and returns at the first bad one, so complete_inbox_task runs
// only when all five were read and a rejected call leaves the state alone.
CommandReply complete_command(InboxState& state, core::Clock& clock, const core::Json& json) {
  CommandArgs args("complete_inbox_task", json);
  auto task_id = args.string("taskId");
  if (!task_id) return std::unexpected(task_id.error());
  auto outcome = args.string("outcome");
  if (!outcome) return std::unexpected(outcome.error());
  auto reason = args.optional_string("reason");
  if (!reason) return std::unexpected(reason.error());
  auto summary = args.string("summary");
  if (!summary) return std::unexpected(summary.error());
  auto conversation_id = args.optional_string("conversationId");
  if (!conversation_id) return std::unexpected(conversation_id.error());

  // Each star takes off only the error wrapper; what optional_string gave for the reason and the
  // conversation is passed on as it is.
  auto completed = complete_inbox_task(state,
                                       Completion{.task_id = *task_id,
                                                  .outcome = *outcome,
                                                  .reason = *reason,
                                                  .summary = *summary,
                                                  .conversation_id = *conversation_id},
                                       clock);
  if (!completed) return std::unexpected(completed.error().display());
  return core::OrderedJson(nullptr);
}

CommandReply set_accept_command(const core::Json& json) {
  CommandArgs args("set_accept_external_tasks", json);
  auto enabled = args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  // The setter's error, such as having no account signed in, reaches the front end as its display
  // text.
  auto set = set_accept_external_tasks(*enabled);
  if (!set) return std::unexpected(set.error().display());
  return core::OrderedJson(nullptr);
}

}  // namespace

// The handlers share ownership of the state but keep only a reference to the clock, so the clock
// must outlive the registry's use of them.
void register_inbox_commands(app::CommandRegistry& registry, std::shared_ptr<InboxState> state,
                             core::Clock& clock) {
  using app::CommandMode;
  using storage::sync_command;
  registry.add("inbox_listener_ready", CommandMode::main_thread,
               sync_command([state, &clock](const core::Json&) -> CommandReply {
                 inbox_listener_ready(*state, clock);
                 return core::OrderedJson(nullptr);
               }));
  registry.add("complete_inbox_task", CommandMode::main_thread,
               sync_command([state, &clock](const core::Json& args) {
                 return complete_command(*state, clock, args);
               }));
  registry.add("get_accept_external_tasks", CommandMode::main_thread,
               sync_command([](const core::Json&) -> CommandReply {
                 // Asked afresh on each call and never an error: with no account or no readable
                 // setting the answer is plain false.
                 return core::OrderedJson(accepting_tasks());
               }));
  registry.add("set_accept_external_tasks", CommandMode::main_thread,
               sync_command(set_accept_command));
}

TaskCallback emit_inbox_task(std::shared_ptr<app::EventSink> sink) {
  // The callback owns a share of the sink, so it can outlive the caller's pointer. A failed emit
  // is returned to whoever delivers the task, not swallowed.
  return [sink = std::move(sink)](const InboxTask& task) -> core::Result<void> {
    core::OrderedJson payload = core::OrderedJson::object();
    payload["taskId"] = task.task_id;
    payload["instructions"] = task.instructions;
    auto emitted = sink->emit(kInboxTaskEvent, payload);
    if (!emitted) return core::fail(emitted.error());
    return {};
  };
}

}  // namespace inbox
