// Unicode text helpers (ICU). Texts are UTF-8; lengths that users or the model see are counted in
// Unicode scalar values, and cuts never split a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The length of the well-formed UTF-8 sequence that starts at `at` (its first byte 0x80 or
// above), or 0 when it is not one: no overlong forms, no surrogates, nothing past U+10FFFF, as
// JSON readers require. Cheaper than a decode, for scanners that pass ASCII through themselves.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Number of Unicode scalar values; each ill-formed sequence counts one, as the one U+FFFD that
// lossy_utf8 puts in its place.
std::size_t scalar_count(std::string_view text);
// The longest prefix of at most `max_scalars` scalar values.
std::string_view take_scalars(std::string_view text, std::size_t max_scalars);
// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
std::string_view take_bytes(std::string_view text, std::size_t max_bytes);

// Unicode white space (the White_Space property) removed from both ends / the start / the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_white_space(char32_t c);
bool is_alphanumeric(char32_t c);

// Full Unicode case mapping, locale-independent ("ß" upper-cases to "SS").
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Decodes the scalar at `pos` and advances `pos` past it; ill-formed bytes give U+FFFD.
char32_t next_scalar(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace core
