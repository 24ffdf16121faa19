// Writing JSON text piece by piece, for writers that put large records together themselves.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace core {

// Appends `text` as a JSON string exactly as to_json_text writes it (invalid UTF-8 replaced by
// U+FFFD), without making a JSON value first.
void append_json_string(std::string& out, std::string_view text);

// Appends a dynamic value exactly as to_json_text writes it (object members in ascending key
// order), without the value writer's own output stream.
void append_json(std::string& out, const Json& value);

}  // namespace core
