// How a long text goes into a terminal. Terminals take Ctrl+V as a key of its own (a literal ^V
// to the shell), so the clipboard's text never arrives: most paste with Ctrl+Shift+V, and xterm
// and rxvt paste the clipboard with no chord at all by default, so the text is typed there.
#pragma once

#include <optional>
#include <string_view>

#include "platform/workspace.h"

namespace clipboard {

enum class PasteWay {
  Paste,          // ctrl+v: any app that is not a terminal
  TerminalPaste,  // ctrl+shift+v
  Type,           // key by key
};

// The way for the app in front, told by its desktop entry's categories (TerminalEmulator), its
// entry id or, without an entry, its name. Reads the entry file.
PasteWay paste_way(const std::optional<platform::RunningApp>& app);

// The chord that pastes in that way: "ctrl+shift+v" for a terminal, "ctrl+v" otherwise.
std::string_view paste_chord(PasteWay way);

}  // namespace clipboard
