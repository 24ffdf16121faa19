// Small helpers for the strict readers of typed records: a record is a JSON object whose required
// members must be present and of the right kind; unknown members are ignored. Duplicate members
// never reach these helpers: the strict text parser refuses them first.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

// Assigns the value of a Result expression to `target`, or returns its error from the enclosing
// function (which must return a Result).
#define RECORD_TRY(target, expr)                                     \
  do {                                                               \
    auto record_try_result_ = (expr);                                \
    if (!record_try_result_) {                                       \
      return std::unexpected(std::move(record_try_result_).error()); \
    }                                                                \
    target = std::move(*record_try_result_);                         \
  } while (0)

namespace api::json_reading {

// The member `key` of `object` (which must be an object), or "missing field `key`".
core::Result<const core::Json*> require(const core::Json& object, std::string_view key);
// The member `key`, or nullptr when absent.
const core::Json* find(const core::Json& object, std::string_view key);

core::Result<std::string> as_string(const core::Json& value);
core::Result<bool> as_bool(const core::Json& value);

// The integer name used in errors: "u32", "i64", "u64".
template <std::integral T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else
    return "integer";
}

// An integer of type T: fractions and non-numbers are the wrong kind, integers outside T's range
// an invalid value ("invalid value: integer `-1`, expected u32").
template <std::integral T>
core::Result<T> as_integer(const core::Json& value) {
  if (auto v = core::json_integer<T>(value)) return *v;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return core::fail("invalid value: " + core::describe_json_value(value) + ", expected " +
                      std::string(integer_name<T>()));
  }
  return core::fail(core::invalid_type_error(value, integer_name<T>()));
}

// Required members of a given kind.
core::Result<std::string> require_string(const core::Json& object, std::string_view key);

// A required integer member of type T.
template <std::integral T>
core::Result<T> require_integer(const core::Json& object, std::string_view key) {
  auto member = require(object, key);
  if (!member) return std::unexpected(member.error());
  return as_integer<T>(**member);
}

// An optional integer member of type T; absent means 0.
template <std::integral T>
core::Result<T> optional_integer(const core::Json& object, std::string_view key) {
  const core::Json* member = find(object, key);
  if (!member) return T{0};
  return as_integer<T>(*member);
}

}  // namespace api::json_reading
