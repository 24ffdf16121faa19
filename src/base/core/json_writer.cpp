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

// Where the first special byte of these sixteen is (0 to 15), or 16 when there is none.
int first_special(const char* at) {
  const Bytes16 space = Bytes16{} + 0x20;
  const Bytes16 quote = Bytes16{} + '"';
  const Bytes16 backslash = Bytes16{} + '\\';
  Bytes16 bytes;
  std::memcpy(&bytes, at, 16);
  // As signed bytes, 0x80 and above are below zero: one comparison finds them and the control
  // characters together.
  const Bytes16 hits = (bytes < space) | (bytes == quote) | (bytes == backslash);
  std::uint64_t halves[2];
  std::memcpy(halves, &hits, 16);
  for (int half = 0; half < 2; ++half) {
    if (halves[half] == 0) continue;
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(halves[half])
                                                               : std::countl_zero(halves[half]);
    return 8 * half + bit / 8;
  }
  return 16;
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
  // Room for the text as it is, its quotes and the last copy's sixteen bytes; each escape makes
  // room for itself.
  constexpr std::size_t kSlack = 2 + 16;
  if (text.size() + kSlack > text_.size() - size_) grow(text.size() + kSlack);
  char* out = text_.data() + size_;
  *out++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain bytes are copied sixteen at a time as they are looked at; the copy may run past a
    // special byte, which the next write covers.
    if (i + 16 <= text.size()) {
      std::memcpy(out, text.data() + i, 16);
      const int plain = first_special(text.data() + i);
      i += plain;
      out += plain;
      if (plain == 16) continue;
    } else if (!kSpecial[static_cast<unsigned char>(text[i])]) {
      *out++ = text[i++];
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // Not UTF-8: the value writer's replacement characters, from the start.
        size_ = start;
        raw(to_json_text(Json(std::string(text))));
        return;
      }
      std::memcpy(out, text.data() + i, length);
      out += length;
      i += length;
      continue;
    }
    const Escape& escape = kEscapes[c];
    size_ = static_cast<std::size_t>(out - text_.data());
    const std::size_t needed = escape.size + (text.size() - i - 1) + kSlack;
    if (needed > text_.size() - size_) grow(needed);
    out = text_.data() + size_;
    std::memcpy(out, escape.text, 6);
    out += escape.size;
    ++i;
  }
  *out++ = '"';
  size_ = static_cast<std::size_t>(out - text_.data());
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
