/*
 * Prepares text for element lines and messages by folding and cutting it, splitting it into words,
 * or putting it in quotes. Text is decoded scalar by scalar with core::next_scalar, which moves
 * the position on; ASCII in clean_text and all of quote go byte by byte. No state is kept between
 * calls. A caller that needs both cuts first and quotes second, since a later cut could split an
 * escape or drop the closing quote.
 */
#include "ui_snapshot/text.h"

#include <fmt/core.h>
#include <unicode/uchar.h>

#include "core/text.h"

namespace ui_snapshot {
namespace {

// Characters a reader cannot see as themselves: controls, format characters, surrogates,
// private use, unassigned code points and every separator except the plain space.
bool needs_escape(char32_t c) {
  if (c == U' ') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string clean_text(std::string_view text, std::size_t limit) {
  std::string folded;
  folded.reserve(text.size());
  bool pending_space = false;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Element names are mostly ASCII: those bytes need no decoding.
    auto byte = static_cast<unsigned char>(text[pos]);
    char32_t c = byte;
    bool white;
    if (byte < 0x80) {
      ++pos;
      white = is_ascii_white_space(byte);
    } else {
      c = core::next_scalar(text, pos);
      white = core::is_white_space(c);
    }
    if (white) {
      // White space only sets this flag, and the space is written once another character follows.
      // Trailing white space therefore adds nothing and causes no cut; leading white space is
      // dropped because folded is still empty.
      pending_space = !folded.empty();
      continue;
    }
    if (pending_space) {
      // With limit 5, "Hello world" stops here as "Hello…". With limit 6 the space still fits and
      // the check below stops at the w, giving "Hello …".
      if (count == limit) return folded + "…";
      folded += ' ';
      ++count;
      pending_space = false;
    }
    if (count == limit) return folded + "…";
    if (byte < 0x80) {
      folded += static_cast<char>(byte);
    } else {
      core::append_utf8(folded, c);
    }
    ++count;
  }
  return folded;
}

// The pieces are views into text and are valid only while its storage lives.
std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (core::is_white_space(core::next_scalar(text, pos))) {
      if (start > word_start) words.push_back(text.substr(word_start, start - word_start));
      word_start = pos;
    }
  }
  if (text.size() > word_start) words.push_back(text.substr(word_start));
  return words;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Going by bytes is enough: in UTF-8 neither the quote nor the backslash byte occurs inside a
  // multi-byte character.
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = core::next_scalar(text, pos);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      core::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace ui_snapshot
