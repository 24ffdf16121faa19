/*
 * Judges whether a field took a value by comparing the wanted text with the text read back. The
 * strict comparison runs first and yields an empty detail, a description of what the field shows,
 * or an error. The verified form then decides whether a described difference is harmless
 * reformatting, and turns it into an error if not. A non-empty detail in a successful result
 * therefore means accepted, but displayed differently.
 */
#include "ui_snapshot/fill_check.h"

#include <unicode/uchar.h>

#include "core/text.h"
#include "ui_snapshot/text.h"

namespace ui_snapshot {
namespace {

constexpr std::size_t kShownLimit = 80;
constexpr std::string_view kDidNotStick = "the value did not stick; ";

std::string normalise(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only the carriage return of a CR LF pair is dropped, so "a\r\nb" equals "a\nb".
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += value[i];
  }
  return std::string(core::trim(out));
}

// Each run of white space becomes one space, and leading and trailing runs vanish.
std::string folded_lower(std::string_view value) {
  std::string joined;
  for (std::string_view word : ui_snapshot::white_space_words(value)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return core::to_lower(joined);
}

std::string ascii_digits(std::string_view value) {
  std::string digits;
  for (char c : value)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

bool has_letter(std::string_view value) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    if (u_hasBinaryProperty(static_cast<UChar32>(core::next_scalar(value, pos)), UCHAR_ALPHABETIC))
      return true;
  }
  return false;
}

}  // namespace

core::Result<std::string> fill_outcome(std::string_view wanted, std::string_view actual) {
  std::string want = normalise(wanted);
  std::string got = normalise(actual);
  if (want == got) return std::string();
  if (got.empty() && !want.empty())
    return core::fail(std::string(kDidNotStick) + "the field is still empty");
  return "field shows " + ui_snapshot::quoted_literal(ui_snapshot::clean_text(actual, kShownLimit));
}

bool values_equivalent(std::string_view a, std::string_view b) {
  return folded_lower(a) == folded_lower(b);
}

core::Result<std::string> verified_fill(std::string_view wanted, std::string_view actual) {
  auto detail = fill_outcome(wanted, actual);
  if (!detail || detail->empty()) return detail;
  if (values_equivalent(wanted, actual)) return detail;
  std::string digits = ascii_digits(wanted);
  // "555 1234" and "555-1234" both reduce to 5551234 and pass. Without the empty check, two values
  // with no digits would count as equal; the letter check keeps "Flat 12" from passing as "House
  // 12".
  if (!digits.empty() && digits == ascii_digits(actual) && !has_letter(wanted)) return detail;
  return core::fail(std::string(kDidNotStick) + *detail);
}

}  // namespace ui_snapshot
