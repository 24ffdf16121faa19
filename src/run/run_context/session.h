// The "<session_context>" block of a new conversation's first message: the workspace's own
// summary of the day (date, open tasks, standing instructions, recent threads).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace run_context {

// The workspace tool that gives the session context, and its time limit at run start.
inline constexpr std::string_view kSessionContextTool = "marrowlight_get_session_context";
inline constexpr std::chrono::seconds kSessionContextTimeout{6};
inline constexpr std::size_t kSessionContextMaxChars = 12000;

// The trimmed text, cut to kSessionContextMaxChars characters and "…" when longer, inside the
// block with its one-line preamble.
std::string session_context_block(std::string_view text);

}  // namespace run_context
