/*
 * Turns a model-written chord into a key plus modifier flags, and writes text and characters
 * quoted for error messages. The chord is cut at each plus sign, and each trimmed, lower-cased
 * word is tried first as a modifier, then as a named key, then as a single character. A failure
 * returns an error that shows the rejected chord or part through the same escaping code, so
 * control characters in it stay visible. Nothing here keeps state or looks at a keyboard layout.
 */
#include "keys/chord.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace keys {

namespace {

struct Named {
  std::string_view name;
  std::uint16_t code;
};

// Aliases are separate entries with the same code, such as "esc" and "escape" at 53. Names must be
// lower case, because the lookup compares them exactly with a lower-cased word.
constexpr std::array kNamed{
    Named{"enter", 36},       Named{"return", 36},
    Named{"tab", 48},         Named{"space", 49},
    Named{"delete", 51},      Named{"backspace", 51},
    Named{"esc", 53},         Named{"escape", 53},
    Named{"del", 117},        Named{"forwarddelete", 117},
    Named{"home", 115},       Named{"end", 119},
    Named{"pageup", 116},     Named{"pagedown", 121},
    Named{"left", 123},       Named{"leftarrow", 123},
    Named{"arrowleft", 123},  Named{"right", 124},
    Named{"rightarrow", 124}, Named{"arrowright", 124},
    Named{"down", 125},       Named{"downarrow", 125},
    Named{"arrowdown", 125},  Named{"up", 126},
    Named{"uparrow", 126},    Named{"arrowup", 126},
    Named{"f1", 122},         Named{"f2", 120},
    Named{"f3", 99},          Named{"f4", 118},
    Named{"f5", 96},          Named{"f6", 97},
    Named{"f7", 98},          Named{"f8", 100},
    Named{"f9", 101},         Named{"f10", 109},
    Named{"f11", 103},        Named{"f12", 111},
};

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

bool printable(char32_t c) {
  // Control characters, the line and paragraph separators and the invisible format characters
  // are written escaped.
  return !is_control(c) && c != 0x2028 && c != 0x2029 && c != 0xad &&
         !(c >= 0x200b && c <= 0x200f) && !(c >= 0x2060 && c <= 0x2064) && c != 0xfeff;
}

void append_escaped(std::string& out, char32_t c, char32_t quote) {
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case 0:
      out += "\\0";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c == quote) {
    out += '\\';
    core::append_utf8(out, c);
  } else if (!printable(c)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  } else {
    core::append_utf8(out, c);
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size())
    append_escaped(out, core::next_scalar(text, pos), U'"');
  out += '"';
  return out;
}

std::string quoted_char(char32_t c) {
  std::string out = "'";
  append_escaped(out, c, U'\'');
  out += '\'';
  return out;
}

std::optional<std::uint16_t> named_key_code(std::string_view name) {
  for (const auto& named : kNamed)
    if (named.name == name) return named.code;
  return std::nullopt;
}

core::Result<Chord> parse_chord(std::string_view chord) {
  std::vector<std::string_view> parts;
  // A lone plus sign is the key itself; splitting it would leave two empty parts and no key.
  if (core::trim(chord) == "+") {
    parts.push_back("+");
  } else {
    std::size_t from = 0;
    while (true) {
      auto at = chord.find('+', from);
      // For "cmd+s" the first part is [0, 3) and the next search starts at 4. With no further plus
      // sign, npos as the length takes the rest.
      parts.push_back(chord.substr(from, at == std::string_view::npos ? at : at - from));
      if (at == std::string_view::npos) break;
      from = at + 1;
    }
  }
  Chord out;
  bool have_key = false;
  for (std::string_view part : parts) {
    std::string word = core::to_lower(core::trim(part));
    // Empty parts are skipped, so "cmd+" fails below for having no key.
    if (word.empty()) continue;
    if (word == "cmd" || word == "command" || word == "meta" || word == "super") {
      out.command = true;
    } else if (word == "ctrl" || word == "control") {
      out.control = true;
    } else if (word == "alt" || word == "opt" || word == "option") {
      out.option = true;
    } else if (word == "shift") {
      out.shift = true;
    } else {
      if (have_key) return core::fail(quoted(chord) + " has more than one non-modifier key");
      if (auto named = named_key_code(word)) {
        out.key = KeyCode{*named};
      } else {
        std::size_t pos = 0;
        char32_t c = core::next_scalar(word, pos);
        // One scalar must use up the whole word, so "ab" is unknown. The word is already
        // lower-cased: "cmd+S" gives 's' and doesn't set shift.
        if (pos != word.size() || is_control(c)) return core::fail("unknown key " + quoted(part));
        out.key = c;
      }
      have_key = true;
    }
  }
  if (!have_key) return core::fail(quoted(chord) + " has no key");
  return out;
}

}  // namespace keys
