// What the dictation overlay shows: the phase of a dictation, and the notices that end one, each
// with its message and how long it stays on screen.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dictation_flow {

using namespace std::chrono_literals;

enum class Phase { listening, processing, inserted, copied, empty, error, disabled };

std::string_view phase_name(Phase phase);

// The payload of "dictation:phase": {"phase":…,"message":… or null}, compact.
std::string phase_event(Phase phase, std::optional<std::string_view> message);

struct Notice {
  Phase phase;
  std::string_view message;
  std::chrono::milliseconds shown_for;
};

inline constexpr Notice kDisabledNotice{Phase::disabled,
                                        "Dictation is off. Turn it on in Settings.", 3200ms};
inline constexpr Notice kSignInNotice{Phase::error, "Sign in to use dictation.", 3200ms};
inline constexpr Notice kMicrophoneNotice{
    Phase::error, "Couldn't start the microphone. Check your sound settings.", 3200ms};
inline constexpr Notice kEmptyNotice{Phase::empty, "Didn't catch that.", 1400ms};
inline constexpr Notice kInsertedNotice{Phase::inserted, "Inserted.", 1000ms};
inline constexpr Notice kCopiedNotice{Phase::copied, "Copied to clipboard.", 1000ms};
// Terminals take Ctrl+V as a key of their own and paste with Ctrl+Shift+V.
inline constexpr Notice kInsertFailedNotice{
    Phase::error, "Copied. Press Ctrl+V to paste it (Ctrl+Shift+V in a terminal).", 3200ms};

}  // namespace dictation_flow
