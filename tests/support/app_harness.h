// The whole command surface without windows: a temporary home, the managed state, a recording
// event sink and the registry the windows would invoke. Tests invoke commands by name with JSON
// arguments and read the one reply and the events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "app/app_commands.h"
#include "bridge/command_registry.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace test {

class AppHarness {
 public:
  struct Options {
    // Nothing listens there: requests fail at once with a connection error.
    std::string backend_url = "http://127.0.0.1:9";
    std::optional<std::string> token;    // held as the session at start
    std::optional<std::string> account;  // the current account at start
    bool open_database = true;
    // The permission mode's rescope (the approvals state's account file).
    app::RescopeSetting permission_mode;
    // Fills in the agent's services (the harness sets the backend and the running flag);
    // services left empty are the program's defaults.
    std::function<void(agent::AgentParts&)> agent_parts;
    app::AccountOptions accounts = {std::chrono::seconds(2), std::chrono::milliseconds(200)};
  };

  AppHarness();
  explicit AppHarness(Options options);
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // Invokes `name` as the windows do, with `args_json` (JSON text) as its arguments, and waits
  // for its reply; a name that is not a command is rejected with "Command {name} not found".
  // Fails the test when a command answers more than once or not within 10 s.
  bridge::CommandReply invoke(std::string name, std::string_view args_json = "{}");
  // The reply as text: the JSON of a reply, or "error: " followed by the error text.
  std::string call(std::string name, std::string_view args_json = "{}");

  RecordingEventSink& events() { return *events_; }
  app::ManagedState& state() { return services_.state; }
  const app::AppServices& services() const { return services_; }
  const bridge::CommandRegistry& commands() const { return *commands_; }
  const TempHome& home() const { return home_; }

 private:
  TempHome home_;
  std::shared_ptr<RecordingEventSink> events_;
  app::AppServices services_;
  std::shared_ptr<bridge::CommandRegistry> commands_;
};

// The reply as AppHarness::call writes it.
std::string reply_text(const bridge::CommandReply& reply);

}  // namespace test
