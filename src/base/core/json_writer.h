// JSON text put together piece by piece, for writers of large records (a conversation's history
// is written after every step of a run): each piece is copied straight into the text, without
// building a JSON value first. The output is the bytes to_json_text gives for the same value.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "core/json.h"

namespace core {

class JsonWriter {
 public:
  // Room for `expected_size` bytes is made at once; the text grows when it needs more.
  explicit JsonWriter(std::size_t expected_size);

  // Appends `piece` as it is: punctuation and member names, already JSON.
  void raw(std::string_view piece) {
    if (piece.size() > text_.size() - size_) grow(piece.size());
    std::memcpy(text_.data() + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  void raw(char c) { raw(std::string_view(&c, 1)); }

  // Appends `text` as a JSON string (invalid UTF-8 replaced by U+FFFD).
  void string(std::string_view text);

  template <std::integral T>
  void number(T value) {
    constexpr std::size_t kDigits = 24;
    if (kDigits > text_.size() - size_) grow(kDigits);
    char* at = text_.data() + size_;
    size_ += static_cast<std::size_t>(std::to_chars(at, at + kDigits, value).ptr - at);
  }

  // Appends a dynamic value (object members in ascending key order).
  void value(const Json& value);

  // The text written; the writer is left empty.
  std::string take();

 private:
  void grow(std::size_t needed);

  std::string text_;  // sized ahead: only the first size_ bytes are written
  std::size_t size_ = 0;
};

}  // namespace core
