// The permission commands of the front end. Each probes the desktop (bus and server round trips,
// a capture) on the blocking pool rather than on the thread that delivers the request: the
// settings views ask every 2 s, and a slow answer there would freeze the windows.
#pragma once

#include <memory>

#include "bridge/command_registry.h"
#include "platform/permission_probes.h"
#include "platform/workspace.h"

namespace rt {
class Runtime;
}

namespace permissions {

// check_permissions, request_permission and open_permission_settings.
void register_commands(bridge::CommandRegistry& work,
                       std::shared_ptr<platform::PermissionProbes> probes,
                       std::shared_ptr<platform::Workspace> desktop, rt::Runtime& runtime);

}  // namespace permissions
