/*
 * Runs the voice and push-to-talk commands as coroutines over the sessions held in an AppHandle's
 * states, and reports to the front end through events. A start stores the id its session reports;
 * the matching stop reads that id before stopping the session and compares it with the id that
 * comes back, so that one session's text is not taken for another's. Push-to-talk also fills the
 * screenshot and mode slots before its session starts, and its stop empties them into the result.
 * Thin wrappers turn these coroutines into command replies, and register_commands binds them to
 * names according to which states exist.
 */
#include "voice_cmd/commands.h"

#include <fmt/format.h>

#include "bridge/arguments.h"
#include "core/debug_text.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "rt/blocking.h"
#include "rt/runtime.h"

namespace voice_cmd {

namespace {

using bridge::CommandReply;

// The two ways into push-to-talk log under their own prefixes.
constexpr std::string_view kCommandArea = "ptt cmd";
constexpr std::string_view kShortcutArea = "ptt";
constexpr std::string_view kVoiceArea = "voice cmd";

rt::Runtime& runtime_of(const AppHandle& app) {
  return app.runtime != nullptr ? *app.runtime : rt::Runtime::global();
}

// Keeps the key in the payload with a JSON null when there is no text, instead of leaving the key
// out.
core::OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
}

// Events are best effort: without a sink nothing is sent, and the result of sending is dropped, so
// no command fails because of an event.
void emit(const AppHandle& app, std::string_view event, const core::OrderedJson& payload) {
  if (app.events) (void)app.events->emit(event, payload);
}

void play(const AppHandle& app, Cue cue) {
  if (app.play) app.play(cue);
}

// Takes the handle by reference, so the caller must keep it alive until this coroutine ends;
// start_ptt does so by holding its own copy in its frame.
asio::awaitable<std::optional<std::string>> take_screenshot(const AppHandle& app) {
  if (!app.screenshot) co_return std::nullopt;
  // The job on the blocking pool gets its own copy of the hook and so does not depend on the
  // handle.
  auto capture = app.screenshot;
  auto taking = rt::blocking(runtime_of(app), [capture] { return capture(); });
  auto taken = co_await std::move(taking);
  // A failed capture only means the request goes without a screenshot.
  if (!taken) co_return std::nullopt;
  co_return std::move(*taken);
}

// Resumes only after the hook has returned, so what start_ptt does next happens with the panel
// step finished.
asio::awaitable<void> show_voice_panel(const AppHandle& app) {
  if (!app.show_voice_panel) co_return;
  auto show = app.show_voice_panel;
  auto showing = rt::blocking(runtime_of(app), [show] { show(); });
  co_await std::move(showing);
}

// Stops push-to-talk and delivers its text, unless the session that stopped is not the one the
// last successful start reported. The expected id is read before the stop and compared after
// it, so a stop that overtakes a start's bookkeeping counts as stale.
asio::awaitable<void> finish_ptt(AppHandle app, std::string_view area) {
  // The reference stays valid across the wait because the handle was passed by value and its
  // shared_ptr lives in this coroutine's frame.
  PttState& state = *app.ptt;
  const std::uint64_t expected = state.expected_id.load();
  auto stopping = state.session->stop();
  auto [text, id] = co_await std::move(stopping);
  // Both slots are emptied before the ids are compared, so a stale stop consumes them too.
  auto screenshot = state.screenshot.take();
  auto mode = state.mode.take();
  // With 4 expected, a stop that reports 5 ends here and sends no event. An expected id of 0 gets
  // no exception, unlike in stop_voice: after a reset, a session with id 5 is stale as well.
  if (id != expected) {
    core::log(area, "stale result ignored: got session {} but expected {}", id, expected);
    co_return;
  }
  // The spoken request is clinical: its length goes to the log, never the words.
  core::log(area, "result: text={} chars, screenshot={}, mode={}, session={}",
            core::scalar_count(text), screenshot.has_value(), debug_mode(mode), id);
  // The end of the recording is announced before the result, and both events carry the same
  // session id.
  core::OrderedJson ended = core::OrderedJson::object();
  ended["recording"] = false;
  ended["sessionId"] = id;
  emit(app, kRecordingEvent, ended);
  core::OrderedJson result = core::OrderedJson::object();
  result["text"] = text;
  result["screenshot"] = text_or_null(screenshot);
  result["mode"] = text_or_null(mode);
  result["sessionId"] = id;
  emit(app, kResultEvent, result);
}

const core::OrderedJson kNull = core::OrderedJson(nullptr);

}  // namespace

// Returns finished JSON text, not a JSON value, so start_ptt hands it straight to the sink.
// Without a screenshot and with mode "browser" it holds recording true, screenshot null, mode
// "browser" and sessionId 0.
std::string recording_started_payload(const std::optional<std::string>& screenshot,
                                      std::string_view mode) {
  core::OrderedJson payload = core::OrderedJson::object();
  payload["recording"] = true;
  payload["screenshot"] = text_or_null(screenshot);
  payload["mode"] = std::string(mode);
  payload["sessionId"] = 0;
  return core::to_json_text(payload);
}

std::string debug_mode(const std::optional<std::string>& mode) {
  // Quotes, backslashes and control characters are escaped, so a mode cannot break the line.
  return mode ? "Some(" + core::debug_quoted(*mode) + ")" : "None";
}

// Needs the voice state, which is dereferenced unchecked; register_commands offers the command
// only when that state and the backend exist.
asio::awaitable<std::expected<void, std::string>> start_voice(AppHandle app) {
  core::log(kVoiceArea, "start_voice called");
  VoiceState& state = *app.voice;
  auto starting = state.session->start(app.events, app.backend);
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));
  // Stored only on success, so a start refused because a session is already running leaves that
  // session's id in place for its stop.
  state.current_id.store(*started);
  co_return std::expected<void, std::string>{};
}

// Reads the expected id before the wait, so a start that completes meanwhile cannot change what
// this stop compares. With 7 expected, id 7 is delivered, while id 8 gives an empty string and no
// event.
asio::awaitable<std::string> stop_voice(AppHandle app) {
  VoiceState& state = *app.voice;
  const std::uint64_t expected = state.current_id.load();
  auto stopping = state.session->stop();
  auto [text, id] = co_await std::move(stopping);
  // After a cancel (or a sign-out) nothing is expected, and whatever stopped is delivered.
  if (expected != 0 && id != expected) co_return std::string();
  core::OrderedJson payload = core::OrderedJson::object();
  payload["text"] = text;
  emit(app, kVoiceStoppedEvent, payload);
  co_return text;
}

asio::awaitable<void> cancel_voice(AppHandle app) {
  VoiceState& state = *app.voice;
  auto stopping = state.session->stop();
  (void)co_await std::move(stopping);
  // Cleared only after the session has stopped. From here until the next successful start,
  // stop_voice accepts whatever id it gets.
  state.current_id.store(0);
  emit(app, kVoiceCancelledEvent, kNull);
}

// The order matters to the front end: capture, slots, cue, panel, the recording event, and only
// then the session. The event therefore goes out even when the start fails afterwards, and the
// error travels in the reply.
asio::awaitable<std::expected<void, std::string>> start_ptt(AppHandle app,
                                                            std::optional<std::string> mode_arg) {
  core::log(kCommandArea, "start_ptt called");
  PttState& state = *app.ptt;
  const std::string mode = mode_arg.value_or(std::string(kDefaultMode));
  std::optional<std::string> screenshot;
  // Only the default mode captures the screen. Any other mode sends a null screenshot in the
  // recording event and does not touch the slot.
  if (mode == kDefaultMode) {
    auto taking = take_screenshot(app);
    screenshot = co_await std::move(taking);
    // A failed capture keeps what an earlier start left in the slot.
    if (screenshot) state.screenshot.store(*screenshot);
  }
  // Set before the session starts, so a stop that follows finds the mode of this request.
  state.mode.store(mode);
  play(app, Cue::start);
  auto showing = show_voice_panel(app);
  co_await std::move(showing);
  if (app.events)
    (void)app.events->emit(kRecordingEvent, recording_started_payload(screenshot, mode));
  auto starting = state.session->start(app.events, app.backend);
  auto started = co_await std::move(starting);
  // A failed start undoes nothing: the slots keep the new values and the panel stays shown.
  if (!started) co_return std::unexpected(std::move(started.error()));
  state.expected_id.store(*started);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> stop_ptt(AppHandle app) {
  core::log(kCommandArea, "stop_ptt called");
  // Played before the wait, so the cue does not depend on how long the session takes to stop. It
  // must also precede the next line, which moves the handle away.
  play(app, Cue::stop);
  auto finishing = finish_ptt(std::move(app), kCommandArea);
  co_await std::move(finishing);
}

void show_main_voice_response(const AppHandle& app, const std::string& text,
                              const std::optional<std::string>& screenshot,
                              const std::string& mode) {
  core::OrderedJson payload = core::OrderedJson::object();
  payload["text"] = text;
  payload["screenshot"] = text_or_null(screenshot);
  payload["mode"] = mode;
  emit(app, kVoiceResponseEvent, payload);
  // Only shown: the front end sizes and places the window for its voice-response view.
  if (app.show_main_panel) app.show_main_panel();
}

// Checks the states itself because it is not reached through register_commands, which does that
// check for the commands.
asio::awaitable<void> start_ptt_from_shortcut(AppHandle app, std::optional<std::string> screenshot,
                                              std::string mode) {
  if (!app.ptt || !app.backend) co_return;
  PttState& state = *app.ptt;
  // A missing screenshot keeps what the slot held, as a failed capture does in start_ptt.
  if (screenshot) state.screenshot.store(std::move(screenshot));
  state.mode.store(mode);
  auto starting = state.session->start(app.events, app.backend);
  auto started = co_await std::move(starting);
  // No reply carries the error here, so it is logged and sent as an event. The expected id keeps
  // its earlier value.
  if (!started) {
    core::log(kShortcutArea, "start error: {}", started.error());
    emit(app, kPttErrorEvent, core::OrderedJson(started.error()));
    co_return;
  }
  state.expected_id.store(*started);
}

asio::awaitable<void> stop_ptt_from_shortcut(AppHandle app) {
  if (!app.ptt) co_return;
  auto finishing = finish_ptt(std::move(app), kShortcutArea);
  co_await std::move(finishing);
}

namespace {

asio::awaitable<CommandReply> start_voice_command(AppHandle app) {
  auto starting = start_voice(std::move(app));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return kNull;
}

// A stale stop still succeeds as a command: its reply is the empty string, not an error.
asio::awaitable<CommandReply> stop_voice_command(AppHandle app) {
  auto stopping = stop_voice(std::move(app));
  auto text = co_await std::move(stopping);
  co_return core::OrderedJson(std::move(text));
}

asio::awaitable<CommandReply> cancel_voice_command(AppHandle app) {
  auto cancelling = cancel_voice(std::move(app));
  co_await std::move(cancelling);
  co_return kNull;
}

// Takes the arguments by value so that they live in the coroutine's frame. An absent mode is
// passed on as empty, and start_ptt puts the default in its place.
asio::awaitable<CommandReply> start_ptt_command(AppHandle app, core::Json args) {
  auto mode = bridge::Arguments(args).optional_string("mode");
  auto starting = start_ptt(std::move(app), std::move(mode));
  auto started = co_await std::move(starting);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return kNull;
}

asio::awaitable<CommandReply> stop_ptt_command(AppHandle app) {
  auto stopping = stop_ptt(std::move(app));
  co_await std::move(stopping);
  co_return kNull;
}

// Works for all three states because each has a session with is_running. The handler shares
// ownership of the state, so it stays valid as long as the handler does.
template <class State>
bridge::CommandHandler running_query(std::shared_ptr<State> state) {
  return bridge::answer_now([state](const bridge::Arguments&) -> CommandReply {
    // A session that was never set up is not running.
    return core::OrderedJson(state && state->session && state->session->is_running());
  });
}

}  // namespace

// Each handler copies the handle and thereby shares ownership of the states. With a voice state
// but no backend, stop and cancel are registered and start is not. The running queries are
// registered in every case, so the front end can ask about a state that does not exist and gets
// false.
void register_commands(bridge::CommandRegistry& work, const AppHandle& app) {
  constexpr auto task = bridge::CommandMode::task;
  constexpr auto sync = bridge::CommandMode::main_thread;
  if (app.voice) {
    if (app.backend) {
      work.add("start_voice", task, [app](core::Json) { return start_voice_command(app); });
    }
    work.add("stop_voice", task, [app](core::Json) { return stop_voice_command(app); });
    work.add("cancel_voice", task, [app](core::Json) { return cancel_voice_command(app); });
  }
  if (app.ptt) {
    if (app.backend) {
      work.add("start_ptt", task,
               [app](core::Json args) { return start_ptt_command(app, std::move(args)); });
    }
    work.add("stop_ptt", task, [app](core::Json) { return stop_ptt_command(app); });
  }
  work.add("is_voice_running", sync, running_query(app.voice));
  work.add("is_ptt_running", sync, running_query(app.ptt));
  work.add("is_global_dictation_running", sync, running_query(app.dictation));
  // Runs on the main thread because the hook that shows the main panel has to be called there.
  work.add("show_main_voice_response", sync,
           bridge::answer_now([app](const bridge::Arguments& args) -> CommandReply {
             show_main_voice_response(app, args.string("text"), args.optional_string("screenshot"),
                                      args.string("mode"));
             return kNull;
           }));
}

}  // namespace voice_cmd
