// Input addressed to one app: chords and text posted to a process's window, the keyboard layout
// they are looked up on, and pointer clicks. Blocking; callers use it on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <unordered_map>
#include <vector>
#include "core/error.h"

namespace platform {

struct KeyPlace {
  std::uint32_t keycode = 0;
  std::uint32_t group = 0;
  std::uint32_t level = 0;  // 0 plain, 1 with Shift

  bool operator==(const KeyPlace&) const = default;
};

// The user's keyboard layout: for every group (an XKB group such as "ru" next to "us"), which key
// types which character at which shift level.
struct KeyLayout {
  // Per group: character -> the lowest key code that types it, the plain level preferred.
  std::vector<std::unordered_map<char32_t, KeyPlace>> groups;
  std::uint32_t current = 0;

  void add(std::uint32_t group, char32_t c, std::uint32_t keycode, std::uint32_t level) {
    if (groups.size() <= group) groups.resize(group + 1);
    auto& map = groups[group];
    auto found = map.find(c);
    if (found == map.end() || level < found->second.level) map[c] = KeyPlace{keycode, group, level};
  }
};

// One chord ready to post: a named key (virtual key code) or a key found on the layout, and the
// modifiers as the desktop names them.
struct KeyStroke {
  std::variant<std::uint16_t, KeyPlace> key;
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool super = false;

  bool operator==(const KeyStroke&) const = default;
};

// How keys reach the app. `Foreground` may use the desktop's input stream (the app's window is
// raised and focused first); `Background` never touches the pointer, the active window or the
// shared input stream: events are sent to the app's window alone.
enum class Delivery { Foreground, Background };

class ProcessInput {
 public:
  virtual ~ProcessInput() = default;

  // The current layout's groups; nothing when the desktop cannot describe them.
  virtual std::optional<KeyLayout> layout() = 0;

  // One key down and up with its modifiers. Modifiers the user holds are lifted for the time of
  // the press and put back; every key pressed here is released before returning.
  virtual core::Result<void> press(std::int32_t pid, const KeyStroke& stroke,
                                   Delivery delivery) = 0;

  // Types `text` (any characters, "\n" as Return) into the app's focused control. Characters
  // the layout cannot type go through a spare key that is restored before returning.
  virtual core::Result<void> type(std::int32_t pid, std::string_view text, Delivery delivery) = 0;

  // Types `text` through the desktop's input stream for a user who may still hold a shortcut's
  // modifiers (the dictation key): the held modifiers are released before the first key and
  // never pressed again, so none is left down by us whenever the user lets go. Otherwise as
  // type() with Foreground delivery. On a failure part-way, `reached` (when given) is set to the
  // length in bytes of the beginning of `text` whose keys were posted before it: the app has
  // those characters.
  virtual core::Result<void> type_lifting_modifiers(std::int32_t pid, std::string_view text,
                                                    std::size_t* reached = nullptr) {
    auto typed = type(pid, text, Delivery::Foreground);
    if (!typed && reached != nullptr) *reached = 0;
    return typed;
  }

  // `count` left clicks at a screen point. Foreground moves the real pointer there first;
  // Background sends the button events to the app's window under the point, the pointer stays.
  virtual core::Result<void> click(std::int32_t pid, double x, double y, int count,
                                   Delivery delivery) = 0;

  // Moves the real pointer (hover); only with the screen.
  virtual core::Result<void> move_pointer(double x, double y) = 0;
};

std::unique_ptr<ProcessInput> make_unavailable_process_input();

}  // namespace platform
