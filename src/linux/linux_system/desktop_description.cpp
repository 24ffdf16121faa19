/*
 * Gathers facts about the distribution and the session, then words them as one phrase. The
 * environment variables come first, and the X server is asked for its window manager only when
 * they are all empty. describe_desktop itself reads nothing from the system: it takes the first
 * source that still gives a name after cleaning. The phrase is built once per process and copied
 * out to each caller.
 */
#include "linux_system/desktop_description.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

#include "core/text.h"
#include "linux_system/env_file.h"
#include "platform/desktop_description.h"

namespace linux_system {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// XDG_CURRENT_DESKTOP lists names from the most to the least specific ("ubuntu:GNOME"); the
// last is the desktop people know. "X-" marks a name outside the registered list.
std::string desktop_name(std::string_view current) {
  std::string_view name = current;
  // Trailing colons go first, or the text after the last colon would be empty: "ubuntu:GNOME:"
  // becomes "ubuntu:GNOME" and then "GNOME".
  while (!name.empty() && name.back() == ':')
    name.remove_suffix(1);
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  if (name.starts_with("X-")) name.remove_prefix(2);
  return std::string(core::trim(name));
}

// DESKTOP_SESSION is sometimes a path to the session's file.
std::string session_name(std::string_view session) {
  if (auto slash = session.rfind('/'); slash != std::string_view::npos)
    session = session.substr(slash + 1);
  // The suffix is 8 characters long, so "/usr/share/xsessions/plasma.desktop" ends up as "plasma".
  if (session.ends_with(".desktop")) session.remove_suffix(8);
  return std::string(core::trim(session));
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Reads a single window id from a property; none when the property is missing or has another type,
// format or length. Xlib hands out format 32 items as C longs, even where a long has 64 bits,
// which is why the data can be read as a Window.
std::optional<Window> window_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) != Success)
    return std::nullopt;
  std::optional<Window> found;
  if (data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
    found = reinterpret_cast<Window*>(data)[0];
  // Xlib may allocate data even when the type or format does not match, so it is freed whatever
  // the checks above decided.
  if (data != nullptr) XFree(data);
  return found;
}

}  // namespace

std::string describe_desktop(const DesktopFacts& facts) {
  std::string text = facts.os_pretty_name.value_or("Linux");
  std::string desktop = desktop_name(facts.current_desktop);
  if (desktop.empty()) desktop = session_name(facts.session_desktop);
  if (desktop.empty()) desktop = std::string(core::trim(facts.window_manager));
  if (!desktop.empty()) text += " with the " + desktop + " desktop";
  return core::lossy_utf8(text);
}

std::optional<std::string> os_pretty_name(const std::filesystem::path& etc_os_release,
                                          const std::filesystem::path& usr_lib_os_release) {
  // os-release(5): /etc/os-release wins, /usr/lib/os-release is the fallback.
  if (auto name = env_file_value(etc_os_release, "PRETTY_NAME")) return name;
  return env_file_value(usr_lib_os_release, "PRETTY_NAME");
}

std::string x11_window_manager_name() {
  if (env("DISPLAY").empty()) return {};
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) return {};
  Display* d = display.get();
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  // The manager names itself on its check window, which points to itself (EWMH).
  auto wm = window_property(d, DefaultRootWindow(d), check);
  // Both reads must give the same id. A root property left behind by a manager that has gone is
  // not enough to name one.
  if (!wm || window_property(d, *wm, check) != wm) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // The length counts 32-bit units, so 64 asks for at most 256 bytes. A longer name is cut there,
  // possibly inside a character, which lossy_utf8 in describe_desktop then repairs.
  if (XGetWindowProperty(d, *wm, name, 0, 64, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && type == utf8 && format == 8)
    text.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return text;
}

}  // namespace linux_system

namespace platform {

std::string desktop_description() {
  // The initializer runs once, even with several threads calling, so later changes to the
  // environment or the window manager are not seen.
  static const std::string description = [] {
    linux_system::DesktopFacts facts;
    facts.os_pretty_name = linux_system::os_pretty_name("/etc/os-release", "/usr/lib/os-release");
    facts.current_desktop = linux_system::env("XDG_CURRENT_DESKTOP");
    facts.session_desktop = linux_system::env("XDG_SESSION_DESKTOP");
    if (facts.session_desktop.empty()) facts.session_desktop = linux_system::env("DESKTOP_SESSION");
    if (facts.current_desktop.empty() && facts.session_desktop.empty())
      facts.window_manager = linux_system::x11_window_manager_name();
    return linux_system::describe_desktop(facts);
  }();
  return description;
}

}  // namespace platform
