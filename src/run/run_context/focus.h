// The "<context>" block of a run's first message: what the user was looking at and which records
// they referenced.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run_context/context_ref.h"

namespace run_context {

// Window titles and reference labels are quoted with at most this many characters.
inline constexpr std::size_t kFocusTextChars = 120;

// Nothing when there is neither an app name nor a reference.
std::optional<std::string> focus_block(std::optional<std::string_view> app_name,
                                       std::optional<std::string_view> window_title,
                                       std::span<const ContextRef> refs);

}  // namespace run_context
