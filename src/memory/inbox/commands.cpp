/*
 * Binds the page's inbox commands to the functions that do the work, and turns a claimed task into
 * an event for the page. A task leaves through the callback from emit_inbox_task and comes back
 * through complete_inbox_task, matched by its taskId. The handlers that touch the task in flight
 * share one InboxState. A failure reaches the page as the error's display text, a plain success as
 * null.
 */
#include "inbox/commands.h"

#include "bridge/arguments.h"
#include "core/log.h"
#include "inbox/completion.h"
#include "inbox/opt_in.h"

namespace inbox {
namespace {

using bridge::Arguments;
using bridge::CommandReply;

CommandReply complete_command(InboxState& state, core::Clock& clock, const Arguments& args) {
  auto completed =
      complete_inbox_task(state,
                          Completion{.task_id = args.string("taskId"),
                                     .outcome = args.string("outcome"),
                                     .reason = args.optional_string("reason"),
                                     .summary = args.string("summary"),
                                     .conversation_id = args.optional_string("conversationId")},
                          clock);
  if (!completed) return std::unexpected(completed.error().display());
  return core::OrderedJson(nullptr);
}

CommandReply set_accept_command(const Arguments& args) {
  auto set = set_accept_external_tasks(args.boolean("enabled"));
  if (!set) return std::unexpected(set.error().display());
  return core::OrderedJson(nullptr);
}

}  // namespace

// Handlers that use the state hold their own share of it, but the clock is captured by reference
// and must outlive the registered commands.
void register_inbox_commands(bridge::CommandRegistry& registry, std::shared_ptr<InboxState> state,
                             core::Clock& clock) {
  using bridge::answer_now;
  constexpr auto kNow = bridge::CommandMode::main_thread;
  registry.add("inbox_listener_ready", kNow,
               answer_now([state, &clock](const Arguments&) -> CommandReply {
                 // Also empties the slot: a second call while a task is in flight writes that
                 // task's result as "error" with reason "interrupted", so the page should call
                 // this once per load.
                 inbox_listener_ready(*state, clock);
                 return core::OrderedJson(nullptr);
               }));
  registry.add("complete_inbox_task", kNow, answer_now([state, &clock](const Arguments& args) {
                 return complete_command(*state, clock, args);
               }));
  // The page's word on the backend after each session check: the error while it cannot reach it,
  // null once it can.
  registry.add("set_inbox_backend_error", kNow,
               answer_now([state](const Arguments& args) -> CommandReply {
                 state->set_backend_error(args.optional_string("error"));
                 return core::OrderedJson(nullptr);
               }));
  registry.add("get_accept_external_tasks", kNow, answer_now([](const Arguments&) -> CommandReply {
                 return core::OrderedJson(accepting_tasks());
               }));
  registry.add("set_accept_external_tasks", kNow, answer_now(set_accept_command));
}

// The callback owns its share of the sink, which therefore lives as long as the callback does. An
// emit error is returned to the caller.
TaskCallback emit_inbox_task(std::shared_ptr<bridge::EventSink> sink) {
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
