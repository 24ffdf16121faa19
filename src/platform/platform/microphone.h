// The default microphone as a stream of 32-bit float blocks at the device's own rate and channel
// count. Callbacks run on the audio system's own thread and must never block.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kNoInputDevice = "no input device";

struct InputFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const InputFormat&) const = default;
};

// One block of interleaved samples, `channels` per frame.
using InputDataCallback = std::function<void(std::span<const float> interleaved)>;
// The audio system's description of a stream failure (the device or server went away).
using InputErrorCallback = std::function<void(std::string message)>;

// A running capture; dropping it stops capture, and no callback runs after the drop returned.
class InputStream {
 public:
  virtual ~InputStream() = default;
};

// The default input device with its default configuration.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual InputFormat format() const = 0;
  // Builds and starts a stream of float samples in format(); the audio system's description when
  // it cannot be built.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> open_stream(
      InputDataCallback on_data, InputErrorCallback on_error) = 0;
};

class Microphone {
 public:
  virtual ~Microphone() = default;
  // kNoInputDevice when there is no default input (or it only listens to the speakers), else
  // the audio system's own text when it cannot be reached.
  virtual std::expected<std::unique_ptr<InputDevice>, std::string> default_input() = 0;
};

// Stands for the microphone where the program has none: always "no input device".
std::shared_ptr<Microphone> unavailable_microphone();

}  // namespace platform
