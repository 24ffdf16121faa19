// The arguments of a command: what each key must hold, and the reader that checks a command's
// JSON object against that list before any of the command's work runs.
//
// Errors read "invalid args `{key}` for command `{command}`: {reason}". Keys are read in their
// listed order and the first one that cannot be read is the one reported.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace bridge {

enum class ArgKind {
  string,
  boolean,
  number,            // any JSON number, read as a 64-bit float
  unsigned_integer,  // written without fraction or exponent, 0 to 2^64 - 1
  count32,           // written without fraction or exponent, 0 to 2^32 - 1
  signed_integer,    // written without fraction or exponent, signed 64-bit range
  listed,            // exactly one of ArgSpec::values, case-sensitive
  any,               // any JSON value (null included)
  string_array,
  history_array,      // [{role, content}] with both members strings
  context_ref_array,  // [{kind, id, label}] with all members strings
  json_array,         // an array of any values
  object,             // an object; its members are read by the command's own record reader
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;                      // a missing key and null both mean none
  std::vector<std::string_view> values = {};  // ArgKind::listed only
};

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
// "command {command} missing required key {key}".
std::string missing_key_reason(std::string_view command, std::string_view key);

// Checks every argument of `specs` in order. A non-object `args` has no keys.
std::expected<void, std::string> check_arguments(std::string_view command,
                                                 std::span<const ArgSpec> specs,
                                                 const core::Json& args);

// Typed views of arguments that check_arguments accepted. An optional argument that is missing
// or null reads as none.
class Arguments {
 public:
  explicit Arguments(const core::Json& args) : args_(args) {}

  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  // A missing or null optional boolean is false.
  bool boolean(std::string_view key) const;
  double number(std::string_view key) const;
  // ArgKind::unsigned_integer and ArgKind::count32 / ArgKind::signed_integer; 0 when missing.
  std::uint64_t unsigned_integer(std::string_view key) const;
  std::int64_t signed_integer(std::string_view key) const;
  // The value itself; none when missing or null.
  std::optional<core::Json> value(std::string_view key) const;
  // The strings of an optional array of strings; empty when missing or null.
  std::vector<std::string> strings(std::string_view key) const;

 private:
  const core::Json* find(std::string_view key) const;
  const core::Json& args_;
};

}  // namespace bridge
