// The default microphone as 16 kHz mono chunks on an unbounded channel, for one session start.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "core/clock.h"
#include "pcm/resampler.h"
#include "platform/microphone.h"
#include "rt/channel.h"

namespace voice {

inline constexpr std::chrono::milliseconds kMicPollInterval{50};

// Opens the default input and captures on a thread of its own while `running` reads true,
// printing "[mic] <rate>Hz, <channels> ch", "[mic] started", "[mic] stopped" and
// "[mic] error: <text>". The channel ends when capture ends: once `running` reads false, once the
// receiver is dropped (the transcription it fed has ended), or at once when the stream cannot be
// built. Errors: "no input device", or the audio system's text.
std::expected<rt::Receiver<pcm::Chunk>, std::string> start_mic_stream(
    std::shared_ptr<const std::atomic<bool>> running,
    std::shared_ptr<platform::Microphone> microphone, core::Clock& clock = core::real_clock());

}  // namespace voice
