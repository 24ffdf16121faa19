/*
 * Finds the main Chrome processes running on a given user-data folder and asks them to quit.
 * select_chrome_pids is a pure filter over a process table; the quit functions signal what it
 * returns and do not wait for those processes to end.
 */
#include "browser/chrome_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/log.h"
#include "data_dirs/account.h"

namespace browser {

std::filesystem::path agent_profile_dir() {
  return data_dirs::scoped_dir() / kAgentProfileFolder;
}

std::vector<std::int32_t> select_chrome_pids(std::span<const ProcessEntry> processes,
                                             const std::filesystem::path& folder,
                                             std::int32_t own_pid) {
  // Compared with whole arguments, so the folder /a/chat does not match /a/chat2. The same folder
  // spelled otherwise, as with a trailing slash, does not match either.
  const std::string needle = std::string(kUserDataDirSwitch) + folder.string();
  std::vector<std::int32_t> pids;
  for (const auto& process : processes) {
    // kill takes zero and negative pids as process groups, so they must not reach it.
    if (process.pid <= 0 || process.pid == own_pid) continue;
    const auto& args = process.args;
    if (std::ranges::find(args, needle) == args.end()) continue;
    const bool is_child = std::ranges::any_of(
        args, [](const std::string& arg) { return arg.starts_with(kChildTypeSwitch); });
    if (is_child) continue;
    pids.push_back(process.pid);
  }
  return pids;
}

std::vector<std::int32_t> chrome_pids_using_profile(const std::filesystem::path& folder) {
  const auto table = read_process_table();
  return select_chrome_pids(table, folder, static_cast<std::int32_t>(::getpid()));
}

std::size_t quit_chrome_using_profile(const std::filesystem::path& folder) {
  const auto pids = chrome_pids_using_profile(folder);
  for (const std::int32_t pid : pids) {
    core::log("browser", "Quitting Chrome (pid {}) using {}", pid, folder.string());
    // The process may have ended since it was listed; nothing is left to ask then.
    ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
  // Counts the processes found, including one whose signal failed.
  return pids.size();
}

std::size_t quit_agent_chrome() {
  return quit_chrome_using_profile(agent_profile_dir());
}

}  // namespace browser
