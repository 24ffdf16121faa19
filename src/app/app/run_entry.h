// The door between the front end and the agent: `run_agent` decides whether a run may start and
// in which mode, then hands it to a run task that holds the agent for the whole run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "app/managed_state.h"
#include "bridge/command_registry.h"
#include "bridge/event_sink.h"

namespace agent {
class Agent;
}
namespace rt {
class Runtime;
}

namespace app {

struct RunEntry {
  ManagedState state;
  std::shared_ptr<agent::Agent> agent;
  std::shared_ptr<bridge::EventSink> events;
  rt::Runtime* runtime = nullptr;
};

// Refused while an update is being installed: the program restarts as soon as it is in place.
inline constexpr std::string_view kUpdateInstallingText =
    "An update is being installed and Marrowlight Computer restarts in a moment; try again "
    "after the restart.";

// The command `run_agent` with its checked arguments: null once the run task is spawned, or
// "Agent is already running" / "Not signed in. Sign in with Marrowlight to continue." /
// kUpdateInstallingText.
boost::asio::awaitable<bridge::CommandReply> run_agent(RunEntry entry, core::Json args);

// The command `show_agent_browser`.
boost::asio::awaitable<bridge::CommandReply> show_agent_browser(RunEntry entry);

}  // namespace app
