// How the distribution and the session's desktop are found and worded, with the sources
// injectable for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace linux_system {

struct DesktopFacts {
  std::optional<std::string> os_pretty_name;  // PRETTY_NAME of os-release
  std::string current_desktop;                // XDG_CURRENT_DESKTOP, e.g. "ubuntu:GNOME"
  std::string session_desktop;                // XDG_SESSION_DESKTOP, else DESKTOP_SESSION
  std::string window_manager;                 // _NET_WM_NAME of the EWMH manager, e.g. "Openbox"
};

// "Debian GNU/Linux 12 (bookworm) with the GNOME desktop"; "Linux" stands for an unknown
// distribution and the desktop part is left out when no source names one.
std::string describe_desktop(const DesktopFacts& facts);

// PRETTY_NAME of the first os-release file that names one (/etc, then /usr/lib).
std::optional<std::string> os_pretty_name(const std::filesystem::path& etc_os_release,
                                          const std::filesystem::path& usr_lib_os_release);

// The name the running window manager gives itself on the X display; empty without one.
std::string x11_window_manager_name();

}  // namespace linux_system
