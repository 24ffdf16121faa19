// The voice and push-to-talk commands of the front end, and the two tasks the hold-to-talk keys
// start: hands-free voice into the composer (start, stop, cancel), push-to-talk requests to the
// agent (start, stop, from the command and from the keys), whether each session runs, and the
// hand-over of a spoken request to the main window.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/session.h"
#include "bridge/command_registry.h"
#include "bridge/event_sink.h"
#include "voice_cmd/states.h"

namespace rt {
class Runtime;
}

namespace voice_cmd {

namespace asio = boost::asio;

inline constexpr std::string_view kRecordingEvent = "ptt:recording";
inline constexpr std::string_view kResultEvent = "ptt:result";
inline constexpr std::string_view kPttErrorEvent = "ptt:error";
inline constexpr std::string_view kVoiceStoppedEvent = "voice:stopped";
inline constexpr std::string_view kVoiceCancelledEvent = "voice:cancelled";
inline constexpr std::string_view kVoiceResponseEvent = "voice:response";
inline constexpr std::string_view kDefaultMode = "computer";

// The two sound cues of a push-to-talk recording: its start and its end.
enum class Cue { start, stop };

// What the commands and the hold-to-talk tasks reach: the managed states (a missing one is not
// registered), the backend session, the windows' events and the desktop steps. A hook left empty
// does nothing (a screenshot hook left empty gives no screenshot).
struct AppHandle {
  std::shared_ptr<VoiceState> voice;
  std::shared_ptr<GlobalDictationState> dictation;
  std::shared_ptr<PttState> ptt;
  std::shared_ptr<backend::Backend> backend;
  std::shared_ptr<bridge::EventSink> events;
  // The whole screen without the program's panels, as Base64 JPEG, or the capture's error.
  // Blocking; called on the blocking pool.
  std::function<std::expected<std::string, std::string>()> screenshot;
  // Sizes, centres and shows the voice panel, returning once that is done. Blocking; called on
  // the blocking pool.
  std::function<void()> show_voice_panel;
  // Shows the main panel when it exists. Called on the main thread.
  std::function<void()> show_main_panel;
  // Plays a cue and returns at once; a cue that cannot be played is skipped.
  std::function<void(Cue)> play;
  rt::Runtime* runtime = nullptr;  // the global runtime when null
};

// "start_voice": null, or "already running" / the microphone's error.
asio::awaitable<std::expected<void, std::string>> start_voice(AppHandle app);
// "stop_voice": the final transcript; empty for the result of a session it did not start.
asio::awaitable<std::string> stop_voice(AppHandle app);
// "cancel_voice": stops the session and drops its text.
asio::awaitable<void> cancel_voice(AppHandle app);
// "start_ptt": `mode` defaults to "computer", which also takes a screenshot first.
asio::awaitable<std::expected<void, std::string>> start_ptt(AppHandle app,
                                                            std::optional<std::string> mode);
// "stop_ptt": the text arrives in "ptt:result", unless it belongs to another session.
asio::awaitable<void> stop_ptt(AppHandle app);
// "show_main_voice_response": hands a spoken request to the main window. Main thread.
void show_main_voice_response(const AppHandle& app, const std::string& text,
                              const std::optional<std::string>& screenshot,
                              const std::string& mode);

// The hold-to-talk key went down: the handler has logged, captured, played the start cue, shown
// the voice panel and sent "ptt:recording"; this keeps the screenshot and mode and starts the
// session. Ends silently without the push-to-talk state or the backend session.
asio::awaitable<void> start_ptt_from_shortcut(AppHandle app, std::optional<std::string> screenshot,
                                              std::string mode);
// The key came up (the handler has logged and played the stop cue): stops the session and
// delivers its text as "stop_ptt" does.
asio::awaitable<void> stop_ptt_from_shortcut(AppHandle app);

// The payload of "ptt:recording" when a recording starts; its "sessionId" is always 0, since it
// goes out before the session has its id.
std::string recording_started_payload(const std::optional<std::string>& screenshot,
                                      std::string_view mode);

// A mode as the result line shows it: None, or Some("...") with quotes and backslashes escaped.
std::string debug_mode(const std::optional<std::string>& mode);

// Registers the commands whose states `app` holds; the start commands also need the backend.
void register_commands(bridge::CommandRegistry& work, const AppHandle& app);

}  // namespace voice_cmd
