/*
 * Sets up an agent for its runs, starts them, and sends screenshots of failed actions. The
 * constructor replaces empty services with defaults, while the backend, database and approvals may
 * stay null. A run is handed to a RunDriver, which works on the agent's own parts. A failure shot
 * goes through the poster, which spawns an upload and returns, so its outcome reaches only the
 * log. Showing the browser takes the agent lock first and the browser's mutex second.
 */
#include "agent/agent.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <fmt/core.h>

#include "agent/run_driver.h"
#include "agent/services.h"
#include "api/anthropic_client.h"
#include "api/model_caller.h"
#include "approvals/tool_gate.h"
#include "bash/shell.h"
#include "core/log.h"
#include "marrowlight/backend_rpc.h"
#include "net/status_text.h"
#include "platform/desktop_description.h"
#include "rt/channel.h"
#include "rt/mutex.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "tool_policy/marrowlight_tools.h"
#include "voice/speech.h"

namespace agent {

namespace {

// The bound of one failure-shot upload, from connecting to the end of the reply.
constexpr auto kFailureShotTimeout = std::chrono::seconds(30);

// Takes its arguments by value because it runs as a spawned task: the caller's strings may be gone
// before the request is built, and the shared pointer keeps the backend alive until the reply.
asio::awaitable<void> post_failure_shot(std::shared_ptr<backend::Backend> backend, std::string path,
                                        std::string body) {
  auto request = backend->authed("POST", path);
  if (!request) co_return;  // no session: nothing is sent
  request->headers.set("Content-Type", "application/json");
  request->body = std::move(body);
  // Nobody waits for the upload, so nothing else would ever end one that hangs.
  request->timeout = kFailureShotTimeout;
  // Built as a named local before it is awaited, because g++ 12 destroys the temporaries of a
  // co_await twice.
  auto sending = backend->http().send(std::move(*request));
  auto reply = co_await std::move(sending);
  if (!reply) {
    core::log("agent", "Failure screenshot not sent: {}", reply.error().display());
  } else if (!reply->is_success()) {
    core::log("agent", "Failure screenshot not stored ({})", net::status_text(reply->status));
  }
}

}  // namespace

// The visitor needs an overload for each alternative of the variant, so adding one without
// extending it fails to compile.
std::string AgentError::debug() const {
  struct Visitor {
    std::string operator()(const Api& e) const { return "Api(" + e.error.debug() + ")"; }
    std::string operator()(const Computer& e) const { return "Computer(" + e.failure.debug + ")"; }
    std::string operator()(const Browser& e) const { return "Browser(" + e.error.display() + ")"; }
    std::string operator()(const NotSignedIn&) const { return "NotSignedIn"; }
  };
  return std::visit(Visitor{}, value);
}

Agent::Agent(AgentParts parts, rt::Runtime& runtime, core::Clock& clock)
    : parts_(std::move(parts)), runtime_(&runtime), clock_(&clock) {
  // With this default running() gives a usable flag, which reads false until someone sets it.
  if (!parts_.running) parts_.running = std::make_shared<std::atomic<bool>>(false);
  if (!parts_.gate) {
    // A gate passed in by the caller wins. Otherwise both approvals and a backend are needed,
    // since the backend supplies the judge; with only one of them the unavailable gate is used.
    parts_.gate = parts_.approvals && parts_.backend
                      ? approvals_gate(parts_.approvals, parts_.backend)
                      : approvals::unavailable_gate();
  }
  if (!parts_.shell) parts_.shell = bash::bash_shell();
  if (!parts_.desktop) parts_.desktop = computer::unavailable_desktop();
  if (!parts_.computer_step) parts_.computer_step = computer_step::unavailable_computer_step();
  if (!parts_.browser_connector) parts_.browser_connector = browser::unavailable_browser();
  if (!parts_.browser) parts_.browser = std::make_shared<browser::BrowserSlot>();
  if (!parts_.element_tools) parts_.element_tools = ui_tools::unavailable_element_tools();
  auto backend = parts_.backend;
  // The default factories capture this pointer and a shared copy of the backend, not the agent.
  // The clock is not owned, so it must outlive the agent and its factories.
  core::Clock* clock_ptr = &clock;
  if (!parts_.model_factory) {
    parts_.model_factory = [backend, clock_ptr](std::string model, bool auto_mode,
                                                std::vector<core::Json> tools) {
      api::AnthropicClient client(std::move(model), backend, auto_mode, *clock_ptr);
      return api::client_model_caller(std::move(client)
                                          .with_marrowlight_tools(std::move(tools))
                                          .with_desktop(platform::desktop_description())
                                          .with_desktop_tools(platform::desktop_tools()));
    };
  }
  if (!parts_.workspace_factory) {
    parts_.workspace_factory = [backend, clock_ptr] {
      return marrowlight::empty_tools(backend, tool_policy::is_read_only_marrowlight_tool,
                                      *clock_ptr);
    };
  }
  if (!parts_.speech_factory) {
    parts_.speech_factory = [] { return voice::unavailable_speech(); };
  }
  if (!parts_.failure_shot_poster) {
    rt::Runtime* rt_ptr = &runtime;
    parts_.failure_shot_poster = [backend, rt_ptr](std::string path, std::string body) {
      // Without a backend the shot is dropped here, before a task is spawned.
      if (!backend) return;
      rt::spawn(*rt_ptr, post_failure_shot(backend, std::move(path), std::move(body)));
    };
  }
}

asio::awaitable<std::expected<void, AgentError>> Agent::run(bridge::EventSink& events,
                                                            RunRequest request,
                                                            rt::StopToken stop) {
  // The driver lives in this coroutine's frame and refers to the agent and the event sink, so both
  // must outlast the awaited run.
  RunDriver driver(*this, events, std::move(request), std::move(stop));
  co_return co_await driver.run();
}

asio::awaitable<std::expected<void, std::string>> Agent::show_browser() {
  // Held until the window call has finished, so the client tested on the next line is still the
  // one used after it.
  auto guard = co_await parts_.browser->mutex.lock();
  if (!parts_.browser->client) co_return std::unexpected(std::string(kBrowserNotOpenText));
  co_return co_await parts_.browser->client->set_window_visible(true);
}

asio::awaitable<std::expected<void, std::string>> show_agent_browser(rt::AsyncMutex& agent_lock,
                                                                     Agent& agent) {
  // A run keeps this lock from start to end, so waiting for it could take as long as the run. Once
  // taken, it is held until show_browser completes.
  auto held = agent_lock.try_lock();
  if (!held) co_return std::unexpected(std::string(kStillWorkingText));
  co_return co_await agent.show_browser();
}

std::string failure_shot_path(std::string_view conversation_id) {
  // The id comes from the front end or the database: it must not be able to leave its segment.
  boost::urls::encoding_opts opts;
  // Characters outside the unreserved set are percent-encoded: the id "a/b" gives the segment
  // "a%2Fb".
  std::string segment = boost::urls::encode(conversation_id, boost::urls::unreserved_chars, opts);
  return "/api/computer/threads/" + segment + "/failure-shots";
}

// The message index is the number of messages in the conversation just after the frame was taken.
// Going through a JSON object leaves the escaping of the texts to the serializer.
std::string failure_shot_body(std::string_view category, std::string_view jpeg_base64,
                              std::size_t message_index, std::string_view tool) {
  core::Json body = core::Json::object();
  body["category"] = category;
  body["jpegBase64"] = jpeg_base64;
  body["messageIndex"] = message_index;
  body["tool"] = tool;
  return core::to_json_text(body);
}

}  // namespace agent
