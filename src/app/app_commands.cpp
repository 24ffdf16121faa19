/*
 * Registers what each command does and puts the checked surface in front of it. The handlers
 * capture copies of the services they use, so they do not depend on the AppServices they were
 * built from. Short commands answer on the main thread through now(), while those that wait for
 * the backend or a run are coroutines in task mode. A group whose service is absent is left out,
 * and the surface then answers its commands with the "not available" text.
 */
#include "app/app_commands.h"

#include "app/arguments.h"
#include "app/command_surface.h"
#include "app/run_entry.h"
#include "approvals/commands.h"
#include "backend/passthrough.h"
#include "core/log.h"
#include "inbox/commands.h"
#include "rt/runtime.h"
#include "run_mode/commands.h"
#include "run_report/commands.h"
#include "storage/history_commands.h"

namespace app {
namespace {

namespace asio = boost::asio;
constexpr CommandMode sync = CommandMode::main_thread;
constexpr CommandMode task = CommandMode::task;

const core::OrderedJson kNull = core::OrderedJson(nullptr);

// Wraps a finished reply as an awaitable; the reply is taken by value, so it lives in the
// coroutine's frame until it is awaited.
asio::awaitable<CommandReply> ready(CommandReply reply) {
  co_return reply;
}

// A command answered at once from its (already checked) arguments.
template <class Body>
CommandHandler now(Body body) {
  // The body has finished before the awaitable is made, so `args` may go away when the handler
  // returns. A slow body would hold up the thread that calls the handler.
  return [body = std::move(body)](core::Json args) { return ready(body(Arguments(args))); };
}

// The parameters are values and not references, as in the other coroutines here: the shared
// pointers keep the backend, the events and the opener alive while the sign-in is suspended, even
// if the caller has let go of them.
asio::awaitable<CommandReply> sign_in_command(std::shared_ptr<backend::Backend> backend,
                                              std::shared_ptr<EventSink> events,
                                              std::shared_ptr<platform::Opener> opener,
                                              backend::SignInOptions options) {
  auto signed_in = co_await backend::sign_in(*backend, *events, *opener, std::move(options));
  if (!signed_in) co_return std::unexpected(signed_in.error());
  co_return kNull;
}

asio::awaitable<CommandReply> backend_request_command(std::shared_ptr<backend::Backend> backend,
                                                      std::shared_ptr<EventSink> events,
                                                      core::Json args) {
  // `args` belongs to the coroutine's frame, so it stays valid for `read` while the request is
  // under way.
  Arguments read(args);
  auto response = co_await backend::backend_request(*backend, *events, read.string("method"),
                                                    read.string("path"), read.value("body"));
  if (!response) co_return std::unexpected(response.error());
  co_return backend::to_ordered_json(*response);
}

asio::awaitable<CommandReply> sign_out_command(ManagedState state,
                                               std::shared_ptr<EventSink> events,
                                               AccountOptions options) {
  // Signing out has no failure to pass on: the reply is null once the work is done, unlike
  // remove_my_data, whose error text reaches the caller.
  co_await sign_out_completely(std::move(state), std::move(events), options);
  co_return kNull;
}

asio::awaitable<CommandReply> remove_my_data_command(ManagedState state,
                                                     std::shared_ptr<EventSink> events,
                                                     AccountOptions options) {
  auto removed = co_await remove_my_data(std::move(state), std::move(events), options);
  if (!removed) co_return std::unexpected(removed.error());
  co_return kNull;
}

void register_session_commands(CommandRegistry& work, const AppServices& s) {
  auto backend = s.state.backend;
  // Without a backend none of the three session commands is registered. Without an opener only
  // sign_in is missing, and invoking it then gives "sign_in is not available on this computer
  // yet".
  if (!backend) return;
  work.add("auth_status", sync, now([backend](const Arguments&) -> CommandReply {
             return backend::to_ordered_json(backend::auth_status(*backend));
           }));
  if (s.opener) {
    work.add("sign_in", task,
             [backend, events = s.events, opener = s.opener, options = s.sign_in](core::Json) {
               return sign_in_command(backend, events, opener, options);
             });
  }
  work.add("backend_request", task, [backend, events = s.events](core::Json args) {
    return backend_request_command(backend, events, std::move(args));
  });
}

void register_account_commands(CommandRegistry& work, const AppServices& s) {
  // The handlers take a copy of the managed state, so they work on the objects it held at
  // registration; a pointer replaced in services.state later does not reach them.
  const ManagedState state = s.state;
  work.add("set_active_account", sync, now([state](const Arguments& args) -> CommandReply {
             auto changed = set_active_account(state, args.string("accountId"));
             if (!changed) return std::unexpected(changed.error());
             return core::OrderedJson(*changed);
           }));
  work.add("clear_active_account", sync, now([state](const Arguments&) -> CommandReply {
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

void register_run_commands(CommandRegistry& work, const AppServices& s) {
  auto app = s.state.app;
  if (!app) return;
  work.add("stop_agent", sync, now([app](const Arguments&) -> CommandReply {
             // This only sets flags: the reply comes back at once, while the run may still be on
             // its way to its next check. is_agent_running can therefore answer false before the
             // run has returned.
             app->request_stop();
             core::log("app", "Stop requested");
             return kNull;
           }));
  work.add("is_agent_running", sync, now([app](const Arguments&) -> CommandReply {
             return core::OrderedJson(app->is_running());
           }));
  // The report commands get the same running flag that request_stop clears.
  run_report::register_commands(work, app->running());
  if (!s.agent) return;
  // Both commands copy this entry, so they share one state and one agent; the global runtime
  // stands in when the services name none.
  RunEntry entry{s.state, s.agent, s.events, s.runtime ? s.runtime : &rt::Runtime::global()};
  work.add("run_agent", task,
           [entry](core::Json args) { return run_agent(entry, std::move(args)); });
  work.add("show_agent_browser", task, [entry](core::Json) { return show_agent_browser(entry); });
}

}  // namespace

// Fills the inner registry with the commands' work. A name added here is reachable from the
// windows only if the command table lists it too, since the surface is built from the table.
void register_command_work(CommandRegistry& work, const AppServices& services) {
  register_session_commands(work, services);
  register_account_commands(work, services);
  register_run_commands(work, services);
  storage::register_history_commands(work);
  if (services.state.run_mode) {
    run_mode::register_commands(work, services.state.run_mode, services.events);
  }
  if (services.approvals) {
    approvals::register_commands(work, services.approvals, services.events);
  }
  if (services.state.inbox) {
    inbox::register_inbox_commands(work, services.state.inbox, *services.clock);
  }
  work.add("debug_log", sync, now([](const Arguments& args) -> CommandReply {
             // The message is printed as received, without trimming.
             core::log("frontend", "{}", args.string("message"));
             return kNull;
           }));
}

// Two registries are made: `work` holds the handlers, and `surface` holds one checking entry for
// each command of the table. The surface's entries share ownership of `work`, so only the surface
// has to be kept.
std::shared_ptr<CommandRegistry> build_command_surface(const AppServices& services) {
  auto work = std::make_shared<CommandRegistry>();
  register_command_work(*work, services);
  auto surface = std::make_shared<CommandRegistry>();
  install_command_surface(*surface, std::move(work));
  return surface;
}

}  // namespace app
