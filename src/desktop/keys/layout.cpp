#include "keys/layout.h"

#include <string_view>

namespace keys::layout {

using platform::KeyLayout;
using platform::KeyPlace;

namespace {

// The US rows from the grave accent down to the slash, with their evdev key codes.
struct UsRow {
  std::u32string_view keys;
  std::uint32_t first;
};
constexpr UsRow kUsRows[] = {
    {U"`", 49},  {U"1234567890-=", 10}, {U"qwertyuiop[]", 24},
    {U"\\", 51}, {U"asdfghjkl;'", 38},  {U"zxcvbnm,./", 52},
};

}  // namespace

std::optional<std::uint32_t> us_keycode(char32_t c) {
  for (const auto& row : kUsRows) {
    auto at = row.keys.find(c);
    if (at != std::u32string_view::npos) return row.first + static_cast<std::uint32_t>(at);
  }
  return std::nullopt;
}

std::optional<KeyPlace> chord_key(const KeyLayout& layout, char32_t c) {
  auto plain_on = [&](std::uint32_t group) -> std::optional<KeyPlace> {
    if (group >= layout.groups.size()) return std::nullopt;
    auto found = layout.groups[group].find(c);
    if (found == layout.groups[group].end() || found->second.level != 0) return std::nullopt;
    return found->second;
  };
  if (auto place = plain_on(layout.current)) return place;
  for (std::uint32_t g = 0; g < layout.groups.size(); ++g)
    if (g != layout.current)
      if (auto place = plain_on(g)) return place;
  // A character the layout types only with a modifier (the 2 of a French keyboard) needs that
  // modifier named in the chord; the US positions stand in only for characters no group has
  // at all, such as Latin letters on a Cyrillic-only layout.
  for (const auto& group : layout.groups)
    if (group.contains(c)) return std::nullopt;
  if (auto code = us_keycode(c)) return KeyPlace{*code, layout.current, 0};
  return std::nullopt;
}

std::optional<KeyPlace> typing_key(const KeyLayout& layout, char32_t c) {
  if (layout.current >= layout.groups.size()) return std::nullopt;
  const auto& map = layout.groups[layout.current];
  auto found = map.find(c);
  if (found == map.end() || found->second.level > 1) return std::nullopt;
  return found->second;
}

}  // namespace keys::layout
