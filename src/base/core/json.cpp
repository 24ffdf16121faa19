/*
 * Parses JSON text into nlohmann values under stricter rules than the library's own, and turns
 * values back into text and error wording. The readers go through parse_strict, which feeds the
 * parser's events to a StrictSax; that class checks nesting and repeated keys before the DOM
 * builder sees the event and fills the root. A failed check stores its message in error_ and
 * returns false, which stops the parse, and parse_strict hands the message on as an Error. The
 * writers and describers work on finished values and share no state with the readers.
 */
#include "core/json.h"

#include "core/dynamic_json.h"

#include <charconv>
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

  // Keeps a reference to `root`, which must outlive this object. The `false` tells the DOM builder
  // not to throw, so failures come back as return values.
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
    // Only the innermost open object's set is consulted: {"a":{"a":1}} passes, {"a":1,"a":2} does
    // not. The insert copies `k`, leaving it intact for the builder.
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

  // The parser calls this for its own errors, such as bad syntax; a refusal by key() or enter()
  // has set error_ already.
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
    // Objects and arrays share one count of open levels, lowered again at each end, so siblings do
    // not add up: [[],[]] reaches 2. Exactly kMaxJsonDepth levels pass.
    if (++depth_ > kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<BasicJson> dom_;
  bool refuse_duplicates_;
  // One set of seen keys per open object, innermost last; stays empty when duplicates are allowed.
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
  // The final `true` makes the parser refuse anything but whitespace after the first document, as
  // in "{} {}".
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
      // Dumping adds the quotation marks and escapes; `replace` keeps invalid UTF-8 from throwing
      // while an error is being worded.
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
  // An indent of -1 gives one compact line, and `false` leaves non-ASCII characters unescaped.
  // Invalid UTF-8 becomes U+FFFD, where the default handler would throw.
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
  // Without a precision, to_chars writes the shortest text that reads back as the same double: 0.1
  // gives "0.1", 5.0 gives "5". That fits well within 64 characters.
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

// For the value true and the expectation "a string" this gives: invalid type: boolean `true`,
// expected a string.
std::string invalid_type_error(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace core
