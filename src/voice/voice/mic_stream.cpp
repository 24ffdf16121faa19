#include "voice/mic_stream.h"

#include <condition_variable>
#include <mutex>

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

void capture(std::stop_token stop, std::unique_ptr<platform::InputDevice> device,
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
  // The poll's wait ends early when the thread is told to stop, so that its owner, going, does
  // not wait out an interval.
  std::mutex mutex;
  std::condition_variable_any woken;
  while (running->load() && !watch.is_closed() && !stop.stop_requested()) {
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, clock.begin_sleep(kMicPollInterval), [] { return false; });
  }
  core::log("mic", "stopped");
  stream->reset();
  device.reset();
}

}  // namespace

std::expected<MicStream, std::string> start_mic_stream(
    std::shared_ptr<const std::atomic<bool>> running,
    std::shared_ptr<platform::Microphone> microphone, core::Clock& clock) {
  auto device = microphone->default_input();
  if (!device) return std::unexpected(device.error());
  auto format = (*device)->format();
  core::log("mic", "{}Hz, {} ch", format.sample_rate, format.channels);
  auto [sender, receiver] = rt::channel<pcm::Chunk>();
  try {
    std::jthread thread(capture, std::move(*device), std::move(running), std::move(sender),
                        std::ref(clock));
    return MicStream{std::move(receiver), std::move(thread)};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the capture thread: ") + e.what());
  }
}

}  // namespace voice
