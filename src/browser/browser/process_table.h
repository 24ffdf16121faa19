// The running processes of this machine as (pid, argument list) records, read from /proc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace browser {

struct ProcessEntry {
  std::int32_t pid = 0;
  std::vector<std::string> args;

  bool operator==(const ProcessEntry&) const = default;
};

// The arguments of a raw /proc/<pid>/cmdline: NUL-separated, the last one usually followed by a
// NUL as well. A process that rewrote its title may leave one unterminated text; it becomes one
// argument. Empty input (a zombie, a kernel thread) gives no arguments.
std::vector<std::string> split_command_line(std::string_view raw);

// Every process listed under `proc_root` whose command line could be read and is not empty.
// A process that ends while the folder is read, or whose command line cannot be read, is left
// out; an unreadable `proc_root` gives an empty list.
std::vector<ProcessEntry> read_process_table(const std::filesystem::path& proc_root = "/proc");

}  // namespace browser
