// The front end's approval commands: the permission mode, the answer to an approval card and
// the shared-workstation switch. All of them answer at once.
#pragma once

#include <memory>
#include <string_view>

#include "approvals/approvals.h"
#include "bridge/command_registry.h"
#include "bridge/event_sink.h"

namespace approvals {

inline constexpr std::string_view kPermissionModeChangedEvent = "agent:permission-mode-changed";

// "get_permission_mode", "set_permission_mode" {"mode"}, "resolve_approval" {"id", "allow"},
// "get_shared_workstation", "set_shared_workstation" {"enabled"}.
void register_commands(bridge::CommandRegistry& registry, std::shared_ptr<Approvals> approvals,
                       std::shared_ptr<bridge::EventSink> events);

}  // namespace approvals
