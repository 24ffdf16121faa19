/*
 * Measures, cuts, trims, repairs and case-maps UTF-8 text with ICU. Counting, cutting, trimming
 * the start and repairing step through the text with next_scalar, so they agree on where each
 * character or ill-formed sequence ends. The take and trim functions return views into the
 * caller's bytes, which must outlive them; repair and case mapping build new strings.
 * utf8_sequence_length checks byte ranges itself, without ICU.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// ICU's macros index with int32_t; texts beyond 2 GiB are not something this program handles.
int32_t icu_length(std::string_view text) {
  return static_cast<int32_t>(text.size());
}

// Surrogates (U+D800 to U+DFFF) are code points but not scalar values, and well-formed UTF-8
// cannot hold them.
bool is_scalar_value(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Case mapping with the root locale, so that the result never depends on the user's language
// (a Turkish locale would otherwise map "i" to "İ").
template <class Map>
std::string map_case(std::string_view text, Map map) {
  // The mapping runs on UTF-16, and fromUTF8 puts U+FFFD in place of ill-formed bytes, so such
  // input comes back repaired as well as mapped.
  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), icu_length(text)));
  map(s, icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

// `pos` must be below the text's size on entry: U8_NEXT reads the byte there before it compares
// anything with the length. Each call moves `pos` by at least one byte, which is what ends the
// callers' loops.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  // U8_NEXT consumes a maximal ill-formed subsequence in one step and reports it as negative,
  // which is the same unit lossy_utf8 replaces with one U+FFFD.
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, icu_length(text), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  // U8_APPEND_UNSAFE checks nothing, so a surrogate or a value past U+10FFFF has to be replaced
  // before it gets there.
  if (!is_scalar_value(c)) c = kReplacement;
  uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = icu_length(text);
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A lone bad byte grows to the three bytes of U+FFFD, two more than it had; the 8 spare bytes
  // cover four of those before the string must grow.
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size())
    append_utf8(out, next_scalar(bytes, pos));
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    next_scalar(text, pos);
    ++count;
  }
  return count;
}

std::string_view take_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t pos = 0;
  // For "aé€" and a maximum of 2, `pos` goes 0, 1, 3 and the first three bytes are returned. A
  // text with fewer scalars comes back whole.
  for (std::size_t taken = 0; taken < max_scalars && pos < text.size(); ++taken) {
    next_scalar(text, pos);
  }
  return text.substr(0, pos);
}

std::string_view take_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  std::size_t pos = 0;
  // `end` trails `pos` and takes its value only while the character just read still fits. For
  // "a€b" and 3 bytes, `pos` goes to 1 and then 4, past the limit, so `end` stays 1 and the result
  // is "a".
  while (pos < text.size()) {
    next_scalar(text, pos);
    if (pos > max_bytes) break;
    end = pos;
  }
  return text.substr(0, end);
}

bool is_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphanumeric(char32_t c) {
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decoded on a copy of the position, so the first character that is not white space stays in
    // the result.
    std::size_t next = pos;
    const char32_t c = next_scalar(text, next);
    // An ill-formed sequence decodes to U+FFFD, which is not white space, so it stops the trim.
    if (!is_white_space(c)) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t end = icu_length(text);
  while (end > 0) {
    int32_t before = end;
    UChar32 c = 0;
    // Steps `before` back over one whole character. `end` follows only when that was white space,
    // so ill-formed bytes at the end stop the trim and are kept.
    U8_PREV(bytes, 0, before, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = before;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string to_lower(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& s, const icu::Locale& root) { s.toLower(root); });
}

std::string to_upper(std::string_view text) {
  return map_case(text, [](icu::UnicodeString& s, const icu::Locale& root) { s.toUpper(root); });
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  // A position past the end reads as 0, which lies in no continuation range, so a sequence cut off
  // by the end of the text yields 0 without a length check of its own.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
  };
  const unsigned lead = byte(at);
  const auto continues = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    const unsigned b = byte(i);
    return b >= low && b <= high;
  };
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continues(at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte carries the limits. E0 9F BF would spell U+07FF, which fits in two bytes, so
    // E0 needs at least A0; ED A0 80 would be the surrogate U+D800, so ED stops at 9F.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return continues(at + 1, low, high) && continues(at + 2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // The same for four bytes: F0 8F BF BF would spell U+FFFF, which fits in three, and F4 90 80
    // 80 would be U+110000, past the last code point.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(at + 1, low, high) && continues(at + 2) && continues(at + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace core
