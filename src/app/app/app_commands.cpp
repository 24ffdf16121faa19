/*
 * Fills a registry with one handler per command name and places it behind the surface that the
 * windows invoke. build_command_surface creates the inner registry, register_command_work passes
 * it with the AppServices through each module's registration, and install_command_surface then
 * joins the two. Handlers capture copies of the state and shared pointers, so they keep working
 * after the AppServices reference is gone. Several modules are left out when their service is
 * null, so the set of commands depends on what was filled in before the registration.
 */
#include "app/app_commands.h"

#include "app/run_entry.h"
#include "app/voice_wiring.h"
#include "approvals/commands.h"
#include "backend/commands.h"
#include "bridge/arguments.h"
#include "bridge/command_surface.h"
#include "core/log.h"
#include "dictation_settings/commands.h"
#include "inbox/commands.h"
#include "permissions/commands.h"
#include "permissions/profile_commands.h"
#include "rt/runtime.h"
#include "run_mode/commands.h"
#include "run_report/commands.h"
#include "storage/history_commands.h"

namespace app {
namespace {

namespace asio = boost::asio;
using bridge::answer_now;
using bridge::Arguments;
using bridge::CommandReply;
// In the add calls below, handlers wrapped in answer_now use sync or serial; those that hand back
// a coroutine or start a run use task.
constexpr bridge::CommandMode sync = bridge::CommandMode::main_thread;
constexpr bridge::CommandMode task = bridge::CommandMode::task;
constexpr bridge::CommandMode serial = bridge::CommandMode::serial;

const core::OrderedJson kNull = core::OrderedJson(nullptr);

// The parameters are taken by value so that they live in the coroutine's frame while the sign-out
// is suspended waiting for the run. Sign-out reports no error, hence the plain null reply.
asio::awaitable<CommandReply> sign_out_command(ManagedState state,
                                               std::shared_ptr<bridge::EventSink> events,
                                               AccountOptions options) {
  co_await sign_out_completely(std::move(state), std::move(events), options);
  co_return kNull;
}

asio::awaitable<CommandReply> remove_my_data_command(ManagedState state,
                                                     std::shared_ptr<bridge::EventSink> events,
                                                     AccountOptions options) {
  auto removed = co_await remove_my_data(std::move(state), std::move(events), options);
  // On a failure the work has already been told to stop and the session end was attempted, but the
  // account is still current, so the command can be invoked again.
  if (!removed) co_return std::unexpected(removed.error());
  co_return kNull;
}

void register_account_commands(bridge::CommandRegistry& work, const AppServices& s) {
  const ManagedState state = s.state;
  // The reply tells whether another account was replaced: going from A to B gives true, while A to
  // A, or no account to A, gives false.
  work.add("set_active_account", serial, answer_now([state](const Arguments& args) -> CommandReply {
             auto changed = set_active_account(state, args.string("accountId"));
             if (!changed) return std::unexpected(changed.error());
             return core::OrderedJson(*changed);
           }));
  work.add("clear_active_account", serial, answer_now([state](const Arguments&) -> CommandReply {
             clear_active_account(state);
             return kNull;
           }));
  work.add("sign_out", task, [state, events = s.events, options = s.accounts](core::Json) {
    return sign_out_command(state, events, options);
  });
  work.add("remove_my_data", task, [state, events = s.events, options = s.accounts](core::Json) {
    return remove_my_data_command(state, events, options);
  });
}

// Registers in two stages: without the app state there are no run commands at all, and without an
// agent only stopping, the running query and the run report are available.
void register_run_commands(bridge::CommandRegistry& work, const AppServices& s) {
  auto app = s.state.app;
  if (!app) return;
  // Only signals the stop and returns. The flag is cleared at once, so is_agent_running can answer
  // false while the stopped run still holds the agent lock.
  work.add("stop_agent", sync, answer_now([app](const Arguments&) -> CommandReply {
             app->request_stop();
             core::log("app", "Stop requested");
             return kNull;
           }));
  work.add("is_agent_running", sync, answer_now([app](const Arguments&) -> CommandReply {
             return core::OrderedJson(app->is_running());
           }));
  run_report::register_commands(work, app->running());
  if (!s.agent) return;
  // Both handlers below copy this entry, which shares ownership of the agent. The runtime is a raw
  // pointer and must outlive them.
  RunEntry entry{s.state, s.agent, s.events, s.runtime ? s.runtime : &rt::Runtime::global()};
  work.add("run_agent", task,
           [entry](core::Json args) { return run_agent(entry, std::move(args)); });
  work.add("show_agent_browser", task, [entry](core::Json) { return show_agent_browser(entry); });
}

void register_browser_profile_commands(bridge::CommandRegistry& work, const AppServices& s) {
  rt::Runtime& runtime = s.runtime ? *s.runtime : rt::Runtime::global();
  if (s.permission_probes) {
    permissions::register_commands(
        work, s.permission_probes,
        s.desktop ? s.desktop
                  : std::shared_ptr<platform::Workspace>(platform::make_unavailable_workspace()),
        runtime);
  }
  if (s.agent_chrome) {
    permissions::register_profile_commands(
        work, s.agent_chrome, {.runtime = &runtime, .clock = s.clock, .desktop = s.desktop});
  }
}

}  // namespace

void register_command_work(bridge::CommandRegistry& work, const AppServices& services) {
  if (services.state.backend) {
    backend::register_commands(work, services.state.backend, services.events, services.opener,
                               services.sign_in);
  }
  register_account_commands(work, services);
  register_run_commands(work, services);
  storage::register_history_commands(work, services.state.database);
  if (services.state.run_mode) {
    run_mode::register_commands(work, services.state.run_mode, services.events);
  }
  if (services.approvals) {
    approvals::register_commands(work, services.approvals, services.events);
  }
  // The clock is dereferenced here, so it must not be null when an inbox is set.
  if (services.state.inbox) {
    inbox::register_inbox_commands(work, services.state.inbox, *services.clock);
  }
  register_browser_profile_commands(work, services);
  register_panel_commands(work, services.windows);
  register_voice_commands(work, services, voice_cues(services.sounds));
  register_capture_commands(work, services.screen_desktop, services.screen_flash);
  if (services.state.dictation_settings)
    dictation_settings::register_commands(work, services.state.dictation_settings);
  if (services.state.floating_bar) {
    floating_bar::register_commands(work, services.state.floating_bar, services.bar_window,
                                    services.events);
  }
  // Captures the slot and not its grabs, so each call reports the grabs held at that moment; a
  // null slot gives an empty list.
  work.add("get_shortcuts", sync, answer_now([slot = services.shortcuts](const Arguments&) {
             return CommandReply(
                 shortcuts_report(slot ? slot->grabs : std::vector<platform::HotkeyGrab>{}));
           }));
  // Whether the desktop shows the tray icon: where it does not, the page names another way back
  // for a hidden bar.
  work.add("get_tray_shown", sync, answer_now([item = services.tray](const Arguments&) {
             // Read on each call because the tray is filled in later by the setup hook; until then
             // the answer is false.
             return CommandReply(core::OrderedJson(item && item->tray && item->tray->shown()));
           }));
  // The message is passed as an argument to a fixed format, so braces inside it are printed and
  // not read as placeholders.
  work.add("debug_log", sync, answer_now([](const Arguments& args) -> CommandReply {
             // The message is printed as received, without trimming.
             core::log("frontend", "{}", args.string("message"));
             return kNull;
           }));
}

std::shared_ptr<bridge::CommandRegistry> build_command_surface(
    const AppServices& services, std::shared_ptr<bridge::CommandRegistry> into) {
  auto work = std::make_shared<bridge::CommandRegistry>();
  register_command_work(*work, services);
  // Moving the parameter leaves the caller's own pointer intact, so a window already holding that
  // registry sees the commands added to it.
  auto surface = into ? std::move(into) : std::make_shared<bridge::CommandRegistry>();
  bridge::install_command_surface(*surface, std::move(work));
  return surface;
}

}  // namespace app
