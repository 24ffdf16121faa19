/*
 * Turns the front end's arguments into a run request, checks that a run may start and spawns the
 * task that carries it out. The agent lock is taken twice: by `run_agent` for its checks, then by
 * the task for the whole run. Between the two, `admit_run` hands out the stop source that the task
 * passes to `run_returned` at the end. The command answers as soon as the task is spawned, so an
 * error from the run itself goes to the log and not into that answer.
 */
#include "app/run_entry.h"

#include "agent/agent.h"
#include "app/app_commands.h"
#include "bridge/arguments.h"
#include "core/log.h"
#include "rt/runtime.h"
#include "rt/stop.h"

namespace app {
namespace {

namespace asio = boost::asio;

agent::RunRequest run_request(const ManagedState& state, const core::Json& args) {
  bridge::Arguments read(args);
  agent::RunRequest request;
  request.instructions = read.string("instructions");
  request.model = read.string("model");
  // A screen the user has just granted always means computer mode.
  request.mode = read.boolean("screenGranted") || !state.run_mode ? api::AgentMode::Computer
                                                                  : state.run_mode->current();
  request.voice_mode = read.boolean("voiceMode");
  // `at` throws when a key is missing, so `history` must be present, if only as an empty list, and
  // each message needs its role and content. The context references below may be left out
  // altogether.
  for (const auto& message : args.at("history")) {
    request.history.push_back(
        {message.at("role").get<std::string>(), message.at("content").get<std::string>()});
  }
  request.context_screenshot = read.optional_string("contextScreenshot");
  request.conversation_id = read.optional_string("conversationId");
  request.attachments = read.strings("attachments");
  if (auto refs = read.value("contextRefs")) {
    for (const auto& ref : *refs) {
      request.context_refs.push_back({ref.at("kind").get<std::string>(),
                                      ref.at("id").get<std::string>(),
                                      ref.at("label").get<std::string>()});
    }
  }
  return request;
}

// The instructions are the user's clinical text: only their length is logged.
void log_run_request(const agent::RunRequest& request) {
  core::log(
      "app",
      "run_agent called with: <{} chars> (model: {}, mode: {}, voice: {}, history: {} msgs, "
      "screenshot: {}, conv: {})",
      request.instructions.size(), request.model, api::diagnostic_name(request.mode),
      request.voice_mode, request.history.size(), request.context_screenshot.has_value(),
      request.conversation_id ? "Some(\"" + *request.conversation_id + "\")" : std::string("None"));
}

// Takes its arguments by value because the task goes on after `run_agent` has returned; references
// to that function's locals would dangle.
asio::awaitable<void> run_task(RunEntry entry, agent::RunRequest request, rt::StopSource stop) {
  auto& app = entry.state.app;
  // Lives until the coroutine ends, so `run_returned` below is called with the agent still held.
  auto guard = co_await app->agent_lock().lock();
  auto token = stop.token();
  auto result = co_await entry.agent->run(*entry.events, std::move(request), std::move(token));
  if (result) {
    core::log("app", "Agent finished");
  } else {
    core::log("app", "Agent error: {}", result.error().debug());
  }
  // Reached both by a finished run and by one that returned an error, and given the stop source of
  // this very run.
  app->run_returned(stop);
}

}  // namespace

asio::awaitable<bridge::CommandReply> run_agent(RunEntry entry, core::Json args) {
  auto request = run_request(entry.state, args);
  log_run_request(request);
  auto& app = entry.state.app;
  {
    // Held only for the checks: a run in progress holds it, so this waits for that run to end.
    auto guard = co_await app->agent_lock().lock();
    if (app->is_running()) co_return std::unexpected(std::string(kAlreadyRunningText));
    // A missing backend gets the same answer as a signed-out user.
    if (!entry.state.backend || !entry.state.backend->is_signed_in()) {
      co_return std::unexpected(std::string(kNotSignedInText));
    }
  }
  // Called once the checks' guard is gone. An empty result is the refusal while an update is being
  // installed, and then no task is spawned.
  auto stop = app->admit_run();
  if (!stop) co_return std::unexpected(std::string(kUpdateInstallingText));
  // The task gets its own copy of `entry`, while the request and the stop source are moved into it
  // and must not be used after this line.
  rt::spawn(*entry.runtime, run_task(entry, std::move(request), std::move(*stop)));
  co_return core::OrderedJson(nullptr);
}

asio::awaitable<bridge::CommandReply> show_agent_browser(RunEntry entry) {
  // Handed on by reference instead of being locked here, so the agent's function decides when to
  // take it.
  auto& agent_lock = entry.state.app->agent_lock();
  auto shown = co_await agent::show_agent_browser(agent_lock, *entry.agent);
  if (!shown) co_return std::unexpected(shown.error());
  co_return core::OrderedJson(nullptr);
}

}  // namespace app
