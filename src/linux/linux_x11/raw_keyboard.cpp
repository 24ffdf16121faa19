/*
 * Folds a key-down table and a key-to-modifier table into one modifier mask. Both reads seed the
 * tables from the server; pressed and released then update only the first, ignoring codes above
 * 255.
 */
#include "linux_x11/raw_keyboard.h"

namespace linux_x11 {

void RawKeyboard::read_modifier_map(Display* display) {
  modifier_of_.fill(0);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return;
  for (int index = 0; index < 8; ++index) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[index * map->max_keypermod + k];
      // Code 0 marks an empty slot; OR keeps every row a key appears in.
      if (code != 0) modifier_of_[code] |= 1U << index;
    }
  }
  XFreeModifiermap(map);
}

void RawKeyboard::read_keys_down(Display* display) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // Code 50 is byte 6, bit 2.
  for (unsigned code = 0; code < down_.size(); ++code)
    down_[code] = ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U) != 0;
}

void RawKeyboard::pressed(unsigned code) {
  if (code < down_.size()) down_[code] = true;
}

void RawKeyboard::released(unsigned code) {
  if (code < down_.size()) down_[code] = false;
}

unsigned RawKeyboard::modifiers() const {
  unsigned state = 0;
  for (unsigned code = 0; code < down_.size(); ++code)
    if (down_[code]) state |= modifier_of_[code];
  return state;
}

}  // namespace linux_x11
