// How the computer's name is found on Linux, with its sources injectable for tests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace linux_system {

// systemd's file for the pretty host name (what hostnamectl sets and hostnamed serves).
inline const std::filesystem::path kMachineInfo = "/etc/machine-info";

// PRETTY_HOSTNAME from a machine-info file (environment-file syntax, the value possibly quoted);
// none when the file or the entry is missing or the value is blank.
std::optional<std::string> pretty_hostname(const std::filesystem::path& machine_info);

// The kernel's host name (gethostname); empty when unset.
std::string kernel_hostname();

// The pretty host name, else `host_name()`, trimmed; empty when both are blank.
std::string computer_name_from(const std::filesystem::path& machine_info,
                               const std::function<std::string()>& host_name);

}  // namespace linux_system
