/*
 * Looks up members of a JSON object and copies typed values out of them, turning an absent member
 * or a wrong kind into an error; require_string chains both steps.
 */
#include "api/json_reading.h"

namespace api::json_reading {

core::Result<const core::Json*> require(const core::Json& object, std::string_view key) {
  if (const core::Json* member = find(object, key)) return member;
  return core::fail(core::missing_field_error(key));
}

// The pointer refers into `object`, so it must not outlive it. A member holding null is found;
// nullptr means absent or not an object.
const core::Json* find(const core::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

core::Result<std::string> as_string(const core::Json& value) {
  if (!value.is_string()) return core::fail(core::invalid_type_error(value, "a string"));
  return value.get<std::string>();
}

core::Result<bool> as_bool(const core::Json& value) {
  if (!value.is_boolean()) return core::fail(core::invalid_type_error(value, "a boolean"));
  return value.get<bool>();
}

core::Result<std::string> require_string(const core::Json& object, std::string_view key) {
  auto member = require(object, key);
  if (!member) return std::unexpected(member.error());
  return as_string(**member);
}

}  // namespace api::json_reading
