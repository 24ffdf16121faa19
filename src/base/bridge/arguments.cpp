/*
 * Checks a command's JSON arguments against its specs and then reads them by key.
 * check_arguments() runs first and stops at the first problem, which is worded for the caller. The
 * getters of Arguments report no errors: they give a zero, empty or absent value when a key is
 * missing, null or of another kind. A handler can therefore read plainly once the check has
 * passed.
 */
#include "bridge/arguments.h"

#include <cstdint>
#include <limits>

namespace bridge {
namespace {

std::string invalid_value(const core::Json& value, std::string_view expected) {
  return "invalid value: " + core::describe_json_value(value) + ", expected " +
         std::string(expected);
}

// Two values "a" and "b" give `a`, `b`; an empty list gives an empty text.
std::string quoted_list(const std::vector<std::string_view>& values) {
  std::string out;
  for (const auto& value : values) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(value) + "`";
  }
  return out;
}

// Integers must have been written as integers: a fraction or an exponent (2.0, 1e3) makes the
// JSON reader give a floating-point value, which is refused whatever its size.
std::optional<std::string> integer_problem(const core::Json& value, std::string_view type,
                                           std::int64_t min, std::uint64_t max) {
  // Unsigned values are taken first, so one above the signed range never reaches the int64_t read
  // below. For "i64", 9223372036854775808 exceeds the maximum and is refused here. `min` needs no
  // test, as the callers pass zero or less.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > max) return invalid_value(value, type);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    // A value built in code holds even a non-negative number as signed.
    const auto v = value.get<std::int64_t>();
    // The v > 0 guard keeps a negative number from being cast to a huge unsigned one. For "i64",
    // -1 passes; for "u32" it fails on v < min.
    if (v < min || (v > 0 && static_cast<std::uint64_t>(v) > max)) {
      return invalid_value(value, type);
    }
    return std::nullopt;
  }
  return core::invalid_type_error(value, type);
}

// Members of a record inside an array: each named member a string.
std::optional<std::string> record_problem(const core::Json& value, std::string_view record,
                                          std::initializer_list<std::string_view> members) {
  // Members are checked in the listed order and the first problem is returned. Extra members are
  // let through.
  if (!value.is_object()) return core::invalid_type_error(value, "struct " + std::string(record));
  for (auto member : members) {
    auto it = value.find(member);
    if (it == value.end()) return core::missing_field_error(member);
    if (!it->is_string()) return core::invalid_type_error(*it, "a string");
  }
  return std::nullopt;
}

// Runs `check` on the elements in order and returns the first problem, without the element's
// index. An empty array passes.
template <class Check>
std::optional<std::string> array_problem(const core::Json& value, Check check) {
  if (!value.is_array()) return core::invalid_type_error(value, "a sequence");
  for (const auto& element : value) {
    if (auto problem = check(element)) return problem;
  }
  return std::nullopt;
}

// Why `value` is not of `spec`'s kind; none when it is.
std::optional<std::string> kind_problem(const ArgSpec& spec, const core::Json& value) {
  switch (spec.kind) {
    case ArgKind::string:
      if (value.is_string()) return std::nullopt;
      return core::invalid_type_error(value, "a string");
    case ArgKind::boolean:
      if (value.is_boolean()) return std::nullopt;
      return core::invalid_type_error(value, "a boolean");
    case ArgKind::number:
      if (value.is_number()) return std::nullopt;
      return core::invalid_type_error(value, "f64");
    case ArgKind::unsigned_integer:
      return integer_problem(value, "u64", 0, std::numeric_limits<std::uint64_t>::max());
    case ArgKind::count32:
      // 4294967295 is the largest value accepted; 4294967296 gives an "invalid value" error.
      return integer_problem(value, "u32", 0, std::numeric_limits<std::uint32_t>::max());
    case ArgKind::signed_integer:
      return integer_problem(value, "i64", std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max());
    case ArgKind::listed: {
      // The same list serves both errors: a value that is not a string is a type error, and a
      // string outside the list is an unknown variant. The match is exact, case included.
      const std::string expected = "one of " + quoted_list(spec.values);
      if (!value.is_string()) return core::invalid_type_error(value, expected);
      const auto& text = value.get_ref<const std::string&>();
      for (auto allowed : spec.values) {
        if (text == allowed) return std::nullopt;
      }
      return "unknown variant `" + text + "`, expected " + expected;
    }
    // Accepts null too, so a required key of this kind must be present but may hold null.
    case ArgKind::any:
      return std::nullopt;
    case ArgKind::string_array:
      return array_problem(value, [](const core::Json& e) -> std::optional<std::string> {
        if (e.is_string()) return std::nullopt;
        return core::invalid_type_error(e, "a string");
      });
    case ArgKind::history_array:
      return array_problem(value, [](const core::Json& e) {
        return record_problem(e, "HistoryMessage", {"role", "content"});
      });
    case ArgKind::context_ref_array:
      return array_problem(value, [](const core::Json& e) {
        return record_problem(e, "ContextRef", {"kind", "id", "label"});
      });
    // Only the outer array is checked; its elements may be of mixed kinds, and a handler must test
    // them itself.
    case ArgKind::json_array:
      if (value.is_array()) return std::nullopt;
      return core::invalid_type_error(value, "a sequence");
    case ArgKind::object:
      if (value.is_object()) return std::nullopt;
      return core::invalid_type_error(value, "a map");
  }
  // Reached only by a kind outside the switch, which then passes unchecked. A new ArgKind needs
  // its own case above.
  return std::nullopt;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Goes through the specs in their order, so with several bad arguments the earliest spec is the
// one reported. Keys without a spec are not looked at and raise no error.
std::expected<void, std::string> check_arguments(std::string_view command,
                                                 std::span<const ArgSpec> specs,
                                                 const core::Json& args) {
  for (const auto& spec : specs) {
    const core::Json* value = nullptr;
    // Arguments that are not an object leave every key absent: optional ones are skipped and the
    // first required one is reported missing.
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    // A null required value is not missing: it is a value of the wrong kind, reported below.
    if (value == nullptr || (spec.optional && value->is_null())) {
      if (spec.optional) continue;
      return std::unexpected(
          argument_error(command, spec.key, missing_key_reason(command, spec.key)));
    }
    if (auto problem = kind_problem(spec, *value)) {
      return std::unexpected(argument_error(command, spec.key, *problem));
    }
  }
  return {};
}

// The common lookup of the getters below. A null member counts as absent, which matches how
// check_arguments() treats an optional null. The pointer refers into the held arguments.
const core::Json* Arguments::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

// An absent key and an empty string look the same here; optional_string() tells them apart.
std::string Arguments::string(std::string_view key) const {
  const auto* value = find(key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> Arguments::optional_string(std::string_view key) const {
  const auto* value = find(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Gives true only for a JSON true; numbers and strings are not converted.
bool Arguments::boolean(std::string_view key) const {
  const auto* value = find(key);
  return value && value->is_boolean() && value->get<bool>();
}

double Arguments::number(std::string_view key) const {
  const auto* value = find(key);
  return value && value->is_number() ? value->get<double>() : 0.0;
}

std::uint64_t Arguments::unsigned_integer(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return 0;
  // Whatever json_integer() cannot give as this type becomes 0, so a result of 0 does not prove
  // that the key was sent.
  return core::json_integer<std::uint64_t>(*value).value_or(0);
}

std::int64_t Arguments::signed_integer(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return 0;
  return core::json_integer<std::int64_t>(*value).value_or(0);
}

// Returns a copy, so the caller may change or keep it apart from the arguments. A required value
// that is null comes back as none.
std::optional<core::Json> Arguments::value(std::string_view key) const {
  const auto* value = find(key);
  if (!value) return std::nullopt;
  return *value;
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives "a" and "b", and positions may
// shift unless the array was checked before.
std::vector<std::string> Arguments::strings(std::string_view key) const {
  std::vector<std::string> out;
  const auto* value = find(key);
  if (!value || !value->is_array()) return out;
  for (const auto& element : *value) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace bridge
