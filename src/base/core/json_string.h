// Writing one text as a JSON string, for writers that put large records together themselves.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Appends `text` as a JSON string exactly as to_json_text writes it (invalid UTF-8 replaced by
// U+FFFD), without making a JSON value first.
void append_json_string(std::string& out, std::string_view text);

}  // namespace core
