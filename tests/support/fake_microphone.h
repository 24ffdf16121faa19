// An in-memory microphone: the test decides the format, the failures and every block delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/microphone.h"

namespace test {

class FakeMicrophone final : public platform::Microphone {
 public:
  explicit FakeMicrophone(platform::InputFormat format = {16000, 1});

  // default_input() answers this error from now on (none: works again).
  void fail_input(std::optional<std::string> error);
  // open_stream() fails with this error from now on.
  void fail_stream(std::optional<std::string> error);

  // Delivers one block of interleaved samples to the open stream, as the audio thread would;
  // false when no stream is open.
  bool feed(const std::vector<float>& block);
  // Reports a stream error, as the audio system would when the device goes away.
  bool report_error(const std::string& message);

  bool stream_open() const;
  std::size_t streams_opened() const;
  bool wait_for_stream(bool open, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  std::expected<std::unique_ptr<platform::InputDevice>, std::string> default_input() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test
