// The front end's commands on the backend session: its status, signing in and the pass-through
// requests to the backend.
#pragma once

#include <memory>

#include "backend/session.h"
#include "backend/signin.h"
#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "platform/opener.h"

namespace backend {

// Registers "auth_status", "backend_request" and, when there is a system browser (`opener` not
// null), "sign_in". Arguments are read as the command table checked them.
void register_commands(bridge::CommandRegistry& registry, std::shared_ptr<Backend> backend,
                       std::shared_ptr<bridge::EventSink> events,
                       std::shared_ptr<platform::Opener> opener, SignInOptions sign_in_options);

}  // namespace backend
