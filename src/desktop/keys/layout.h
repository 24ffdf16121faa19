// Where a chord's character or a typed character sits on the user's keyboard layout.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process_input.h"

namespace keys::layout {

// The key of a chord's character: on the current group without Shift; else on another group
// that has it without Shift (the Latin group next to a Cyrillic one); else, when no group has it
// at all, its key on the US layout. Nothing otherwise.
std::optional<platform::KeyPlace> chord_key(const platform::KeyLayout& layout, char32_t c);

// The key that types `c` on the current group, at level 0 or 1; nothing when the group cannot
// type it (the text then goes through a spare key).
std::optional<platform::KeyPlace> typing_key(const platform::KeyLayout& layout, char32_t c);

// The X key code (evdev keyboard) of a character typed without modifiers on the US layout.
std::optional<std::uint32_t> us_keycode(char32_t c);

}  // namespace keys::layout
