// The agent's Chrome profile at the level of folders and files: where it lives, adopting the old
// location, creating it, the DevToolsActivePort file of a running Chrome, and the switches the
// agent's Chrome starts with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace browser {

inline constexpr std::string_view kLegacyProfileFolder = ".marrowlight-computer-chrome";
inline constexpr std::string_view kDevToolsActivePortFile = "DevToolsActivePort";
inline constexpr std::string_view kMoveProfileContext = "failed to move the old Chrome profile";
inline constexpr std::string_view kCreateProfileContext =
    "failed to create Chrome profile directory";

// This user's home folder from the password database ($HOME when it has no entry).
std::filesystem::path home_dir();
// home_dir() joined with ".marrowlight-computer-chrome".
std::filesystem::path legacy_profile_dir();

// Moves `legacy` to `profile` when `profile` does not exist yet and `legacy` is a folder. The
// parent of `profile` is created owner-only (0700).
core::Result<void> adopt_legacy_profile(const std::filesystem::path& legacy,
                                        const std::filesystem::path& profile);

// Creates `folder` and its missing parents, each owner-only (0700): a Chrome profile holds the
// signed-in sessions of clinical sites. An existing folder is tightened to 0700 as well.
core::Result<void> create_private_dir(const std::filesystem::path& folder);

// The browser endpoint "ws://127.0.0.1:<port><path>" from the first two lines of a
// DevToolsActivePort text; none when either line is unusable.
std::optional<std::string> parse_devtools_active_port(std::string_view text);
// parse_devtools_active_port of `folder`/DevToolsActivePort; none when it cannot be read.
std::optional<std::string> devtools_endpoint_in(const std::filesystem::path& folder);
// The port of a "ws://127.0.0.1:<port>/..." endpoint.
std::optional<std::uint16_t> endpoint_port(std::string_view endpoint);

// The agent Chrome's switches, in order. The DevTools channel is a pipe pair on descriptors 3
// and 4 rather than a port: any local user can drive a browser through a loopback port.
std::vector<std::string> agent_chrome_args(const std::filesystem::path& profile);

}  // namespace browser
