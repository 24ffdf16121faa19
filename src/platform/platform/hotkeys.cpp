#include "platform/hotkeys.h"

#include "platform/sounds.h"

namespace platform {

namespace {

class UnavailableHotkeys final : public Hotkeys {
 public:
  explicit UnavailableHotkeys(std::string reason) : reason_(std::move(reason)) {}

  std::vector<HotkeyGrab> register_all(std::vector<Hotkey> hotkeys, HotkeyHandler) override {
    std::vector<HotkeyGrab> grabs;
    for (auto& hotkey : hotkeys) {
      // The text must be made before the hotkey is moved into the grab, which would leave its key
      // unspecified.
      std::string chord = hotkey_text(hotkey);
      grabs.push_back({std::move(hotkey), std::move(chord), GrabStatus::unavailable, reason_});
    }
    return grabs;
  }
  void release_all() override {}

 private:
  std::string reason_;
};

class SilentSounds final : public Sounds {
 public:
  void play(Sound) override {}
};

}  // namespace

std::string_view grab_status_text(GrabStatus status) {
  switch (status) {
    case GrabStatus::active:
      return "active";
    case GrabStatus::taken:
      return "taken";
    case GrabStatus::unavailable:
      return "unavailable";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "unavailable";
}

std::string hotkey_text(const Hotkey& hotkey) {
  std::string text;
  // Each name brings its own "+", so a chord without modifiers is just its key.
  for (const auto& [bit, name] : {std::pair{kCmd, "Super"}, std::pair{kCtrl, "Ctrl"},
                                  std::pair{kAlt, "Alt"}, std::pair{kShift, "Shift"}}) {
    if ((hotkey.modifiers & bit) != 0) {
      text += name;
      text += '+';
    }
  }
  return text + hotkey.key;
}

std::unique_ptr<Hotkeys> make_unavailable_hotkeys(std::string reason) {
  return std::make_unique<UnavailableHotkeys>(std::move(reason));
}

std::unique_ptr<Sounds> make_silent_sounds() {
  return std::make_unique<SilentSounds>();
}

}  // namespace platform
