// The front end's approval commands: the permission mode, the answer to an approval card and
// the shared-workstation switch. All of them answer at once.
#pragma once

#include <memory>
#include <string_view>

#include "app/command_registry.h"
#include "app/event_sink.h"
#include "approvals/approvals.h"

namespace approvals {

inline constexpr std::string_view kPermissionModeChangedEvent = "agent:permission-mode-changed";

// "get_permission_mode", "set_permission_mode" {"mode"}, "resolve_approval" {"id", "allow"},
// "get_shared_workstation", "set_shared_workstation" {"enabled"}.
void register_commands(app::CommandRegistry& registry, std::shared_ptr<Approvals> approvals,
                       std::shared_ptr<app::EventSink> events);

}  // namespace approvals
