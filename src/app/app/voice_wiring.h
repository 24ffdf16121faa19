// The voice and push-to-talk commands as the program wires them: the managed speech states, the
// backend session, the windows' events, the capture without the program's panels and the panels
// themselves. The hold-to-talk keys reach their two tasks through the same handle.
#pragma once

#include <functional>

#include "agent/stop.h"
#include "app/app_commands.h"
#include "app/managed_state.h"
#include "voice_cmd/commands.h"

namespace app {

// The handle the voice commands and the hold-to-talk tasks work with. `play` plays the sound cues
// (none yet when empty).
voice_cmd::AppHandle voice_handle(const AppServices& services,
                                  std::function<void(voice_cmd::Cue)> play = {});

// The three speech sessions as stopping everything (sign-out) reaches them: each stop discards
// its text and resets its state's ids and slots afterwards.
void add_speech_stops(agent::ActiveWork& work, const ManagedState& state);
// At exit: every speech session's microphone capture ended and its thread gone.
void end_speech_captures(const ManagedState& state);

// The cues of push-to-talk played on `sounds` (nothing when null).
std::function<void(voice_cmd::Cue)> voice_cues(std::shared_ptr<platform::Sounds> sounds);

// The hold-to-talk and hold-to-dictate keys reach push-to-talk and the dictation flow.
void connect_shortcuts_to_voice(const AppServices& services);

void register_voice_commands(bridge::CommandRegistry& work, const AppServices& services,
                             std::function<void(voice_cmd::Cue)> play = {});

}  // namespace app
