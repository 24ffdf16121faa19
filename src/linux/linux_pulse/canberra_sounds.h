// Sound cues through libcanberra, as events of the desktop's sound theme.
#pragma once

#include <memory>
#include <string_view>

#include "platform/sounds.h"

namespace linux_pulse {

// The theme event that stands for each cue.
std::string_view sound_event_id(platform::Sound sound);

// Plays through the desktop's sound server; without one (or without a theme) it stays silent.
std::unique_ptr<platform::Sounds> make_canberra_sounds();

}  // namespace linux_pulse
