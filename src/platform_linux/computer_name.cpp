#include "platform_linux/computer_name.h"

#include <unistd.h>

#include <climits>
#include <fstream>

#include "core/text.h"
#include "platform/computer_name.h"

namespace platform_linux {

namespace {

// A value as a shell would read it from an assignment: double quotes with backslash escapes,
// single quotes taken literally, or a bare word.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out += inner[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream file(machine_info);
  if (!file) return std::nullopt;
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  std::optional<std::string> found;
  for (std::string line; std::getline(file, line);) {
    const std::string_view entry = core::trim(line);
    // The last assignment wins, as when the file is sourced.
    if (entry.starts_with(kKey)) found = unquote(core::trim(entry.substr(kKey.size())));
  }
  if (!found || core::trim(*found).empty()) return std::nullopt;
  return std::string(core::trim(*found));
}

std::string kernel_hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string computer_name_from(const std::filesystem::path& machine_info,
                               const std::function<std::string()>& host_name) {
  // The name travels in JSON to the backend, so it must be valid UTF-8.
  if (auto pretty = pretty_hostname(machine_info)) return core::lossy_utf8(*pretty);
  return core::lossy_utf8(core::trim(host_name()));
}

}  // namespace platform_linux

namespace platform {

std::string computer_name() {
  return platform_linux::computer_name_from(platform_linux::kMachineInfo,
                                            platform_linux::kernel_hostname);
}

}  // namespace platform
