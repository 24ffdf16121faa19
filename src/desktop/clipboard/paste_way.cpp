#include "clipboard/paste_way.h"

#include <array>
#include <fstream>
#include <string>

#include "core/text.h"

namespace clipboard {

namespace {

// Whether the desktop entry file lists TerminalEmulator among its Categories.
bool entry_is_terminal(const std::string& path) {
  std::ifstream in(path);
  bool main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!main_group || !line.starts_with("Categories=")) continue;
    std::string_view rest = std::string_view(line).substr(11);
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      if (core::trim(rest.substr(0, end)) == "TerminalEmulator") return true;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return false;
}

// Terminals known by their id or name when no entry was found for them; the first two paste the
// clipboard with no key by default.
constexpr std::array kTypedTerminals{std::string_view("xterm"), std::string_view("rxvt")};
constexpr std::array kChordTerminals{
    std::string_view("gnome-terminal"), std::string_view("org.gnome.terminal"),
    std::string_view("xfce4-terminal"), std::string_view("konsole")};

bool names_one_of(const std::string& lower, auto& names) {
  for (std::string_view name : names)
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace

PasteWay paste_way(const std::optional<platform::RunningApp>& app) {
  if (!app) return PasteWay::Paste;
  std::string names = core::to_lower(app->name);
  if (app->app_id) names += " " + core::to_lower(*app->app_id);
  if (names_one_of(names, kTypedTerminals)) return PasteWay::Type;
  const bool terminal =
      (app->app_path && entry_is_terminal(*app->app_path)) || names_one_of(names, kChordTerminals);
  return terminal ? PasteWay::TerminalPaste : PasteWay::Paste;
}

std::string_view paste_chord(PasteWay way) {
  return way == PasteWay::TerminalPaste ? "ctrl+shift+v" : "ctrl+v";
}

}  // namespace clipboard
