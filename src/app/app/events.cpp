/*
 * Builds the JSON payloads of the voice, push-to-talk, dictation and shortcut events; sending them
 * is left to the caller. Optional strings go through one helper, so a missing value is sent as
 * null and its key stays in the payload.
 */
#include "app/events.h"

namespace app {
namespace {

// Keeps an empty string apart from a missing one: a value of "" is sent as "", and only nullopt
// becomes null.
core::OrderedJson string_or_null(const std::optional<std::string>& value) {
  return value ? core::OrderedJson(*value) : core::OrderedJson(nullptr);
}

}  // namespace

std::string_view phase_text(Phase phase) {
  // Has no default case, so a compiler can warn when a phase is added without its text.
  switch (phase) {
    case Phase::listening:
      return "listening";
    case Phase::processing:
      return "processing";
    case Phase::inserted:
      return "inserted";
    case Phase::copied:
      return "copied";
    case Phase::empty:
      return "empty";
    case Phase::error:
      return "error";
    case Phase::disabled:
      return "disabled";
  }
  // Reached only by a value outside the enumeration, since every named phase returns above.
  return "error";
}

core::OrderedJson phase_event(Phase phase, const std::optional<std::string>& message) {
  core::OrderedJson out;
  out["phase"] = phase_text(phase);
  // A phase of `copied` without a message gives {"phase":"copied","message":null}.
  out["message"] = string_or_null(message);
  return out;
}

core::OrderedJson transcription_event(std::string_view text, bool is_final) {
  core::OrderedJson out;
  out["text"] = text;
  out["is_final"] = is_final;
  return out;
}

core::OrderedJson text_event(std::string_view text) {
  core::OrderedJson out;
  out["text"] = text;
  return out;
}

core::OrderedJson voice_response_event(std::string_view text,
                                       const std::optional<std::string>& screenshot,
                                       std::string_view mode) {
  core::OrderedJson out;
  out["text"] = text;
  out["screenshot"] = string_or_null(screenshot);
  out["mode"] = mode;
  return out;
}

core::OrderedJson ptt_recording_started(const std::optional<std::string>& screenshot,
                                        std::string_view mode, std::uint64_t session_id) {
  core::OrderedJson out;
  out["recording"] = true;
  out["screenshot"] = string_or_null(screenshot);
  out["mode"] = mode;
  // Key styles are mixed across these payloads (`sessionId` here, `is_final` in the transcription
  // event), so keep each key as it is spelled.
  out["sessionId"] = session_id;
  return out;
}

core::OrderedJson ptt_recording_stopped(std::uint64_t session_id) {
  core::OrderedJson out;
  out["recording"] = false;
  out["sessionId"] = session_id;
  return out;
}

// Carries the same screenshot, mode and session keys as the recording's start event, with `text`
// in place of `recording`.
core::OrderedJson ptt_result_event(std::string_view text,
                                   const std::optional<std::string>& screenshot,
                                   std::string_view mode, std::uint64_t session_id) {
  core::OrderedJson out;
  out["text"] = text;
  out["screenshot"] = string_or_null(screenshot);
  out["mode"] = mode;
  out["sessionId"] = session_id;
  return out;
}

core::OrderedJson hotkey_help_event(const std::optional<std::string>& screenshot) {
  core::OrderedJson out;
  out["screenshot"] = string_or_null(screenshot);
  return out;
}

}  // namespace app
