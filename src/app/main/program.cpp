// The program's body, entered from main.cpp once the command line says to start: the
// configuration, the windows with the embedded front end (the main page starts loading at once),
// the services in their start-up order, the main loop, and the agent's Chrome asked to quit at
// exit.
// Any failure before the loop runs ends the program with status 101.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <variant>

#include "app/config.h"
#include "app/shortcuts_wiring.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/tray_wiring.h"
#include "app/updater_wiring.h"
#include "app/voice_wiring.h"
#include "backend/base_url.h"
#include "core/log.h"
#include "core/thread.h"
#include "main/program_entry.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "platform/permission_probes.h"
#include "platform/web_assets.h"
#include "platform/web_windows.h"
#include "platform/workspace.h"
#include "rt/runtime.h"
#include "storage/saver.h"
#include "updater/platform.h"

namespace {

constexpr int kStartupFailed = 101;
constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;

// Set by the desktop tests only: the program then runs a fixed check in its main page once it has
// loaded and prints the findings. The value names the check ("run": follow one run to its end).
constexpr const char* kProbeSwitch = "MARROWLIGHT_SHELL_PROBE";

}  // namespace

int marrowlight_computer_run(int /*argc*/, char** /*argv*/) {
  updater::keep_started_pipe_private();
  // An address that is not one stops the program here: the session's token goes to no address the
  // user did not give.
  if (auto base_url = backend::check_api_url_environment(); !base_url) {
    core::log_error("app", "{}", base_url.error());
    return kStartupFailed;
  }
  // Before anything else: a second copy must not touch the first one's data.
  auto claimed = app::claim_instance(app::instance_folder());
  if (!claimed) {
    core::log_error("app", "cannot check for a running copy: {}", claimed.error().display());
    return kStartupFailed;
  }
  if (auto* running = std::get_if<app::AlreadyRunning>(&*claimed)) {
    core::log("app", "{}", running->line());
    return EXIT_SUCCESS;
  }
  auto instance = std::move(std::get<std::unique_ptr<app::SingleInstance>>(*claimed));

  if (auto ready = platform::init_ui(); !ready) {
    core::log_error("app", "cannot start the user interface: {}", ready.error().message());
    return kStartupFailed;
  }
  auto& runtime = rt::Runtime::global();
  std::shared_ptr<platform::MainThread> main_thread = platform::make_main_thread();
  std::shared_ptr<platform::Opener> opener = platform::make_system_opener();

  app::AppConfig config;
  auto built = core::run_on_own_thread("app-config", kConfigStackSize,
                                       [&config] { config = app::build_app_config(); });
  if (!built) {
    if (built.error().kind == core::ThreadFailure::Kind::not_created) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                   built.error().message.c_str());
    } else {
      std::fprintf(stderr, "creating the application configuration failed: %s\n",
                   built.error().message.c_str());
    }
    runtime.stop();
    return kStartupFailed;
  }

  // The windows come before the services: the main page's web process starts now and boots while
  // the services are built, and the page's commands reach the surface once the loop runs. Window
  // events wait for the loop too, when the services exist.
  auto commands = std::make_shared<bridge::CommandRegistry>();
  app::Started started;
  std::shared_ptr<platform::WebWindows> windows = platform::make_web_windows(
      {*commands, *opener, *main_thread, runtime, platform::embedded_frontend(), config.windows,
       [&started](std::string_view label, const platform::WindowEvent& event) {
         app::on_window_event(started.services, label, event);
       },
       [&started](std::string_view label) {
         return app::open_tray_menu_on_bar(started.services, label);
       }});

  // The bar goes on screen now, in its compact size (the main window's own), while the services
  // are built; its page sizes it once it has loaded.
  auto floating_bar = app::load_floating_bar(runtime);
  if (const auto bar = std::ranges::find(config.windows, "main", &platform::WebWindowSpec::label);
      bar != config.windows.end() && bar->width > 0)
    app::show_bar_at_start(*floating_bar, *windows, bar->width, bar->height);

  auto events = std::make_shared<bridge::ForwardingEventSink>();
  started =
      app::start_services({events, opener, &runtime, platform::make_desktop_workspace(),
                           platform::make_permission_probes(), nullptr, commands, floating_bar});
  events->attach(windows);
  app::attach_windows(started.services, *windows, *main_thread);
  // A later start asks for the main window. Weak handles: the windows and the main thread end
  // with this function, while the listener may live on until the runtime stops.
  instance->listen(runtime, [main_thread = std::weak_ptr(main_thread),
                             weak_windows = std::weak_ptr(windows), &started] {
    if (auto thread = main_thread.lock()) {
      thread->post([weak_windows, &started] {
        if (auto shown = weak_windows.lock()) app::show_for_later_start(started.services, *shown);
      });
    }
  });

  // Before the program replaces itself with an update, the key grabs are let go on the main
  // thread (the tray item's bus connection closes with the exec).
  auto updates = app::make_updater(started.services, config, [&started, main_thread] {
    auto released = std::make_shared<std::promise<void>>();
    auto done = released->get_future();
    main_thread->post([&started, released] {
      app::release_shortcuts(started.services);
      released->set_value();
    });
    (void)done.wait_for(std::chrono::seconds(2));
  });

  int exit_status = EXIT_SUCCESS;
  main_thread->post([&started, &exit_status, updates] {
    started.services.tray->icon = app::tray_icon(platform::embedded_frontend());
    if (auto setup = app::setup_app(started.services); !setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().display().c_str());
      exit_status = kStartupFailed;
      platform::quit_ui_loop();
      return;
    }
    app::start_updater(started.services, updates);
    // Started by an update: the previous version may go now.
    updater::confirm_started();
  });

  if (const char* probe = std::getenv(kProbeSwitch); probe != nullptr && *probe != '\0') {
    windows->run_page_probe(
        "main", probe, [](std::string findings) { core::log("shell", "probe: {}", findings); });
    // The dictation panel's page is checked when something first shows it.
    if (std::string_view(probe) == "events") {
      windows->run_page_probe(
          "dictation", "dictation",
          [](std::string findings) { core::log("shell", "dictation probe: {}", findings); },
          /*when_started=*/true);
    }
    if (std::string_view(probe) != "idle") {
      windows->run_page_probe("border", probe, [](std::string findings) {
        core::log("shell", "border probe: {}", findings);
      });
    }
  }

  platform::run_ui_loop();
  instance.reset();  // later starts now find the lock free
  app::stop_run_for_exit(started.services);
  app::end_speech_captures(started.services.state);
  app::on_run_event(app::RunEvent::exit);
  // Events sent from now on (a run still finishing) have no windows to reach.
  events->attach(nullptr);
  // No task may outlive what it uses: the services and windows below go when this returns, and
  // the libraries' exit handlers (OpenSSL's among them) free their state after that.
  runtime.stop();
  // With no retry left running: a save that failed (a full disk) gets its last try now.
  storage::save_failed_copies_at_quit();
  app::release_model_input(started.services);
  return exit_status;
}
