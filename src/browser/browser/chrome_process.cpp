/*
 * Finds the processes whose command line names a given user-data folder, and asks the main ones to
 * quit. Everything rests on one matcher, run over a process list the caller passes in or over a
 * fresh reading of the process table. Nothing is kept between calls, so each answer is a momentary
 * view: a listed process may already be gone, and one asked to quit stays listed until it ends. A
 * caller that needs the folder free has to list again until the result is empty.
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

namespace {

// Chrome's browser process rewrites its title: /proc then shows one text, the arguments joined
// by spaces. There the folder counts when the switch is followed by a space or the end (so /a/bc
// does not count for /a/b); a child shows " --type=" somewhere.
bool rewritten_title_uses(const std::string& title, const std::string& needle) {
  // A rejected hit does not end the search, since a longer path may come before the real one. For
  // /a/b, the text "--user-data-dir=/a/bc --user-data-dir=/a/b" fails at the first hit, where 'c'
  // follows, and matches at the second, which ends the text.
  for (auto at = title.find(needle); at != std::string::npos; at = title.find(needle, at + 1)) {
    const auto end = at + needle.size();
    if (end == title.size() || title[end] == ' ') return true;
  }
  return false;
}

bool is_rewritten_title(const std::vector<std::string>& args) {
  return args.size() == 1 && args[0].find(' ') != std::string::npos;
}

bool uses_folder(const std::vector<std::string>& args, const std::string& needle) {
  if (is_rewritten_title(args)) return rewritten_title_uses(args[0], needle);
  return std::ranges::find(args, needle) != args.end();
}

bool is_child(const std::vector<std::string>& args) {
  if (is_rewritten_title(args)) {
    // The leading space ties the switch to the start of an argument, so "--type=" inside another
    // argument's text does not make a process a child.
    return args[0].find(std::string(" ") + std::string(kChildTypeSwitch)) != std::string::npos;
  }
  return std::ranges::any_of(
      args, [](const std::string& arg) { return arg.starts_with(kChildTypeSwitch); });
}

std::vector<std::int32_t> select(std::span<const ProcessEntry> processes,
                                 const std::filesystem::path& folder, std::int32_t own_pid,
                                 bool with_children) {
  // The folder is compared as text, without normalizing or resolving links, so it must be spelled
  // as on Chrome's command line. An entry without arguments never matches.
  const std::string needle = std::string(kUserDataDirSwitch) + folder.string();
  std::vector<std::int32_t> pids;
  for (const auto& process : processes) {
    if (process.pid <= 0 || process.pid == own_pid) continue;
    if (!uses_folder(process.args, needle)) continue;
    if (!with_children && is_child(process.args)) continue;
    pids.push_back(process.pid);
  }
  return pids;
}

}  // namespace

std::vector<std::int32_t> select_chrome_pids(std::span<const ProcessEntry> processes,
                                             const std::filesystem::path& folder,
                                             std::int32_t own_pid) {
  return select(processes, folder, own_pid, false);
}

std::vector<std::int32_t> select_profile_pids(std::span<const ProcessEntry> processes,
                                              const std::filesystem::path& folder,
                                              std::int32_t own_pid) {
  return select(processes, folder, own_pid, true);
}

std::vector<std::int32_t> profile_pids_in_use(const std::filesystem::path& folder) {
  const auto table = read_process_table();
  return select_profile_pids(table, folder, static_cast<std::int32_t>(::getpid()));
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
  return pids.size();
}

std::size_t quit_agent_chrome() {
  return quit_chrome_using_profile(agent_profile_dir());
}

}  // namespace browser
