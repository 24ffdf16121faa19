// Key chords as the model writes them ("cmd+shift+s", "Enter", "ctrl+F5"): parsed into a key and
// modifier flags. Named keys carry the virtual key codes the rest of the program speaks; a single
// character is looked up on the user's keyboard layout only when the chord is posted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace keys {

// A key from the named-key table, as a virtual key code.
struct KeyCode {
  std::uint16_t code = 0;
  bool operator==(const KeyCode&) const = default;
};

using ChordKey = std::variant<KeyCode, char32_t>;

struct Chord {
  ChordKey key;
  bool command = false;
  bool control = false;
  bool option = false;
  bool shift = false;

  bool operator==(const Chord&) const = default;
};

// Pure; the error texts are the model's.
core::Result<Chord> parse_chord(std::string_view chord);

// `name` already trimmed and lower-cased: "enter", "f5", "arrowup", ...
std::optional<std::uint16_t> named_key_code(std::string_view name);

// The text in double quotes with backslash escapes ("a\"b\n", "\u{1b}").
std::string quoted(std::string_view text);
// One character in single quotes with the same escapes ('\'' for a single quote).
std::string quoted_char(char32_t c);

// Virtual key codes of the named keys the posting code treats specially.
namespace code {
inline constexpr std::uint16_t kReturn = 36;
inline constexpr std::uint16_t kTab = 48;
inline constexpr std::uint16_t kSpace = 49;
inline constexpr std::uint16_t kDelete = 51;
inline constexpr std::uint16_t kEscape = 53;
}  // namespace code

}  // namespace keys
