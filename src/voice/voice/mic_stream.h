// The default microphone as 16 kHz mono chunks on an unbounded channel, for one session start.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "core/clock.h"
#include "pcm/resampler.h"
#include "platform/microphone.h"
#include "rt/channel.h"

namespace voice {

inline constexpr std::chrono::milliseconds kMicPollInterval{50};

// One start's capture: its audio, and the thread that captures it. When this goes, the thread is
// told to end (its wait between polls ends at once) and waited for: the stream is closed and the
// thread gone before what it uses (the clock, the log, the audio system) can be, at quit above all.
struct MicStream {
  rt::Receiver<pcm::Chunk> audio;
  std::jthread capture;
};

// Opens the default input and captures on a thread of its own while `running` reads true,
// printing "[mic] <rate>Hz, <channels> ch", "[mic] started", "[mic] stopped" and
// "[mic] error: <text>". The channel ends when capture ends: once `running` reads false, once the
// receiver is dropped (the transcription it fed has ended), once the MicStream's thread is told to
// stop, or at once when the stream cannot be built. Errors: "no input device", or the audio
// system's text.
std::expected<MicStream, std::string> start_mic_stream(
    std::shared_ptr<const std::atomic<bool>> running,
    std::shared_ptr<platform::Microphone> microphone, core::Clock& clock = core::real_clock());

}  // namespace voice
