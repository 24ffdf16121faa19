// Which tool calls count towards the repeat check, and the signature that makes two calls "the
// same action with the same result".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace run_report {

// Only this many characters of a result take part in its signature.
inline constexpr std::size_t kSignatureResultChars = 600;

// False for calls that look repetitive by nature (scrolling, waiting, screenshots, waiting for a
// text to appear) and for empty results.
bool counts_as_action(std::string_view tool_name, const core::Json& input, std::string_view result);

// SipHash-1-3 with a zero key over the tool name, the compact JSON input and the first
// kSignatureResultChars characters of the result, each followed by one 0xFF byte.
std::uint64_t action_signature(std::string_view tool_name, const core::Json& input,
                               std::string_view result);

}  // namespace run_report
