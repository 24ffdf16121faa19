// Key codes of held shortcut keys that the X server was told are up while the user still holds
// them (so that they stop repeating and the other keys reach the app in front): their real
// release is recognised by its key code, so the program's own typing must not press them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace linux_x11 {

inline std::array<std::atomic<bool>, 256>& held_key_codes() {
  static std::array<std::atomic<bool>, 256> codes{};
  return codes;
}

inline void set_key_code_held(unsigned code, bool held) {
  if (code < held_key_codes().size()) held_key_codes()[code].store(held);
}

inline bool key_code_held(unsigned code) {
  return code < held_key_codes().size() && held_key_codes()[code].load();
}

}  // namespace linux_x11
