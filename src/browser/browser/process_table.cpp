/*
 * Builds a process list from a proc-style folder: each entry named by a pid has its cmdline file
 * read and cut into arguments. Entries that fail a step are skipped, and an unreadable root gives
 * an empty table.
 */
#include "browser/process_table.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "core/file.h"

namespace browser {
namespace {

// Process folders are named by the pid in decimal digits; "self", "sys" and the rest are not.
std::optional<std::int32_t> pid_from_folder_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // All-digit names can still overflow, as 2147483648 does, or be zero.
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

// A NUL ends an argument, so "a\0\0b\0" gives "a", "" and "b" with nothing after; a tail without a
// NUL is kept too.
std::vector<std::string> split_command_line(std::string_view raw) {
  std::vector<std::string> args;
  while (!raw.empty()) {
    const auto nul = raw.find('\0');
    args.emplace_back(raw.substr(0, nul));
    if (nul == std::string_view::npos) break;
    raw.remove_prefix(nul + 1);
  }
  return args;
}

std::vector<ProcessEntry> read_process_table(const std::filesystem::path& proc_root) {
  std::vector<ProcessEntry> table;
  std::error_code error;
  std::filesystem::directory_iterator it(proc_root, error);
  if (error) return table;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const auto pid = pid_from_folder_name(it->path().filename().string());
    if (!pid) continue;
    const auto raw = core::read_file(it->path() / "cmdline");
    // A process may exit between the listing and this read.
    if (!raw) continue;
    auto args = split_command_line(*raw);
    // Kernel threads have an empty cmdline.
    if (args.empty()) continue;
    table.push_back({*pid, std::move(args)});
  }
  return table;
}

}  // namespace browser
