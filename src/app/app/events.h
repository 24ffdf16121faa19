// The events the core sends to every window: their names, and the payload records of the voice,
// push-to-talk, dictation and shortcut events. The run's records live with the run (agent,
// run_report, pause, approvals); every payload is broadcast through the bridge::EventSink.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace app {

// All 49 event names, in the order of the contract's table, then the program's own.
inline constexpr std::array<std::string_view, 49> kEventNames = {
    "auth:changed",
    "agent-update",
    "agent-stream",
    "agent:action",
    "agent:action-outcome",
    "agent:approval-request",
    "agent:approval-resolved",
    "agent:bash",
    "agent:browser_tool",
    "agent:conversation_id",
    "agent:conversation_saved",
    "agent:inbox-task",
    "agent:message",
    "agent:needs-screen",
    "agent:needs-user",
    "agent:permission-mode-changed",
    "agent:run-ended",
    "agent:run-mode-changed",
    "agent:speak",
    "agent:started",
    "agent:stopped",
    "agent:voice_mode",
    "border:show",
    "border:hide",
    "dictation:error",
    "dictation:interim",
    "dictation:phase",
    "dictation:result",
    "dictation:started",
    "floating-bar:open",
    "floating-bar:collapse",
    "floating-bar:visibility-changed",
    "hotkey-help",
    "hotkey-spotlight",
    "ptt:error",
    "ptt:interim",
    "ptt:recording",
    "ptt:result",
    "ptt:started",
    "voice:cancelled",
    "voice:error",
    "voice:interim",
    "voice:response",
    "voice:started",
    "voice:stopped",
    "voice:transcription",
    "window:blur",
    "shortcuts:changed",
    "updater:status",
};

inline constexpr std::string_view kWindowBlurEvent = "window:blur";

// The dictation overlay's phases, as sent.
enum class Phase { listening, processing, inserted, copied, empty, error, disabled };
std::string_view phase_text(Phase phase);

// "dictation:phase": {"phase", "message"}; no message is null.
core::OrderedJson phase_event(Phase phase, const std::optional<std::string>& message);
// "voice:transcription": {"text", "is_final"}.
core::OrderedJson transcription_event(std::string_view text, bool is_final);
// "dictation:result" and "voice:stopped": {"text"}.
core::OrderedJson text_event(std::string_view text);
// "voice:response": {"text", "screenshot" or null, "mode"}.
core::OrderedJson voice_response_event(std::string_view text,
                                       const std::optional<std::string>& screenshot,
                                       std::string_view mode);
// "ptt:recording" when a recording starts: {"recording": true, "screenshot" or null, "mode",
// "sessionId"}; when it stops: {"recording": false, "sessionId"} and nothing else.
core::OrderedJson ptt_recording_started(const std::optional<std::string>& screenshot,
                                        std::string_view mode, std::uint64_t session_id);
core::OrderedJson ptt_recording_stopped(std::uint64_t session_id);
// "ptt:result": {"text", "screenshot" or null, "mode", "sessionId"}.
core::OrderedJson ptt_result_event(std::string_view text,
                                   const std::optional<std::string>& screenshot,
                                   std::string_view mode, std::uint64_t session_id);
// "hotkey-help": {"screenshot"}, null when the capture failed.
core::OrderedJson hotkey_help_event(const std::optional<std::string>& screenshot);

}  // namespace app
