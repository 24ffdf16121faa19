// The microphone over libpulse (PulseAudio, and PipeWire's Pulse server alike): the server's
// default source, never spawning a server of its own.
#pragma once

#include <memory>

#include "platform/microphone.h"

namespace linux_pulse {

class PulseMicrophone final : public platform::Microphone {
 public:
  std::expected<std::unique_ptr<platform::InputDevice>, std::string> default_input() override;
};

std::shared_ptr<platform::Microphone> make_pulse_microphone();

}  // namespace linux_pulse
