/*
 * Finds which of the given app names a task mentions and words the result for the user and for the
 * model. Matching lower-cases both sides, drops names too short or too ordinary to mean anything,
 * and then looks for the name standing alone between characters that are not letters or digits.
 * The notice and the hint take such a list of names and only format it, giving nothing for an
 * empty one.
 */
#include "run_context/apps.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "core/text.h"

namespace run_context {
namespace {

// App names that are also everyday words (or the program itself): a task that says "notes" or
// "calendar" rarely means the app of that name.
constexpr std::array<std::string_view, 24> kIgnoredAppNames = {
    "mail",        "maps",
    "news",        "home",
    "notes",       "music",
    "books",       "clock",
    "photos",      "finder",
    "stocks",      "preview",
    "weather",     "messages",
    "calendar",    "contacts",
    "podcasts",    "freeform",
    "settings",    "reminders",
    "shortcuts",   "system settings",
    "marrowlight", "marrowlight computer"};

// Counted in Unicode scalars, not bytes, so a two-character name in a non-Latin script is still
// too short although it may take six bytes.
constexpr std::size_t kMinAppNameChars = 3;

// Any Unicode letter or number (general categories L and N, so "²" joins a word too).
bool is_letter_or_digit_at(std::string_view text, std::size_t pos) {
  auto c = static_cast<UChar32>(core::next_scalar(text, pos));
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The scalar that ends just before byte `end`.
bool letter_or_digit_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Steps back over UTF-8 continuation bytes, which have the form 10xxxxxx, to the lead byte. For
  // "é", stored as C3 A9, it moves from A9 to C3. The caller must pass an end above 0, as the
  // start is taken from end - 1.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return is_letter_or_digit_at(text, start);
}

// Tries every occurrence until one has clear edges. With the name "draw" in "drawing draw", the
// hit at 0 is followed by "i" and rejected; the hit at 8 follows a space and ends the text, so it
// counts. Both arguments must already be in the same letter case.
bool mentions_as_word(std::string_view text, std::string_view name) {
  // Resumes one byte after the last hit, not after its end, so overlapping occurrences are tried
  // as well.
  for (std::size_t pos = text.find(name); pos != std::string_view::npos;
       pos = text.find(name, pos + 1)) {
    std::size_t end = pos + name.size();
    bool clear_before = pos == 0 || !letter_or_digit_before(text, pos);
    bool clear_after = end == text.size() || !is_letter_or_digit_at(text, end);
    if (clear_before && clear_after) return true;
  }
  return false;
}

std::string joined(std::span<const std::string> names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += names[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> mentioned_apps(std::string_view instructions,
                                        std::span<const std::string> app_names) {
  std::string task = core::to_lower(instructions);
  std::vector<std::string> mentioned;
  for (const std::string& name : app_names) {
    std::string lower = core::to_lower(name);
    if (core::scalar_count(lower) < kMinAppNameChars) continue;
    // The list is in lower case and is compared with the whole name, so an app called "Notes Plus"
    // is not ignored because of "notes".
    if (std::find(kIgnoredAppNames.begin(), kIgnoredAppNames.end(), lower) !=
        kIgnoredAppNames.end())
      continue;
    // The search uses the lower-case form, but the name is returned in its given spelling for
    // display.
    if (mentions_as_word(task, lower)) mentioned.push_back(name);
  }
  // Sorting has to come first, because unique removes only neighbouring equals.
  std::sort(mentioned.begin(), mentioned.end());
  mentioned.erase(std::unique(mentioned.begin(), mentioned.end()), mentioned.end());
  return mentioned;
}

std::optional<std::string> background_app_notice(std::span<const std::string> apps) {
  if (apps.empty()) return std::nullopt;
  return "This task mentions " + joined(apps, " and ") +
         ", a desktop app. Background mode reads many desktop apps without your screen; if one "
         "needs your mouse and keyboard, switch to Take over.";
}

std::optional<std::string> background_app_hint(std::span<const std::string> apps, bool auto_mode) {
  if (apps.empty()) return std::nullopt;
  // In auto mode the model is told to skip and report a step it cannot do; otherwise it is pointed
  // to request_screen.
  return "The task mentions the app(s) " + joined(apps, ", ") +
         ". Work in them with ui_snapshot / ui_act using app. " +
         (auto_mode ? "If one can't be read or clicked, skip that step and list it under \"Not "
                      "done:\"."
                    : "If one can't be read or clicked, call request_screen.");
}

}  // namespace run_context
