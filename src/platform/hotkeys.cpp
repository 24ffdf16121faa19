#include "platform/hotkeys.h"

#include "platform/sounds.h"

namespace platform {

namespace {

class UnavailableHotkeys final : public Hotkeys {
 public:
  void register_all(std::vector<Hotkey>, HotkeyHandler) override {}
  void release_all() override {}
};

class SilentSounds final : public Sounds {
 public:
  void play(Sound) override {}
};

}  // namespace

std::string hotkey_text(const Hotkey& hotkey) {
  std::string text;
  // The table's order, not the bit values, fixes the order of names: kShift and kCmd with "C" give
  // "Cmd+Shift+C".
  for (const auto& [bit, name] : {std::pair{kCmd, "Cmd"}, std::pair{kCtrl, "Ctrl"},
                                  std::pair{kAlt, "Alt"}, std::pair{kShift, "Shift"}}) {
    if ((hotkey.modifiers & bit) != 0) {
      text += name;
      text += '+';
    }
  }
  return text + hotkey.key;
}

std::unique_ptr<Hotkeys> make_unavailable_hotkeys() {
  return std::make_unique<UnavailableHotkeys>();
}

std::unique_ptr<Sounds> make_silent_sounds() {
  return std::make_unique<SilentSounds>();
}

}  // namespace platform
