// The front end's inbox commands and the hand-over of claimed tasks as events.
#pragma once

#include <memory>
#include <string_view>

#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "core/clock.h"
#include "inbox/state.h"
#include "inbox/watcher.h"

namespace inbox {

inline constexpr std::string_view kInboxTaskEvent = "agent:inbox-task";

// Registers inbox_listener_ready, set_inbox_backend_error, complete_inbox_task,
// get_accept_external_tasks and set_accept_external_tasks, each answered on the delivering
// thread.
void register_inbox_commands(bridge::CommandRegistry& registry, std::shared_ptr<InboxState> state,
                             core::Clock& clock = core::real_clock());

// The watcher's task callback: emits "agent:inbox-task" to all windows with
// {"taskId":…,"instructions":…}; fails when the emit fails.
TaskCallback emit_inbox_task(std::shared_ptr<bridge::EventSink> sink);

}  // namespace inbox
