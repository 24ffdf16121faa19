// Which system and desktop this is, in words the model can act on: it picks commands, paths and
// shortcuts by them.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The desktop's own command-line tools the model is pointed to, as this computer has them.
struct DesktopTools {
  std::optional<std::string> launcher;     // starts an app by its desktop entry id: "gtk-launch"
  std::optional<std::string> opener;       // opens a file or URL: "xdg-open"
  std::optional<std::string> clipboard;    // "xclip" or "xsel"
  std::string file_search = "find";        // "locate" or "plocate" when it has a database
  std::optional<std::string> text_editor;  // desktop entry id of the default plain-text app

  bool operator==(const DesktopTools&) const = default;
};

// "Debian GNU/Linux 12 (bookworm) with the Openbox desktop": the distribution's pretty name (else
// "Linux") and, when known, the desktop of this session. Read once per process.
std::string desktop_description();

// The tools above as found on the PATH, the locate databases and the desktop's default app for
// text/plain. Found once per process.
DesktopTools desktop_tools();

}  // namespace platform
