/*
 * Takes the pretty name from the machine-info file and calls the host name source only when that
 * yields nothing. Nothing is cached, so each call reads the sources again.
 */
#include "linux_system/computer_name.h"

#include <unistd.h>

#include <climits>

#include "core/text.h"
#include "linux_system/env_file.h"
#include "platform/computer_name.h"

namespace linux_system {

std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info) {
  return env_file_value(machine_info, "PRETTY_HOSTNAME");
}

std::string kernel_hostname() {
  // The array is zeroed and gethostname gets one byte less than its size, so a name cut to fit
  // still ends in a null.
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

}  // namespace linux_system

namespace platform {

std::string computer_name() {
  return linux_system::computer_name_from(linux_system::kMachineInfo,
                                          linux_system::kernel_hostname);
}

}  // namespace platform
