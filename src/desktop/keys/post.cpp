/*
 * Resolves a chord to a key stroke and sends strokes or text to one process through the platform
 * input. A chord is parsed, its key resolved and the stroke pressed, and the first error along
 * that path is returned before anything is posted. Text skips the chord code and goes out in
 * pieces, so an error or a stop partway leaves the earlier pieces typed.
 */
#include "keys/post.h"

#include <fmt/format.h>

#include "core/text.h"
#include "keys/layout.h"

namespace keys::post {

core::Result<platform::KeyStroke> resolve_chord(const Chord& chord,
                                                const std::optional<platform::KeyLayout>& layout) {
  platform::KeyStroke stroke;
  // On this desktop the command key of the agent's chords is Control (copy is Ctrl+C).
  stroke.control = chord.command || chord.control;
  stroke.alt = chord.option;
  stroke.shift = chord.shift;
  // A named key already has its code, so it needs no layout and can't fail here.
  if (const auto* code = std::get_if<KeyCode>(&chord.key)) {
    stroke.key = code->code;
    return stroke;
  }
  const char32_t c = std::get<char32_t>(chord.key);
  std::string text;
  core::append_utf8(text, c);
  std::string lower = core::to_lower(text);
  std::size_t pos = 0;
  // The lower-case form is looked up because chord lookup accepts only keys that need no Shift; a
  // capital doesn't add Shift to the stroke.
  const char32_t l = core::next_scalar(lower, pos);
  if (!layout) {
    auto code = layout::us_keycode(l);
    if (!code) return core::fail("unknown key " + quoted_char(c));
    // Without a layout the place is group 0, level 0: 's' is second in the row starting at 38, so
    // its code is 39.
    stroke.key = platform::KeyPlace{*code, 0, 0};
    return stroke;
  }
  auto place = layout::chord_key(*layout, l);
  // The character as given gets a second try when its lower-case form has no place.
  if (!place && l != c) place = layout::chord_key(*layout, c);
  if (!place)
    return core::fail(quoted_char(c) + " isn't a single key on the current keyboard layout");
  stroke.key = *place;
  return stroke;
}

core::Result<void> press_to_pid(platform::ProcessInput& input, std::int32_t pid,
                                std::string_view text, platform::Delivery delivery) {
  auto chord = parse_chord(text);
  if (!chord) return std::unexpected(chord.error());
  std::optional<platform::KeyLayout> layout;
  if (std::holds_alternative<char32_t>(chord->key)) layout = input.layout();
  auto stroke = resolve_chord(*chord, layout);
  if (!stroke) return std::unexpected(stroke.error());
  return input.press(pid, *stroke, delivery);
}

core::Result<void> type_to_pid(platform::ProcessInput& input, std::int32_t pid,
                               std::string_view text, platform::Delivery delivery,
                               const std::atomic<bool>* running) {
  // Counted before the first piece is sent, so a refused text types nothing; exactly 4000
  // characters still pass.
  const std::size_t count = core::scalar_count(text);
  if (count > kMaxTypedCharacters)
    return core::fail(
        fmt::format("the text is too long to type ({} characters; at most {} at a time); split it",
                    count, kMaxTypedCharacters));
  while (!text.empty()) {
    if (running != nullptr && !running->load()) return core::fail("stopped");
    // Pieces are cut by characters but removed by bytes: 40 characters go out as 16, 16 and 8.
    std::string_view chunk = core::take_scalars(text, kTypeChunk);
    if (auto typed = input.type(pid, chunk, delivery); !typed) return typed;
    text.remove_prefix(chunk.size());
  }
  return {};
}

}  // namespace keys::post
