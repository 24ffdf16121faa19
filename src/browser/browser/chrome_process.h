// Finding and quitting the Chrome processes that run on one user-data folder, among them the
// agent's own Chrome on the current account's profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "browser/process_table.h"

namespace browser {

inline constexpr std::string_view kAgentProfileFolder = "chrome-profile";
inline constexpr std::string_view kUserDataDirSwitch = "--user-data-dir=";
inline constexpr std::string_view kChildTypeSwitch = "--type=";

// The agent's Chrome user-data folder of the current account. Not created here.
std::filesystem::path agent_profile_dir();

// The pids, in table order, of the Chrome main processes using `folder`: some argument is exactly
// "--user-data-dir=<folder>" (so /a/bc does not count for /a/b, nor /a/b/ for /a/b) and no
// argument starts with "--type=" (Chrome's renderer, GPU and utility children end with their
// browser). A process that rewrote its title into one text of space-separated arguments (as
// Chrome's browser process does) counts when that text holds the switch followed by a space or
// its end, and no " --type=". `own_pid` and pids that are not positive are never picked: a signal
// to them would reach this program or whole process groups.
std::vector<std::int32_t> select_chrome_pids(std::span<const ProcessEntry> processes,
                                             const std::filesystem::path& folder,
                                             std::int32_t own_pid);

// select_chrome_pids over the processes running now; empty when they cannot be listed.
std::vector<std::int32_t> chrome_pids_using_profile(const std::filesystem::path& folder);

// Every process using `folder` as select_chrome_pids matches it, Chrome's children included: they
// outlive their browser process for a moment, and some of them (the network service keeps the
// cookie database) still write into the folder then.
std::vector<std::int32_t> select_profile_pids(std::span<const ProcessEntry> processes,
                                              const std::filesystem::path& folder,
                                              std::int32_t own_pid);

// select_profile_pids over the processes running now; empty when they cannot be listed.
std::vector<std::int32_t> profile_pids_in_use(const std::filesystem::path& folder);

// Asks each Chrome main process using `folder` to quit (SIGTERM; a failed send is ignored) and
// returns how many were asked, without waiting for any to exit. Logs one line per process.
std::size_t quit_chrome_using_profile(const std::filesystem::path& folder);

// quit_chrome_using_profile on agent_profile_dir() as it is at the time of the call.
std::size_t quit_agent_chrome();

}  // namespace browser
