// The keyboard as XInput 2 raw key events tell it: which keys are down and so which modifiers are
// held. Raw events carry no modifier state, and they are the only key events that reach a client
// while another program holds the whole keyboard, so a chord heard through such a grab is matched
// against the modifiers followed here.
#pragma once

#include <X11/Xlib.h>

#include <array>

namespace linux_x11 {

class RawKeyboard {
 public:
  // Which modifier bits (ShiftMask .. Mod5Mask) each key code sets, from the server's modifier
  // map: both Shift keys, both Super keys and whatever else the map names.
  void read_modifier_map(Display* display);
  // The keys down now, as the server has them (XQueryKeymap).
  void read_keys_down(Display* display);

  void pressed(unsigned code);
  void released(unsigned code);
  // The modifier bits of the keys down now.
  unsigned modifiers() const;

 private:
  std::array<bool, 256> down_{};
  std::array<unsigned, 256> modifier_of_{};  // key code -> its modifier bits
};

}  // namespace linux_x11
