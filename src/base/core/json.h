// JSON reading and writing shared by every module.
//
// Two value types: `Json` for dynamic values (tool inputs, JSON-RPC bodies), whose objects keep
// their members in ascending key order, and `OrderedJson` for typed records, written with their
// members in declared order. All text the program writes is compact.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

// The two JSON types are compiled once, in json_instances.cpp, rather than in every file that
// uses them.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting the readers accept; deeper input is refused rather than risking the stack.
inline constexpr int kMaxJsonDepth = 128;

// Strict readers: refuse a member given twice in one object ("duplicate field `a`"), nesting
// deeper than kMaxJsonDepth, and anything that is not exactly one JSON document. Syntax errors
// name the line and column.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// Compact text. Strings are written as UTF-8; invalid UTF-8 is replaced by U+FFFD rather than
// failing, so writing never throws.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);
// Pretty text with the given indentation (result files, settings read by people).
std::string to_pretty_json_text(const Json& value, int indent = 2);
std::string to_pretty_json_text(const OrderedJson& value, int indent = 2);

// The shortest text that reads back as the same double, without a fraction when whole:
// 1512.0 gives "1512", 0.1 gives "0.1".
std::string format_number(double value);

// A JSON number read as an integer of type T: refuses fractions (1.5, and 1.0 written with a
// fraction), exponents, non-numbers and values out of T's range.
template <std::integral T>
std::optional<T> json_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return std::nullopt;
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return std::nullopt;
    }
    return static_cast<T>(v);
  }
  return std::nullopt;
}

// How a reading error names a value of the wrong kind: `string "abc"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);

// The common wording of record-reading errors.
std::string invalid_type_error(const nlohmann::json& value, std::string_view expected);
inline std::string missing_field_error(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}
inline std::string duplicate_field_error(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

}  // namespace core
