// The handlers of the tools other than the computer tool. Each turns its service's outcome into
// the call's one tool result and tells the front end what happened.
#include <fmt/core.h>

#include "agent/run_driver.h"
#include "agent_events/events.h"
#include "bash/input.h"
#include "core/log.h"
#include "pause/request.h"
#include "rt/blocking.h"

namespace agent {

namespace {

// Asking for a reply with no tool call matters because iteration() ends the run on such a reply;
// the kind kept in screen_or_question_ then becomes the reason of its NeedsUser outcome.
inline constexpr std::string_view kAskedText =
    "The user has been asked. Do not call any more tools. Reply with one short sentence saying "
    "what you will do once they answer.";
inline constexpr std::string_view kScreenAskedText =
    "The user has been asked to let you take over the screen. Do not call any more tools. Reply "
    "with one short sentence saying what you will do on screen once they allow it.";
// Malformed calls still get an answer: the next model request needs one for every call.
inline constexpr std::string_view kBashNeedsCommandText =
    "Error: bash needs a \"command\" text, or \"restart\": true.";
// speak() gives this when "text" is missing or not a string; an empty string is accepted as text.
inline constexpr std::string_view kSpeakNeedsTextText = "Error: speak needs a \"text\" text.";

}  // namespace

// Does not wait for the user. It records the kind of request, shows the question and answers the
// call at once; the model's next reply, if it calls no tool, ends the run as NeedsUser.
asio::awaitable<void> RunDriver::ask_user(const api::ContentBlock::ToolUse& call, Turn& turn) {
  pauses::NeedsUser request = pauses::parse_request(call.input, conversation_.id, browser_mode());
  core::log("agent", "Asking the user ({})", pauses::display_name(request.kind));
  // The wire name, not the display name, is kept because this value ends up as the run's reason in
  // the saved conversation and in the run-ended event.
  screen_or_question_ = std::string(pauses::wire_name(request.kind));
  (void)events_.emit(pauses::kNeedsUserEvent, pauses::to_json(request));
  agent_events::emit_full(events_, "tool_result", request.prompt);
  text_result(call, std::string(kAskedText), turn);
  co_return;
}

// Works like ask_user(), but the kind is always "screen", so the run's reason is the same whatever
// the model wrote in its input.
asio::awaitable<void> RunDriver::request_screen(const api::ContentBlock::ToolUse& call,
                                                Turn& turn) {
  agent_events::ScreenRequest request = agent_events::screen_request(call.input, conversation_.id);
  screen_or_question_ = "screen";
  // The reason is the model's own text, so the log gets its length and the front end gets the
  // words.
  core::log("agent", "Requesting the screen ({} chars of reason)", request.reason.size());
  (void)events_.emit(agent_events::kNeedsScreenEvent, to_json(request));
  agent_events::emit_full(events_, "tool_result", request.reason);
  text_result(call, std::string(kScreenAskedText), turn);
  co_return;
}

// Runs one command or restarts the shell. Both take agent_.shell_mutex_ first, so a restart waits
// for a command that holds the lock. Every way out leaves a result for the call.
asio::awaitable<void> RunDriver::bash(const api::ContentBlock::ToolUse& call, Turn& turn) {
  const core::Json& input = call.input;
  const bash::BashInput read = bash::read_bash_input(input);
  const std::optional<std::string>& command = read.command;
  auto shell = parts_.shell;
  // Restart wins over a command: when both are read from one input, the shell restarts, the
  // command is not run and the model is told only of the restart.
  if (read.restart) {
    auto guard = co_await agent_.shell_mutex_.lock();
    shell->restart();
    core::log("bash", "Session restarted");
    text_result(call, "Bash session restarted", turn);
    co_return;
  }
  // Checked before the event and the lock, so a call without a command shows nothing in the front
  // end and waits for nobody.
  if (!command) {
    text_result(call, std::string(kBashNeedsCommandText), turn);
    co_return;
  }
  (void)events_.emit("agent:bash", core::Json{{"command", *command}});
  // Taken after the "agent:bash" event, so the command is already on show while this call waits
  // its turn. The guard lives to the end of the method and so also covers the result event.
  auto guard = co_await agent_.shell_mutex_.lock();
  // Not raced against the stop: a command runs to its end, and the stop takes effect after.
  std::expected<bash::ShellOutput, std::string> ran = std::unexpected(std::string());
  // An exception from starting or awaiting the command becomes an error value here. If it left the
  // coroutine, the call would have no result.
  try {
    auto executing = shell->execute(*command, stop_);
    ran = co_await std::move(executing);
  } catch (const std::exception& e) {
    ran = std::unexpected(std::string("Execution failed: ") + e.what());
  }
  std::string text;
  // Stays -1 when there is no shell output to take a code from: an exception saying "broken pipe"
  // gives the text "Error: Execution failed: broken pipe" and exit code -1.
  std::int32_t exit_code = -1;
  if (ran) {
    text = ran->text;
    exit_code = ran->exit_code;
  } else {
    text = "Error: " + ran.error();
  }
  // Must come before text_result(), which moves the text away.
  agent_events::emit_full(events_, "bash_result", text,
                          agent_events::UpdateExtras{.exit_code = exit_code});
  text_result(call, std::move(text), turn);
}

// Loads an image for the model. Failures, thrown or returned, become an "Error: " text result, and
// only a success sends a "tool_result" event.
asio::awaitable<void> RunDriver::view_image(const api::ContentBlock::ToolUse& call, Turn& turn) {
  auto desktop = parts_.desktop;
  std::expected<computer::ViewedImage, std::string> viewed = std::unexpected(std::string());
  try {
    // The lambda takes its own copies of the desktop handle and the input, so it does not refer
    // back to this coroutine or to the call.
    auto view = [desktop, input = call.input] { return desktop->view_image(input); };
    viewed = co_await rt::blocking(*agent_.runtime_, std::move(view));
  } catch (const std::exception& e) {
    viewed = std::unexpected(std::string(e.what()));
  }
  if (!viewed) {
    text_result(call, "Error: " + viewed.error(), turn);
    co_return;
  }
  // The front end gets the text alone; the JPEG goes only into the model's result.
  agent_events::emit_full(events_, "tool_result", viewed->text);
  // Built by hand because it holds two parts, text and then image, where text_result() takes one
  // text. The call's id must be set: answer_unanswered() matches results to calls by it.
  api::ContentBlock::ToolResult result{call.id, {}};
  result.content.push_back(api::ToolResultContent::Text{viewed->text});
  result.content.push_back(api::ToolResultContent::Image{
      api::ImageSource{"base64", "image/jpeg", std::move(viewed->jpeg_base64)}});
  turn.results.push_back(std::move(result));
}

// Races the call against the stop. A stop adds no result here: turn.stopped makes iteration()
// leave, and answer_unanswered() fills in the missing answer.
asio::awaitable<void> RunDriver::element_tool(const api::ContentBlock::ToolUse& call, Turn& turn) {
  auto calling = parts_.element_tools->call(call.name, call.input, request_.mode);
  auto output = co_await unless_stopped(std::move(calling));
  if (!output) {
    turn.stopped = true;
    co_return;
  }
  agent_events::emit_full(events_, "browser_result", output->text,
                          agent_events::UpdateExtras{.screenshot = output->screenshot});
  // Comes last because into_content() consumes the output, whose text and screenshot the event
  // above still reads.
  turn.results.push_back(api::ContentBlock::ToolResult{call.id, std::move(*output).into_content()});
}

asio::awaitable<void> RunDriver::speak(const api::ContentBlock::ToolUse& call, Turn& turn) {
  // Kept optional so that a missing text differs from an empty one: {"text": 5} gets the error
  // below, while {"text": ""} goes on to synthesis.
  std::optional<std::string> text;
  if (call.input.is_object()) {
    if (auto it = call.input.find("text"); it != call.input.end() && it->is_string()) {
      text = it->get<std::string>();
    }
  }
  if (!text) {
    text_result(call, std::string(kSpeakNeedsTextText), turn);
    co_return;
  }
  // A null speech_ is an ordinary case: the model gets a text answer and the run goes on.
  if (!speech_) {
    text_result(call, "Speech is only available in voice mode.", turn);
    co_return;
  }
  auto speaking = speech_->synthesize(*text);
  auto audio = co_await unless_stopped(std::move(speaking));
  // Two layers of result: the outer one is empty when the stop won, the inner one when synthesis
  // failed. A stop ends the reply's handling; a failure is only reported to the model.
  if (!audio) {
    turn.stopped = true;
    co_return;
  }
  if (!*audio) {
    // The log names the failure once; the model's answer carries the prefix it looks for.
    core::log("agent", "TTS failed: {}", audio->error());
    text_result(call, "TTS error: " + audio->error(), turn);
    co_return;
  }
  core::log("agent", "TTS synthesized {} bytes", (*audio)->size());
  core::Json payload = core::Json::object();
  payload["audio"] = **audio;
  payload["text"] = *text;
  (void)events_.emit("agent:speak", payload);
  text_result(call, "Speech delivered.", turn);
}

// Runs one browser tool on the shared client. It looks for a stop before announcing the call and
// races the call itself against the stop.
asio::awaitable<void> RunDriver::browser_navigate(const api::ContentBlock::ToolUse& call,
                                                  Turn& turn) {
  if (!is_running()) {
    core::log("agent", "Stopped before browser tool");
    turn.stopped = true;
    co_return;
  }
  core::log("agent", "Calling browser tool: {}", call.name);
  (void)events_.emit("agent:browser_tool", core::Json{{"name", call.name}});
  browser::BrowserSlot& slot = *parts_.browser;
  // Held until the method returns, because close_task_tabs() uses the same client under the same
  // mutex. The client is checked only once the lock is held, so the check still holds when the
  // client is used.
  auto guard = co_await slot.mutex.lock();
  if (!slot.client) {
    text_result(call, "Browser not connected", turn);
    co_return;
  }
  auto executing = slot.client->execute_tool(call.name, call.input);
  auto executed = co_await unless_stopped(std::move(executing));
  if (!executed) {
    core::log("agent", "Stopped during browser tool");
    turn.stopped = true;
    co_return;
  }
  std::string text;
  // The outer layer, the stop, was dealt with above; this tests the tool's own success. Either way
  // the model gets a text, and a failure carries the "Browser error: " prefix.
  if (*executed) {
    text = std::move(**executed);
    // Page text can be clinical: the log gets its size only.
    core::log("agent", "Browser tool success ({} chars)", text.size());
  } else {
    text = "Browser error: " + executed->error();
    core::log("agent", "Browser tool failed ({} chars)", text.size());
  }
  agent_events::emit_full(events_, "browser_result", text);
  text_result(call, std::move(text), turn);
}

// Needs thread_tools_ to be set, as it is used without a check. A stop leaves the call for
// answer_unanswered(), as in element_tool().
asio::awaitable<void> RunDriver::workspace_tool(const api::ContentBlock::ToolUse& call,
                                                Turn& turn) {
  auto calling = thread_tools_->call(call.name, call.input);
  auto called = co_await unless_stopped(std::move(calling));
  if (!called) {
    turn.stopped = true;
    co_return;
  }
  // Success and failure share one path from here: an error "not found" reaches both the front end
  // and the model as "Error: not found".
  std::string text = *called ? std::move(**called) : "Error: " + called->error();
  agent_events::emit_full(events_, "tool_result", text);
  text_result(call, std::move(text), turn);
}

}  // namespace agent
