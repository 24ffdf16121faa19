// The program's start-up before its windows exist, and what it does around its main loop: the
// services every command and handler reaches, built in a fixed order; the window-event and
// run-event handlers; the setup hook that runs once the loop is ready.
#pragma once

#include <memory>
#include <string_view>

#include "app/app_commands.h"
#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "core/error.h"
#include "floating_bar/floating_bar.h"
#include "platform/main_thread.h"
#include "platform/microphone.h"
#include "platform/opener.h"
#include "platform/permission_probes.h"
#include "platform/web_windows.h"
#include "platform/window_settings.h"
#include "platform/workspace.h"

namespace rt {
class Runtime;
}

namespace app {

struct StartupDeps {
  std::shared_ptr<bridge::EventSink> events;  // the windows (attached once they exist)
  std::shared_ptr<platform::Opener> opener;
  rt::Runtime* runtime = nullptr;  // the global runtime when null
  // The desktop (bringing Chrome's window to the front, keeping the user's app in front while
  // it starts, settings panels) and the permission probes; none without a desktop.
  std::shared_ptr<platform::Workspace> desktop;
  std::shared_ptr<platform::PermissionProbes> permission_probes;
  // What the speech sessions record from; the default PulseAudio source when null.
  std::shared_ptr<platform::Microphone> microphone;
  // The registry that receives the command surface (the windows, made before the services so
  // that the main page starts loading at once, already hold it); a new one when null.
  std::shared_ptr<bridge::CommandRegistry> commands;
  // The floating bar's settings, when the bar was shown before the services were built; loaded
  // here when null.
  std::shared_ptr<floating_bar::FloatingBar> floating_bar;
};

struct Started {
  AppServices services;
  std::shared_ptr<bridge::CommandRegistry> commands;  // what the windows invoke
};

// In this order: narrows the application data folder to the user, opens the conversation store (a
// failure is printed as "[app] storage init failed: ..." and start-up goes on without it), creates
// the running flag, loads the backend session and the account's approvals state, assembles the
// agent, registers the managed state (reading the account's run mode) and builds the command
// surface. Reads no other input and never fails.
Started start_services(StartupDeps deps);

// Every window event of every window. Only "main" is acted on: losing focus sends
// "window:blur" with a null payload to all windows (a failed send is ignored).
void on_window_event(bridge::EventSink& events, std::string_view label,
                     const platform::WindowEvent& event);
// The same, and a move of "main" during a user drag becomes the floating bar's new place.
void on_window_event(const AppServices& services, std::string_view label,
                     const platform::WindowEvent& event);

// Once the windows exist: the floating bar drives the main window, follows its moves (through
// on_window_event) and checks the screens every 2 s; the global shortcuts are grabbed.
void attach_windows(const AppServices& services, platform::WebWindows& windows,
                    platform::MainThread& main_thread);

enum class RunEvent { ready, exit };

// Every event of the main loop. At exit the agent's own Chrome is asked to quit.
void on_run_event(RunEvent event);

// At the program's exit, before the runtime stops: a run still going is stopped, so a computer
// call ends at its next step instead of holding the exit up.
void stop_run_for_exit(const AppServices& services);
// After the runtime has stopped: what a computer call still held down (a modifier, a button) is
// let go, so the user's keyboard and pointer are not left pressed.
void release_model_input(const AppServices& services);

// Runs once on the main thread when the loop is ready: starts the inbox watcher.
core::Result<void> setup_app(AppServices& services);

// The floating bar's settings: its place belongs to the installation, not to an account; a move
// is saved a moment later on `runtime`.
std::shared_ptr<floating_bar::FloatingBar> load_floating_bar(rt::Runtime& runtime);

// As soon as the windows exist, before the services are built: the floating bar goes on screen
// at its place in its compact size (width x height) unless the user hid it, before its page has
// loaded; the page then sizes it.
void show_bar_at_start(floating_bar::FloatingBar& bar, platform::WebWindows& windows, double width,
                       double height);

}  // namespace app
