// Key chords in the DevTools form ("ctrl+a", "Enter", "shift+Tab"): the fields of
// Input.dispatchKeyEvent, and pressing one chord in a tab as a key-down and a key-up.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace browser {

class BrowserClient;

// DevTools modifier bits.
inline constexpr std::int64_t kAltBit = 1;
inline constexpr std::int64_t kCtrlBit = 2;
inline constexpr std::int64_t kMetaBit = 4;
inline constexpr std::int64_t kShiftBit = 8;

struct KeyChord {
  std::optional<std::int64_t> code;  // windowsVirtualKeyCode
  std::string key;                   // the DevTools key value
  std::optional<std::string> text;   // what the key types, when it types anything
  std::int64_t modifiers = 0;

  // Never fails: a chord the page does not know simply does nothing there. On Linux "cmd" and
  // "command" mean Control (the shortcuts a user writes as cmd+c are ctrl+c here); "meta" stays
  // Meta.
  static KeyChord parse(std::string_view chord);

  bool operator==(const KeyChord&) const = default;
};

// One key-down (type "keyDown" when the chord types text, else "rawKeyDown") and one key-up in
// the tab `target_id`, with no pause between them. A failed key-down sends no key-up.
boost::asio::awaitable<std::expected<void, std::string>> press_key_on(BrowserClient& client,
                                                                      std::string target_id,
                                                                      std::string chord);

}  // namespace browser
