// A Sounds that records the cues played, in order, instead of playing them.
#pragma once

#include <mutex>
#include <vector>

#include "platform/sounds.h"

namespace test {

class RecordingSounds final : public platform::Sounds {
 public:
  void play(platform::Sound sound) override {
    std::lock_guard lock(mutex_);
    played_.push_back(sound);
  }
  std::vector<platform::Sound> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Sound> played_;
};

}  // namespace test
