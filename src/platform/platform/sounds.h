// Short sound cues. Playing never blocks and never fails outwards: without a sound server or a
// sound theme nothing is heard and nothing is reported.
#pragma once

#include <memory>

namespace platform {

enum class Sound {
  recording_started,  // a hold-to-talk key went down
  recording_stopped,  // and came up
  screenshot,         // a screenshot for help was taken
};

class Sounds {
 public:
  virtual ~Sounds() = default;
  virtual void play(Sound sound) = 0;
};

// Plays nothing.
std::unique_ptr<Sounds> make_silent_sounds();

}  // namespace platform
