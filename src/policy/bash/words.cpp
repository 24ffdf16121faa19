/*
 * Cuts and rewrites command text into plainer forms that can be compared with known names and
 * patterns. The functions share no state and each returns new strings or lists. Lower-casing
 * happens in screening_text alone, and its test for the end of a variable name knows lower-case
 * letters only, so it depends on that step coming first.
 */
#include "bash/words.h"

#include "core/text.h"

namespace bash {

namespace {

bool is_separator(char c) {
  return c == '&' || c == ';' || c == '|';
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string program(std::string_view word) {
  constexpr std::string_view kLeading = "$(<\\{`";
  constexpr std::string_view kTrailing = ")}`";
  // "$(/usr/bin/curl)" first loses "$(" and ")", and then the part up to the last slash, which
  // leaves "curl".
  const auto first = word.find_first_not_of(kLeading);
  if (first == std::string_view::npos) return {};
  word.remove_prefix(first);
  const auto last = word.find_last_not_of(kTrailing);
  // Reached by a word such as ")", which holds no leading character to strip but consists of
  // trailing ones only.
  if (last == std::string_view::npos) return {};
  word = word.substr(0, last + 1);
  if (const auto slash = word.rfind('/'); slash != std::string_view::npos) {
    word.remove_prefix(slash + 1);
  }
  return std::string(word);
}

std::string screening_text(std::string_view command) {
  const std::string lower = core::to_lower(command);
  std::string out;
  out.reserve(lower.size());
  const std::string_view text = lower;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "\\\n") == 0) {
      i += 2;
    } else if (text.compare(i, 6, "${ifs}") == 0) {
      out += ' ';
      i += 6;
    } else if (text.compare(i, 4, "$ifs") == 0 &&
               (i + 4 == text.size() || !is_identifier_char(text[i + 4]))) {
      // The next character must not continue the name: "$ifs/tmp" becomes " /tmp", while "$ifsx"
      // names another variable and is copied unchanged.
      out += ' ';
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string unquoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\'' && c != '"' && c != '\\') out += c;
  }
  return out;
}

std::string compact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = core::next_scalar(text, pos);
    if (!core::is_white_space(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::vector<std::string> segments(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is cut like the others; the size test comes
  // first and keeps text[i] in range.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && !is_separator(text[i])) continue;
    const auto piece = core::trim(text.substr(start, i - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_word = false;
  auto finish = [&] {
    if (in_word) out.push_back(unquoted(current));
    current.clear();
    in_word = false;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = core::next_scalar(text, pos);
    // The range test must come before the cast: U+0126 narrowed to a char would become 0x26, which
    // is "&", and cut the word.
    if (core::is_white_space(c) || (c < 0x80 && is_separator(static_cast<char>(c)))) {
      finish();
    } else {
      current.append(text.substr(start, pos - start));
      in_word = true;
    }
  }
  finish();
  return out;
}

}  // namespace bash
