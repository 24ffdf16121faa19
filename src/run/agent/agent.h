// The one agent of the application: held by the application state behind an asynchronous mutex
// and locked by the run task for the whole of a run, so at most one run exists at a time.
// `Agent::run` carries one task from the instructions to the closing events.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/api_error.h"
#include "api/mode.h"
#include "api/model_caller.h"
#include "approvals/approvals.h"
#include "approvals/tool_gate.h"
#include "backend/session.h"
#include "bash/shell.h"
#include "bridge/event_sink.h"
#include "browser/session.h"
#include "computer/desktop.h"
#include "computer_step/computer_step.h"
#include "core/clock.h"
#include "core/error.h"
#include "marrowlight/marrowlight_tools.h"
#include "rt/mutex.h"
#include "rt/runtime.h"
#include "rt/stop.h"
#include "run_context/context_ref.h"
#include "storage/database.h"
#include "ui_tools/element_tools.h"
#include "voice/speech.h"

namespace agent {

namespace asio = boost::asio;

struct HistoryMessage {
  std::string role;
  std::string content;
};

// The arguments of one run, as the run command supplies them.
struct RunRequest {
  std::string instructions;
  std::string model;
  api::AgentMode mode = api::AgentMode::Computer;
  bool voice_mode = false;
  std::vector<HistoryMessage> history;
  std::optional<std::string> context_screenshot;  // Base64 JPEG from the front end
  std::optional<std::string> conversation_id;
  std::vector<std::string> attachments;
  std::vector<run_context::ContextRef> context_refs;
};

// Why a run did not get past its start. Every run that did returns success.
struct AgentError {
  struct Api {
    api::ApiError error;
  };
  struct Computer {
    computer::ComputerFailure failure;
  };
  struct Browser {
    core::Error error;
  };
  struct NotSignedIn {};
  std::variant<Api, Computer, Browser, NotSignedIn> value;

  // `NotSignedIn`, `Computer(Screenshot("..."))` and the like.
  std::string debug() const;
};

// The bounds of a run; tests shorten the time-outs.
struct RunLimits {
  std::size_t max_iterations = 50;
  std::chrono::steady_clock::duration observation_timeout = std::chrono::seconds(4);
  std::chrono::steady_clock::duration session_context_timeout = std::chrono::seconds(6);
  std::chrono::steady_clock::duration wrap_up_timeout = std::chrono::seconds(60);
  core::Clock::Duration user_message_delay = std::chrono::milliseconds(50);
  std::size_t max_failure_shots = 3;
};

// Builds the model client of a run: model id, the Auto flag and the workspace tool definitions.
using ModelFactory = std::function<std::unique_ptr<api::ModelCaller>(
    std::string model, bool auto_mode, std::vector<core::Json> workspace_tools)>;
// The workspace tools of a new run, catalogue not yet loaded.
using WorkspaceFactory = std::function<marrowlight::MarrowlightTools()>;
// The speech client of a voice-mode run.
using SpeechFactory = std::function<std::shared_ptr<voice::Speech>()>;
// Sends one failure shot: the backend path and the JSON body. Must not wait for the reply.
using FailureShotPoster = std::function<void(std::string path, std::string body)>;

// Everything the agent works with. Members left empty get the program's defaults: the model
// client and workspace tools over the backend session, and "unavailable" for services the
// program does not have yet.
struct AgentParts {
  std::shared_ptr<backend::Backend> backend;
  std::shared_ptr<storage::Database> database;  // null: saves and loads fail, the run goes on
  std::shared_ptr<std::atomic<bool>> running;
  // The gate: over `approvals` when given (with the backend's decider as judge).
  std::shared_ptr<approvals::Approvals> approvals;
  std::shared_ptr<approvals::ToolGate> gate;
  std::shared_ptr<bash::Shell> shell;
  std::shared_ptr<computer::Desktop> desktop;
  std::shared_ptr<computer_step::ComputerStep> computer_step;
  std::shared_ptr<browser::BrowserConnector> browser_connector;
  std::shared_ptr<browser::BrowserSlot> browser;
  std::shared_ptr<ui_tools::ElementTools> element_tools;
  ModelFactory model_factory;
  WorkspaceFactory workspace_factory;
  SpeechFactory speech_factory;
  FailureShotPoster failure_shot_poster;
  RunLimits limits;
};

class Agent {
 public:
  explicit Agent(AgentParts parts, rt::Runtime& runtime = rt::Runtime::global(),
                 core::Clock& clock = core::real_clock());

  // One run, ended early by `stop` (the run's stop source, created when it was admitted). The
  // caller holds the agent lock throughout.
  asio::awaitable<std::expected<void, AgentError>> run(bridge::EventSink& events,
                                                       RunRequest request, rt::StopToken stop);

  // Brings the agent's browser window to the front: "The agent's browser window isn't open yet."
  // when no background run has connected, or the browser's error text.
  asio::awaitable<std::expected<void, std::string>> show_browser();

  const std::shared_ptr<std::atomic<bool>>& running() const { return parts_.running; }
  const std::shared_ptr<browser::BrowserSlot>& browser() const { return parts_.browser; }

 private:
  friend class RunDriver;

  AgentParts parts_;
  rt::Runtime* runtime_;
  core::Clock* clock_;
  rt::AsyncMutex shell_mutex_;
  bool computer_open_ = false;  // computer control was opened by a computer-mode run
};

// The `show_agent_browser` command: never waits for a run. "Marrowlight is still working; try
// again in a moment." while a run holds the agent.
asio::awaitable<std::expected<void, std::string>> show_agent_browser(rt::AsyncMutex& agent_lock,
                                                                     Agent& agent);

inline constexpr std::string_view kStillWorkingText =
    "Marrowlight is still working; try again in a moment.";
inline constexpr std::string_view kBrowserNotOpenText =
    "The agent's browser window isn't open yet.";

}  // namespace agent
