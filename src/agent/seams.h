// What a run needs from the parts of the program around it, each behind one small interface:
// the model call, the approval gate, the shell, the desktop (computer control, screenshots, the
// frontmost app, images), the computer tool's step, the agent's browser, the element tools and
// speech. The program plugs in the real services; until a service exists its default answers
// that it is unavailable, and tests plug in fakes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mode.h"
#include "api/anthropic_client.h"
#include "api/api_error.h"
#include "api/messages.h"
#include "api/stream.h"
#include "app/event_sink.h"
#include "core/json.h"
#include "rt/channel.h"
#include "rt/mutex.h"
#include "rt/stop.h"
#include "tool_policy/classify.h"
#include "ui_tools/tool_output.h"
#include "ui_tools/ui_action.h"

namespace agent {

namespace asio = boost::asio;

// --- the model ---------------------------------------------------------------------------------

// One streamed model call of a run (the run's `api::AnthropicClient`).
class ModelCaller {
 public:
  virtual ~ModelCaller() = default;
  virtual asio::awaitable<std::expected<api::ApiResult, api::ApiError>> send(
      std::vector<api::Message> messages, rt::Sender<api::StreamEvent> events, AgentMode mode,
      bool voice_mode) = 0;
};

// --- approvals -------------------------------------------------------------------------------

// What the gate decided: run now, or ask the user (with the gate's kind of asking, handed back
// unchanged to `request`).
struct GateVerdict {
  bool runs = true;
  int ask_kind = 0;
};

class ToolGate {
 public:
  virtual ~ToolGate() = default;
  // True when the permission mode is Auto (read once per run).
  virtual bool auto_mode() const = 0;
  virtual asio::awaitable<GateVerdict> gate(std::string_view tool_name, const core::Json& input,
                                            const tool_policy::Classified& classified) = 0;
  // Opens an approval request and waits for the answer: true approved, false denied. A dropped
  // wait withdraws the request.
  virtual asio::awaitable<bool> request(app::EventSink& events, std::string_view tool_name,
                                        const core::Json& input,
                                        const tool_policy::Classified& classified,
                                        GateVerdict verdict) = 0;
};

// --- the shell -------------------------------------------------------------------------------

struct ShellOutput {
  std::string text;  // the text for the model
  std::int32_t exit_code = 0;
};

// Held behind the agent's shell lock.
class Shell {
 public:
  virtual ~Shell() = default;
  // The output, or the error's display text ("Command blocked: ..." / "Execution failed: ...").
  // The shell may end the command when the run's stop comes.
  virtual asio::awaitable<std::expected<ShellOutput, std::string>> execute(std::string command,
                                                                           rt::StopToken stop) = 0;
  // Forgets the working folder.
  virtual void restart() = 0;
};

// --- the desktop -----------------------------------------------------------------------------

struct ComputerFailure {
  std::string display;
  std::string debug;
};

struct FocusContext {
  std::string app_name;
  std::optional<std::string> window_title;
};

struct ViewedImage {
  std::string text;
  std::string jpeg_base64;
};

// The desktop driver as a run sees it. Everything but `open` blocks and is called on the
// blocking pool, so implementations must be safe to call from any thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens computer control on the first monitor.
  virtual std::expected<void, ComputerFailure> open() = 0;
  // The whole screen without the program's own windows, Base64 JPEG; or an error text.
  virtual std::expected<std::string, std::string> observe() = 0;
  virtual std::optional<FocusContext> focus_context() = 0;
  virtual std::vector<std::string> running_app_names() = 0;
  // The image viewer tool.
  virtual std::expected<ViewedImage, std::string> view_image(const core::Json& input) = 0;
  // An attached image file as the viewer reads it without a crop (Base64 JPEG).
  virtual std::expected<std::string, std::string> read_image(const std::string& path) = 0;
  // A failure shot brought down to size: longest side, JPEG quality, maximum Base64 length.
  virtual std::optional<std::string> shrink_jpeg(const std::string& base64, int longest_side,
                                                 int quality, std::size_t max_length) = 0;
};

// One "computer" call after the gate let it through.
struct ComputerStepResult {
  std::vector<api::ToolResultContent> content;
  bool failed = false;  // the action sequence ended with an error
};

class ComputerStep {
 public:
  virtual ~ComputerStep() = default;
  virtual asio::awaitable<ComputerStepResult> run(app::EventSink& events,
                                                  const api::ContentBlock::ToolUse& call,
                                                  bool is_last_computer_call) = 0;
};

// --- the agent's browser ---------------------------------------------------------------------

// One DevTools session with the agent's browser.
class BrowserSession {
 public:
  virtual ~BrowserSession() = default;
  virtual asio::awaitable<std::expected<void, std::string>> ensure_agent_window() = 0;
  virtual asio::awaitable<std::expected<void, std::string>> set_window_visible(bool visible) = 0;
  virtual asio::awaitable<void> begin_task() = 0;
  // The number of task tabs closed.
  virtual asio::awaitable<std::expected<std::size_t, std::string>> end_task() = 0;
  // True when the session runs the agent's own Chrome rather than a user's browser.
  virtual bool is_own_chrome() const = 0;
  virtual std::optional<std::string> background_window_id() const = 0;
  // One "browser_navigate" call: the text for the model or the error's display text.
  virtual asio::awaitable<std::expected<std::string, std::string>> execute_tool(
      std::string_view name, const core::Json& input) = 0;
  // The selected tab's screenshot for a failure shot (already at most 1280 pixels wide); none
  // for a blank tab or a failed capture.
  virtual asio::awaitable<std::optional<std::string>> failure_frame() = 0;
};

class BrowserConnector {
 public:
  virtual ~BrowserConnector() = default;
  virtual asio::awaitable<std::expected<std::unique_ptr<BrowserSession>, std::string>> connect(
      std::optional<std::string> background_window_id) = 0;
};

// The cached connection, kept between runs and shared with the element tools.
struct BrowserSlot {
  rt::AsyncMutex mutex;
  std::unique_ptr<BrowserSession> client;  // only touched under `mutex`
};

// --- element tools ---------------------------------------------------------------------------

// What the last element observation held, read for the first message.
struct ObservationFacts {
  bool has_snapshot = false;
  std::size_t referenced_elements = 0;
  bool needs_screen = false;
};

class ElementTools {
 public:
  virtual ~ElementTools() = default;
  // Runs one element-tool call; its own failures become the output's text.
  virtual asio::awaitable<ui_tools::UiToolOutput> call(std::string_view name,
                                                       const core::Json& input, AgentMode mode) = 0;
  // The labels the last snapshot shows for the references the actions target.
  virtual asio::awaitable<tool_policy::LabelsMap> target_labels(
      const std::vector<ui_tools::UiAction>& actions) = 0;
  // A first snapshot (page 1, no search, never a screenshot) of the default target.
  virtual asio::awaitable<std::expected<ui_tools::UiToolOutput, std::string>> observe_initial(
      AgentMode mode) = 0;
  virtual asio::awaitable<ObservationFacts> last_observation() = 0;
};

// --- speech ----------------------------------------------------------------------------------

class Speech {
 public:
  virtual ~Speech() = default;
  // Base64 audio, or the speech error's display text.
  virtual asio::awaitable<std::expected<std::string, std::string>> synthesize(std::string text) = 0;
};

// --- defaults for services the program does not have yet --------------------------------------

inline constexpr std::string_view kUnavailableText = "not available on this computer yet";

std::shared_ptr<ToolGate> unavailable_gate();
std::shared_ptr<Shell> unavailable_shell();
std::shared_ptr<Desktop> unavailable_desktop();
std::shared_ptr<ComputerStep> unavailable_computer_step();
std::shared_ptr<BrowserConnector> unavailable_browser();
std::shared_ptr<ElementTools> unavailable_element_tools();

}  // namespace agent
