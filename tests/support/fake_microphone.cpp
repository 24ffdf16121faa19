/*
 * Keeps one shared state behind the microphone, the devices it hands out and their streams, so a
 * test can push sample blocks and errors straight into the callbacks of the latest stream. The
 * shared pointer lets a device or stream outlive the FakeMicrophone. Code that needs both mutexes
 * takes delivery before mutex; feeding holds delivery through the callback but releases mutex
 * first, so the callback can still query the state.
 */
#include "support/fake_microphone.h"

namespace test {

struct FakeMicrophone::State {
  platform::InputFormat format;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::optional<std::string> input_error;
  std::optional<std::string> stream_error;
  // The open stream's callbacks; delivery holds `delivery` so a drop waits for a block in flight.
  std::mutex delivery;
  platform::InputDataCallback on_data;
  platform::InputErrorCallback on_error;
  bool open = false;
  std::size_t opened = 0;  // also the id of the latest stream
};

namespace {

class FakeStream final : public platform::InputStream {
 public:
  FakeStream(std::shared_ptr<FakeMicrophone::State> state, std::size_t id)
      : state_(std::move(state)), id_(id) {}
  ~FakeStream() override {
    std::lock_guard delivery(state_->delivery);
    {
      std::lock_guard lock(state_->mutex);
      // With stream 1 replaced by stream 2, dropping stream 1 finds opened == 2 and leaves the
      // callbacks of stream 2 in place.
      if (state_->opened != id_) return;  // a newer stream took over
      state_->on_data = nullptr;
      state_->on_error = nullptr;
      state_->open = false;
    }
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<FakeMicrophone::State> state_;
  std::size_t id_;
};

class FakeDevice final : public platform::InputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeMicrophone::State> state) : state_(std::move(state)) {}
  platform::InputFormat format() const override { return state_->format; }
  std::expected<std::unique_ptr<platform::InputStream>, std::string> open_stream(
      platform::InputDataCallback on_data, platform::InputErrorCallback on_error) override {
    std::lock_guard delivery(state_->delivery);
    std::size_t id = 0;
    {
      std::lock_guard lock(state_->mutex);
      // A forced failure returns before anything changes: an earlier stream stays open and the
      // count does not rise.
      if (state_->stream_error) return std::unexpected(*state_->stream_error);
      state_->on_data = std::move(on_data);
      state_->on_error = std::move(on_error);
      state_->open = true;
      id = ++state_->opened;
    }
    state_->changed.notify_all();
    return std::make_unique<FakeStream>(state_, id);
  }

 private:
  std::shared_ptr<FakeMicrophone::State> state_;
};

}  // namespace

FakeMicrophone::FakeMicrophone(platform::InputFormat format) : state_(std::make_shared<State>()) {
  state_->format = format;
}

void FakeMicrophone::fail_input(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->input_error = std::move(error);
}

void FakeMicrophone::fail_stream(std::optional<std::string> error) {
  std::lock_guard lock(state_->mutex);
  state_->stream_error = std::move(error);
}

bool FakeMicrophone::feed(const std::vector<float>& block) {
  // Held until the callback returns, which keeps on_data valid after mutex is released: both
  // places that write it take delivery first. The callback therefore must not drop or open a
  // stream, or feed another block, on this thread, as std::mutex is not recursive.
  std::lock_guard delivery(state_->delivery);
  platform::InputDataCallback* on_data = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return false;
    on_data = &state_->on_data;
  }
  (*on_data)(block);
  return true;
}

bool FakeMicrophone::report_error(const std::string& message) {
  std::lock_guard delivery(state_->delivery);
  platform::InputErrorCallback* on_error = nullptr;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return false;
    on_error = &state_->on_error;
  }
  (*on_error)(message);
  return true;
}

bool FakeMicrophone::stream_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t FakeMicrophone::streams_opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

bool FakeMicrophone::wait_for_stream(bool open, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Succeeds at once when the state already matches, and gives false if it still differs after
  // limit.
  return state_->changed.wait_for(lock, limit, [&] { return state_->open == open; });
}

std::expected<std::unique_ptr<platform::InputDevice>, std::string> FakeMicrophone::default_input() {
  std::lock_guard lock(state_->mutex);
  if (state_->input_error) return std::unexpected(*state_->input_error);
  // Later fail_stream calls reach this device too, since it shares the state rather than copying
  // it.
  return std::make_unique<FakeDevice>(state_);
}

}  // namespace test
