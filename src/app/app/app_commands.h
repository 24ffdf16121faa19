// The work of the shell's own commands (accounts, the run's start and stop, diagnostics) and the
// wiring of every module's commands into one command surface.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "app/accounts.h"
#include "app/managed_state.h"
#include "app/panel_commands.h"
#include "app/shortcuts_wiring.h"
#include "backend/not_signed_in.h"
#include "backend/signin.h"
#include "bridge/command_registry.h"
#include "bridge/event_listeners.h"
#include "bridge/event_sink.h"
#include "computer_step/screen_desktop.h"
#include "core/clock.h"
#include "floating_bar/commands.h"
#include "platform/opener.h"
#include "platform/permission_probes.h"
#include "platform/sounds.h"
#include "platform/workspace.h"
#include "tray/tray.h"

namespace agent {
class Agent;
}
namespace approvals {
class Approvals;
}
namespace browser {
class AgentChrome;
}
namespace rt {
class Runtime;
}

namespace dictation_flow {
class DictationFlow;
}

namespace app {

inline constexpr std::string_view kNotSignedInText = backend::kNotSignedInText;
inline constexpr std::string_view kAlreadyRunningText = "Agent is already running";

struct AppServices {
  ManagedState state;
  std::shared_ptr<agent::Agent> agent;  // held behind AppState's agent lock
  // The same approvals state the agent holds; the permission-mode and approval commands.
  std::shared_ptr<approvals::Approvals> approvals;
  rt::Runtime* runtime = nullptr;  // where run tasks go; the global runtime when null
  std::shared_ptr<bridge::EventSink> events;
  // The program's own listeners; `events` reaches them after the windows.
  std::shared_ptr<bridge::EventListeners> listeners = std::make_shared<bridge::EventListeners>();
  std::shared_ptr<platform::Opener> opener;  // the system browser for sign-in
  AccountOptions accounts;
  backend::SignInOptions sign_in;
  core::Clock* clock = &core::real_clock();
  // The one owner of the agent's Chrome (the profile commands open and clear through it), the
  // desktop (window activation, settings panels) and the permission probes; the commands that
  // need one are not registered without it.
  std::shared_ptr<browser::AgentChrome> agent_chrome;
  std::shared_ptr<platform::Workspace> desktop;
  std::shared_ptr<platform::PermissionProbes> permission_probes;
  // The main window as the floating bar drives it, filled once the windows exist.
  std::shared_ptr<floating_bar::BarWindowSlot> bar_window =
      std::make_shared<floating_bar::BarWindowSlot>();
  std::shared_ptr<WindowsSlot> windows = std::make_shared<WindowsSlot>();
  // The computer tool's desktop, which learns the panels once the windows exist.
  std::shared_ptr<computer_step::ScreenDesktop> screen_desktop;
  // The menu-bar item, made by the setup hook.
  std::shared_ptr<tray::App> tray = std::make_shared<tray::App>();
  // Hold-to-dictate: the dictation key's press and release, anywhere on the desktop.
  std::shared_ptr<dictation_flow::DictationFlow> dictation;
  // The sound cues of the hold-to-talk keys and the help capture; silent while unset.
  std::shared_ptr<platform::Sounds> sounds;
  // Plays the screenshot sound after a capture for the help view; nothing while unset.
  std::function<void()> screen_flash;
  // The global shortcuts' grabs and the voice services they call.
  std::shared_ptr<ShortcutSlot> shortcuts = std::make_shared<ShortcutSlot>();
  // The inbox's watcher thread, started by the setup hook. Last, so it is the first to go: it is
  // stopped and joined before the rest of the services and the program's static objects.
  std::jthread inbox_watcher;
};

// Registers the work of every command this build has into `work` (by name, without argument
// checks: the surface checks them first).
void register_command_work(bridge::CommandRegistry& work, const AppServices& services);

// The registry the windows invoke: all commands of the table, argument-checked. Added to `into`
// when given (the windows may hold it before the services exist), else to a new registry.
std::shared_ptr<bridge::CommandRegistry> build_command_surface(
    const AppServices& services, std::shared_ptr<bridge::CommandRegistry> into = nullptr);

}  // namespace app
