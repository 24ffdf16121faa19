#include "core/json_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "core/text.h"

namespace core {
namespace {

// Bytes that are not written as they are, or start a multi-byte sequence to check.
constexpr auto kSpecial = [] {
  std::array<bool, 256> special{};
  for (std::size_t c = 0; c < 256; ++c)
    special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return special;
}();

// How each byte below 0x20, the quote and the backslash are written.
struct Escape {
  char text[6];
  std::uint8_t size;
};
constexpr auto kEscapes = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<Escape, 128> escapes{};
  for (std::size_t c = 0; c < 0x20; ++c)
    escapes[c] = {{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]}, 6};
  escapes['\b'] = {{'\\', 'b'}, 2};
  escapes['\f'] = {{'\\', 'f'}, 2};
  escapes['\n'] = {{'\\', 'n'}, 2};
  escapes['\r'] = {{'\\', 'r'}, 2};
  escapes['\t'] = {{'\\', 't'}, 2};
  escapes['"'] = {{'\\', '"'}, 2};
  escapes['\\'] = {{'\\', '\\'}, 2};
  return escapes;
}();

// Sixteen bytes at once (SSE2 on x86-64, NEON on ARM): nearly all of a history's bytes are plain
// text and Base64, copied as they are.
using Bytes16 = signed char __attribute__((vector_size(16)));

// The position of the first special byte at or after `i`, or the text's size.
std::size_t next_special(std::string_view text, std::size_t i) {
  const Bytes16 space = Bytes16{} + 0x20;
  const Bytes16 quote = Bytes16{} + '"';
  const Bytes16 backslash = Bytes16{} + '\\';
  while (i + 16 <= text.size()) {
    Bytes16 bytes;
    std::memcpy(&bytes, text.data() + i, 16);
    // As signed bytes, 0x80 and above are below zero: one comparison finds them and the
    // control characters together.
    const Bytes16 hits = (bytes < space) | (bytes == quote) | (bytes == backslash);
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, 16);
    for (int half = 0; half < 2; ++half) {
      if (halves[half] == 0) continue;
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[half])
                                                                 : std::countl_zero(halves[half]);
      return i + 8 * half + bit / 8;
    }
    i += 16;
  }
  while (i < text.size() && !kSpecial[static_cast<unsigned char>(text[i])])
    ++i;
  return i;
}

}  // namespace

JsonWriter::JsonWriter(std::size_t expected_size) : text_(expected_size, '\0') {}

void JsonWriter::grow(std::size_t needed) {
  text_.resize(std::max(text_.size() * 2, size_ + needed));
}

std::string JsonWriter::take() {
  text_.resize(size_);
  size_ = 0;
  return std::move(text_);
}

void JsonWriter::string(std::string_view text) {
  const std::size_t start = size_;
  raw('"');
  std::size_t run = 0;  // the start of the bytes written as they are
  std::size_t i = 0;
  while ((i = next_special(text, i)) < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // Not UTF-8: the value writer's replacement characters, from the start.
        size_ = start;
        raw(to_json_text(Json(std::string(text))));
        return;
      }
      i += length;
      continue;
    }
    raw(text.substr(run, i - run));
    run = ++i;
    raw(std::string_view(kEscapes[c].text, kEscapes[c].size));
  }
  raw(text.substr(run));
  raw('"');
}

void JsonWriter::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      raw("null");
      return;
    case Json::value_t::boolean:
      raw(value.get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      number(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      number(value.get<std::uint64_t>());
      return;
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      raw('[');
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) raw(',');
        first = false;
        this->value(item);
      }
      raw(']');
      return;
    }
    case Json::value_t::object: {
      raw('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) raw(',');
        first = false;
        string(key);
        raw(':');
        this->value(item);
      }
      raw('}');
      return;
    }
    default:
      // Fractions keep the value writer's own shortest form.
      raw(to_json_text(value));
  }
}

}  // namespace core
