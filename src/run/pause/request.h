// Turns the model's ask_user call into the question card the front end shows.
#pragma once

#include <string_view>

#include "core/json.h"
#include "pause/needs_user.h"

namespace pauses {

inline constexpr std::string_view kDefaultPrompt = "I need your input to continue.";
inline constexpr std::size_t kMaxOptions = 4;
inline constexpr std::size_t kMaxOptionChars = 80;

// Never fails: each member of a malformed input falls back on its own (kind Question, the default
// prompt, no options, no site). The browser window can be offered only for a sign-in or blocker
// pause of a browser-mode run.
NeedsUser parse_request(const core::Json& input, std::string_view conversation_id,
                        bool browser_mode);

}  // namespace pauses
