// Texts in diagnostic renderings of records: in double quotation marks, with quotation marks,
// backslashes and control characters escaped ("a\"b\n", "\0", "\u{1b}").
#pragma once

#include <string>
#include <string_view>

namespace core {

std::string debug_quoted(std::string_view text);

}  // namespace core
