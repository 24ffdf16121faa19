#include "linux_pulse/canberra_sounds.h"

#include <canberra.h>

#include <mutex>
#include <string>

namespace linux_pulse {

namespace {

class CanberraSounds final : public platform::Sounds {
 public:
  ~CanberraSounds() override {
    if (context_ != nullptr) ca_context_destroy(context_);
  }

  void play(platform::Sound sound) override {
    std::lock_guard lock(mutex_);
    // Made on first use: the sound server is reached only when a cue is played.
    if (context_ == nullptr && !failed_) failed_ = ca_context_create(&context_) != CA_SUCCESS;
    if (context_ == nullptr) return;
    const std::string id(sound_event_id(sound));
    // Returns once the sound is queued; a missing server or theme is no error of the program's.
    (void)ca_context_play(context_, 0, CA_PROP_EVENT_ID, id.c_str(), nullptr);
  }

 private:
  std::mutex mutex_;
  ca_context* context_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::string_view sound_event_id(platform::Sound sound) {
  switch (sound) {
    case platform::Sound::recording_started:
      return "message-new-instant";
    case platform::Sound::recording_stopped:
      return "message";
    case platform::Sound::screenshot:
      return "screen-capture";
  }
  return "message";
}

std::unique_ptr<platform::Sounds> make_canberra_sounds() {
  return std::make_unique<CanberraSounds>();
}

}  // namespace linux_pulse
