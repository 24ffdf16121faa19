#include "app/startup.h"
#include "app/shortcuts.h"
#include "app/voice_wiring.h"
#include "linux_pulse/canberra_sounds.h"

#include <boost/asio/detached.hpp>

#include "app/speech.h"

#include "agent/agent.h"
#include "app/dictation_wiring.h"
#include "app/events.h"
#include "app/tray_wiring.h"
#include "approvals/approvals.h"
#include "browser/agent_chrome.h"
#include "browser/agent_session.h"
#include "browser/chrome_process.h"
#include "clipboard/computer_paste.h"
#include "computer_step/screen_desktop.h"
#include "computer_step/screen_step.h"
#include "core/file.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "decide/decider.h"
#include "image_view/image_desktop.h"
#include "inbox/commands.h"
#include "inbox/watcher.h"
#include "linux_pulse/pulse_microphone.h"
#include "linux_webkit/gtk_bar_window.h"
#include "linux_webkit/gtk_panel.h"
#include "linux_x11/desktop_services.h"
#include "linux_x11/x11_clipboard.h"
#include "linux_x11/x11_screen.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "storage/database.h"
#include "ui_tools/ui_tools.h"

namespace app {

namespace {

// A coroutine of its own, so the decider it asks lives in its frame.
boost::asio::awaitable<bool> ask_readiness(std::shared_ptr<decide::Decider> decider,
                                           std::string action, std::string screenshot) {
  auto asking = decider->readiness(std::move(action), std::move(screenshot));
  co_return co_await std::move(asking);
}

}  // namespace

Started start_services(StartupDeps deps) {
  // The folder holds the clinical history and the session: its folders are the user's alone, also
  // when an older program left them open. The database narrows its own files; the session reader
  // refuses a session file open to others rather than narrowing it.
  core::make_tree_private(data_dirs::app_data_dir());
  std::shared_ptr<storage::Database> database;
  if (auto opened = storage::Database::open(data_dirs::app_data_dir() / storage::kDatabaseFileName,
                                            data_dirs::current_account);
      opened) {
    database = std::move(*opened);
    core::log("storage", "db initialized");
  } else {
    // The store's own operations report that it is missing; the program still starts.
    core::log_error("app", "storage init failed: {}", opened.error().display());
  }
  auto running = std::make_shared<std::atomic<bool>>(false);
  auto backend = backend::Backend::load();
  const auto account_dir = data_dirs::scoped_dir();
  auto approvals = approvals::Approvals::load(account_dir / kPermissionModeFile);

  agent::AgentParts parts;
  parts.backend = backend;
  parts.database = database;
  parts.running = running;
  parts.approvals = approvals;
  parts.browser = std::make_shared<browser::BrowserSlot>();
  parts.speech_factory = [backend] { return make_speech(backend); };
  rt::Runtime& runtime = deps.runtime != nullptr ? *deps.runtime : rt::Runtime::global();
  // One owner of the agent's Chrome for the program's whole life; every client attaches to it.
  auto agent_chrome = std::make_shared<browser::AgentChrome>(runtime.io_executor());
  browser::ConnectOptions connect_options;
  connect_options.client.desktop = deps.desktop;
  connect_options.client.runtime = &runtime;
  parts.browser_connector = browser::make_connector(agent_chrome, std::move(connect_options));
  // The element tools read and operate the desktop's apps; under Wayland or without a display the
  // services are the stand-ins that answer with their permission texts.
  auto desktop = std::make_shared<linux_x11::DesktopServices>(linux_x11::make_desktop_services());
  // The computer tool drives the whole screen; under Wayland or without a display the screen is
  // the stand-in, so a computer-mode run ends as "computer_unavailable" instead of acting blind.
  std::shared_ptr<platform::Screen> screen = linux_x11::make_x11_screen();
  auto screen_desktop = std::make_shared<computer_step::ScreenDesktop>(
      screen,
      ax::Desktop{*desktop->accessibility, *desktop->workspace, *desktop->windows,
                  core::real_clock()},
      desktop, image_view::make_image_desktop());
  // Long texts are pasted through the clipboard, the user's own copy put back afterwards, with
  // the chord the focused app pastes with. A stopped run does not wait for the app to read it.
  std::shared_ptr<platform::Clipboard> clipboard = linux_x11::make_x11_clipboard();
  screen_desktop->set_paste(clipboard::computer_paste(
      clipboard, std::shared_ptr<platform::Workspace>(desktop, desktop->workspace.get()),
      [running] { return !running->load(std::memory_order_acquire); }));
  parts.desktop = screen_desktop;
  ui_tools::TargetServices element_services{
      runtime,
      ax::Desktop{*desktop->accessibility, *desktop->workspace, *desktop->windows,
                  core::real_clock()},
      parts.browser,
      [] { return data_dirs::scoped_dir(); },
      running,
      desktop};
  // In computer mode a native app's screenshot is the screen the model clicks in, as the
  // computer tool's observation is.
  element_services.screen = [screen_desktop] { return screen_desktop->observe(); };
  element_services.own_chrome = ui_tools::own_chrome_of(agent_chrome);
  parts.element_tools =
      std::make_shared<ui_tools::UiTools>(std::move(element_services), *desktop->input);
  auto decider = std::make_shared<decide::Decider>(backend);
  computer_step::SequenceParts sequence_parts;
  sequence_parts.runtime = &runtime;
  sequence_parts.desktop = screen_desktop;
  sequence_parts.running = running;
  sequence_parts.readiness = [decider](std::string action, std::string screenshot) {
    return ask_readiness(decider, std::move(action), std::move(screenshot));
  };
  parts.computer_step = computer_step::make_screen_step(std::move(sequence_parts));

  Started started;
  AppServices& services = started.services;
  services.agent = std::make_shared<agent::Agent>(std::move(parts), runtime);
  services.runtime = &runtime;
  services.events = std::make_shared<bridge::ListeningEventSink>(deps.events, services.listeners);
  services.opener = deps.opener;
  services.approvals = approvals;
  services.agent_chrome = agent_chrome;
  services.desktop = deps.desktop;
  services.screen_desktop = screen_desktop;
  services.permission_probes = deps.permission_probes
                                   ? deps.permission_probes
                                   : platform::make_unavailable_permission_probes();

  ManagedState& state = services.state;
  state.database = database;
  state.app = std::make_shared<AppState>(running);
  state.backend = backend;
  state.permission_mode = [approvals](const std::filesystem::path& dir, bool reset) {
    approvals->rescope(dir / kPermissionModeFile, reset);
  };
  state.inbox = std::make_shared<inbox::InboxState>();
  state.run_mode = std::make_shared<run_mode::RunModeSetting>();
  state.run_mode->rescope(account_dir);
  // Read at every press and release of the dictation hotkey; follows the current account.
  state.dictation_settings = dictation_settings::DictationSettings::load(
      account_dir / dictation_settings::kSettingsFileName);
  state.dictation = [settings = state.dictation_settings](const std::filesystem::path& dir, bool) {
    settings->rescope(dir / dictation_settings::kSettingsFileName);
  };
  state.floating_bar = deps.floating_bar ? deps.floating_bar : load_floating_bar(runtime);

  // The speech sessions live as long as the program; each start opens the microphone anew.
  voice::SessionServices speech;
  speech.microphone = deps.microphone ? deps.microphone : linux_pulse::make_pulse_microphone();
  speech.runtime = &runtime;
  state.voice =
      std::make_shared<voice_cmd::VoiceState>(std::make_shared<voice::VoiceSession>(speech));
  state.global_dictation = std::make_shared<voice_cmd::GlobalDictationState>(
      std::make_shared<voice::DictationSession>(speech));
  state.ptt =
      std::make_shared<voice_cmd::PttState>(std::make_shared<voice::PushToTalkSession>(speech));

  // The hold-to-talk and help sounds; nothing plays without a sound server.
  services.sounds = linux_pulse::make_canberra_sounds();
  services.screen_flash = [sounds = services.sounds] { trigger_screen_flash(*sounds); };
  services.dictation =
      make_dictation_flow(services, make_dictation_desktop(desktop, clipboard, runtime));

  connect_shortcuts_to_voice(services);

  started.commands = build_command_surface(services, std::move(deps.commands));
  return started;
}

void on_window_event(bridge::EventSink& events, std::string_view label,
                     const platform::WindowEvent& event) {
  if (label != "main") return;
  if (std::holds_alternative<platform::WindowFocusLost>(event)) {
    (void)events.emit(kWindowBlurEvent, "null");
  }
}

void on_window_event(const AppServices& services, std::string_view label,
                     const platform::WindowEvent& event) {
  if (services.events) on_window_event(*services.events, label, event);
  const auto* moved = std::get_if<platform::WindowMoved>(&event);
  if (label != "main" || moved == nullptr || !services.state.floating_bar) return;
  services.state.floating_bar->on_moved(services.bar_window->window(), moved->x, moved->y);
}

void attach_windows(const AppServices& services, platform::WebWindows& windows,
                    platform::MainThread& main_thread) {
  services.windows->windows = &windows;
  // Captures for the model leave the program's own windows out.
  if (services.screen_desktop) {
    services.screen_desktop->set_panels(
        {linux_webkit::make_gtk_panel(windows, "main", main_thread),
         linux_webkit::make_gtk_panel(windows, "voice", main_thread),
         linux_webkit::make_gtk_panel(windows, "border", main_thread)});
  }
  attach_shortcuts(services, windows);
  auto bar = services.state.floating_bar;
  if (!bar) return;
  auto slot = services.bar_window;
  slot->set(linux_webkit::make_gtk_bar_window(windows, "main"));
  slot->set_asking([&windows] { return windows.asking_window(); },
                   [&windows](std::string_view label) {
                     return linux_webkit::make_gtk_bar_window(windows, label);
                   });
}

void on_run_event(RunEvent event) {
  if (event == RunEvent::exit) browser::quit_agent_chrome();
}

void stop_run_for_exit(const AppServices& services) {
  if (services.state.app && services.state.app->is_running()) {
    core::log("app", "quitting: the running task is stopped");
    services.state.app->request_stop();
  }
}

void release_model_input(const AppServices& services) {
  if (!services.screen_desktop) return;
  if (auto control = services.screen_desktop->control()) control->release_held_keys();
}

core::Result<void> setup_app(AppServices& services) {
  const ManagedState& state = services.state;
  if (state.inbox && state.app && services.events) {
    services.inbox_watcher = inbox::spawn_watcher(state.inbox, state.app->running(),
                                                  inbox::emit_inbox_task(services.events));
  }
  if (auto* windows = services.windows->windows)
    services.windows->panels = linux_webkit::make_gtk_panel_host(*windows);
  // Without its tray the program stops: the display watcher starts only once the tray is up.
  if (auto tray = setup_tray(services); !tray) return tray;
  show_bar_without_tray(services);
  if (auto bar = state.floating_bar; bar && services.windows->windows) {
    linux_webkit::watch_displays([bar, slot = services.bar_window] {
      auto& window = slot->window();
      bar->reposition(window, window.displays());
    });
  }
  return {};
}

std::shared_ptr<floating_bar::FloatingBar> load_floating_bar(rt::Runtime& runtime) {
  return floating_bar::FloatingBar::load(
      data_dirs::app_data_dir() / floating_bar::kSettingsFileName,
      [&runtime](std::chrono::milliseconds delay, std::function<void()> task) {
        boost::asio::co_spawn(
            runtime.io_executor(),
            [delay, task = std::move(task)]() -> boost::asio::awaitable<void> {
              auto wait = rt::sleep_real(delay);
              co_await std::move(wait);
              task();
            },
            boost::asio::detached);
      });
}

void show_bar_at_start(floating_bar::FloatingBar& bar, platform::WebWindows& windows, double width,
                       double height) {
  auto window = linux_webkit::make_gtk_bar_window(windows, "main");
  bar.show_at_start(*window, {width, height, floating_bar::Placement::bar});
}

}  // namespace app
