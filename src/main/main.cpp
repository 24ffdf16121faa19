// The program's entry: the windows with the embedded front end, the command registry and the
// main loop. The full start-up order (state, services, shortcuts) replaces the one command here.
#include <atomic>
#include <cstdlib>

#include "app/command_registry.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "platform/web_assets.h"
#include "platform/web_windows.h"
#include "rt/runtime.h"

namespace {

// Set by the desktop test only: the program then runs a fixed check in its main page once it has
// loaded and prints the findings.
constexpr const char* kProbeSwitch = "MARROWLIGHT_SHELL_PROBE";

}  // namespace

int main() {
  if (auto ready = platform::init_ui(); !ready) {
    core::log_error("app", "cannot start the user interface: {}", ready.error().message());
    return 101;
  }

  auto& runtime = rt::Runtime::global();
  auto main_thread = platform::make_main_thread();
  auto opener = platform::make_system_opener();

  // No run exists yet, so the agent is never running.
  std::atomic<bool> running{false};
  app::CommandRegistry commands;
  commands.add("is_agent_running", app::CommandMode::main_thread,
               [&running](core::Json) -> boost::asio::awaitable<app::CommandReply> {
                 co_return core::OrderedJson(running.load(std::memory_order_acquire));
               });

  auto windows = platform::make_web_windows(
      {commands, *opener, *main_thread, runtime, platform::embedded_frontend()});

  if (const char* probe = std::getenv(kProbeSwitch); probe != nullptr && *probe != '\0') {
    windows->run_page_probe(
        "main", [](std::string findings) { core::log("shell", "probe: {}", findings); });
  }

  platform::run_ui_loop();
  return 0;
}
