#include "voice/mic_stream.h"

#include <thread>

#include "core/log.h"

namespace voice {

namespace {

// Runs on the audio system's thread: never waits (the channel is unbounded and lock-brief).
class BlockHandler {
 public:
  BlockHandler(std::shared_ptr<const std::atomic<bool>> running, std::uint32_t rate,
               std::uint16_t channels, rt::Sender<pcm::Chunk> sender)
      : running_(std::move(running)),
        resampler_(rate),
        channels_(channels),
        sender_(std::move(sender)) {}

  void operator()(std::span<const float> block) {
    if (!running_->load()) return;
    auto mono = pcm::mix_to_mono(block, channels_);
    auto chunk = resampler_.push(mono);
    if (!chunk.empty()) (void)sender_.send(std::move(chunk));
  }

 private:
  std::shared_ptr<const std::atomic<bool>> running_;
  pcm::Resampler resampler_;
  std::uint16_t channels_;
  rt::Sender<pcm::Chunk> sender_;
};

void capture(std::unique_ptr<platform::InputDevice> device,
             std::shared_ptr<const std::atomic<bool>> running, rt::Sender<pcm::Chunk> sender,
             core::Clock& clock) {
  auto format = device->format();
  // The thread keeps a sender only to see the receiver go; the stream's callback holds the other.
  auto watch = sender;
  auto stream = device->open_stream(
      BlockHandler(running, format.sample_rate, format.channels, std::move(sender)),
      [](std::string message) { core::log("mic", "error: {}", message); });
  // A stream that cannot be built ends the audio at once: its callback took the sender along.
  if (!stream) return;
  core::log("mic", "started");
  while (running->load() && !watch.is_closed())
    clock.sleep_for(kMicPollInterval);
  core::log("mic", "stopped");
  stream->reset();
  device.reset();
}

}  // namespace

std::expected<rt::Receiver<pcm::Chunk>, std::string> start_mic_stream(
    std::shared_ptr<const std::atomic<bool>> running,
    std::shared_ptr<platform::Microphone> microphone, core::Clock& clock) {
  auto device = microphone->default_input();
  if (!device) return std::unexpected(device.error());
  auto format = (*device)->format();
  core::log("mic", "{}Hz, {} ch", format.sample_rate, format.channels);
  auto [sender, receiver] = rt::channel<pcm::Chunk>();
  try {
    std::thread(capture, std::move(*device), std::move(running), std::move(sender), std::ref(clock))
        .detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the capture thread: ") + e.what());
  }
  return std::move(receiver);
}

}  // namespace voice
