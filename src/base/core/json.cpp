#include "core/json.h"

#include "core/dynamic_json.h"
#include "core/json_string.h"
#include "core/text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace core {
namespace {

// Wraps nlohmann's DOM builder and refuses excessive depth and, for typed records, duplicate
// members, which the plain parser silently accepts (the last duplicate wins there).
template <class BasicJson>
class StrictSax {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  StrictSax(BasicJson& root, bool refuse_duplicates)
      : dom_(root, false), refuse_duplicates_(refuse_duplicates) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    if (refuse_duplicates_) keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    if (refuse_duplicates_ && !keys_.back().insert(k).second) {
      error_ = duplicate_field_error(k);
      return false;
    }
    return dom_.key(k);
  }
  bool end_object() {
    if (refuse_duplicates_) keys_.pop_back();
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> drop the tag.
    if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
    error_ = std::move(what);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ > kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<BasicJson> dom_;
  bool refuse_duplicates_;
  std::vector<std::set<string_t>> keys_;
  int depth_ = 0;
  std::string error_;
};

template <class BasicJson>
Result<BasicJson> parse_strict(std::string_view text, bool refuse_duplicates = true) {
  // The parser takes a NUL byte for the end of the input, so "{}\0anything" would pass as "{}".
  // JSON text never holds one raw (inside a string it is written \u0000).
  if (text.find('\0') != std::string_view::npos) {
    return fail(std::string("invalid JSON: a NUL byte in the text"));
  }
  BasicJson root;
  StrictSax<BasicJson> sax(root, refuse_duplicates);
  bool ok = BasicJson::sax_parse(text.begin(), text.end(), &sax,
                                 nlohmann::json::input_format_t::json, true);
  if (!ok) {
    return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  }
  return root;
}

template <class BasicJson>
std::string describe(const BasicJson& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_number(v.template get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  return parse_strict<Json>(text);
}
Result<OrderedJson> parse_ordered_json(std::string_view text) {
  return parse_strict<OrderedJson>(text);
}
Result<Json> parse_dynamic_json(std::string_view text) {
  return parse_strict<Json>(text, false);
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string to_pretty_json_text(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}
std::string to_pretty_json_text(const OrderedJson& value, int indent) {
  return value.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string format_number(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string describe_json_value(const Json& value) {
  return describe(value);
}
std::string describe_json_value(const OrderedJson& value) {
  return describe(value);
}

std::string invalid_type_error(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

namespace {

// Bytes that are not written as they are, or start a multi-byte sequence to check.
constexpr auto kSpecial = [] {
  std::array<bool, 256> special{};
  for (std::size_t c = 0; c < 256; ++c)
    special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return special;
}();

// Sixteen bytes at once (SSE2 on x86-64, NEON on ARM): a history is saved after every step of a
// run, and nearly all of its bytes are plain text and Base64 that is copied as it is.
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

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out += '"';
  std::size_t run = 0;  // the start of the bytes written as they are
  std::size_t i = 0;
  while ((i = next_special(text, i)) < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // Not UTF-8: the value writer's replacement characters, from the start.
        out.resize(start);
        out += to_json_text(Json(std::string(text)));
        return;
      }
      i += length;
      continue;
    }
    out.append(text, run, i - run);
    run = ++i;
    append_escaped(out, c);
  }
  out.append(text, run);
  out += '"';
}

void append_json(std::string& out, const Json& value) {
  char digits[24];
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer: {
      const auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
      out.append(digits, end.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      const auto end = std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>());
      out.append(digits, end.ptr);
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, item);
      }
      out += '}';
      return;
    }
    default:
      // Fractions keep the value writer's own shortest form.
      out += to_json_text(value);
  }
}

}  // namespace core
