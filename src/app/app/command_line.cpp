/*
 * Turns the command-line arguments into a decision and the text that goes with it. Nothing is
 * printed and the process is not ended here: the caller acts on the returned action and writes the
 * text to the matching stream. An option is accepted only when it stands alone.
 */
#include "app/command_line.h"

#include <fmt/format.h>

#include "backend/base_url.h"
#include "data_dirs/paths.h"

namespace app {

std::string help_text(std::string_view program) {
  // The variable name, default address and folder name come from the backend and data_dirs
  // constants, so the help follows a change to them.
  return fmt::format(
      "Marrowlight Computer {version}: a desktop agent for clinicians. A language model reached\n"
      "through the Marrowlight backend carries out tasks on this screen or in the program's own\n"
      "Chrome window, under a risk policy and the user's approvals.\n"
      "\n"
      "Usage: {program} [--help | --version]\n"
      "\n"
      "Without options the program starts under the current X11 display and runs until Ctrl+C\n"
      "or SIGTERM.\n"
      "\n"
      "Options:\n"
      "  --help     print this text and exit\n"
      "  --version  print the version and exit\n"
      "\n"
      "Environment:\n"
      "  {api_url}  the backend's base address (default {default_url})\n"
      "  HTTPS_PROXY, HTTP_PROXY, NO_PROXY\n"
      "                       the outbound proxy and the hosts reached without it; localhost,\n"
      "                       127.0.0.0/8 and ::1 are always reached directly\n"
      "  DISPLAY              the X11 display to work on\n"
      "  XDG_DATA_HOME        where the data folder {identifier} is made (default ~/.local/share)\n"
      "  XDG_CACHE_HOME       where the web views' cache folder {identifier} is made\n"
      "                       (default ~/.cache)\n"
      "  XDG_CONFIG_HOME      where the browsers' profiles are looked for (default ~/.config)\n"
      "  PATH                 where Chrome or Chromium is looked for\n"
      "  HOME                 the home folder\n",
      fmt::arg("version", MARROWLIGHT_VERSION), fmt::arg("program", program),
      fmt::arg("api_url", backend::kApiUrlVariable),
      fmt::arg("default_url", backend::kDefaultApiUrl),
      fmt::arg("identifier", data_dirs::kAppIdentifier));
}

CommandLine read_command_line(std::string_view program,
                              std::span<const std::string_view> arguments) {
  // The default CommandLine means start, with empty text.
  if (arguments.empty()) return {};
  const std::string_view first = arguments.front();
  if (arguments.size() == 1 && (first == "--help" || first == "-h")) {
    return {CommandLine::Action::print, help_text(program)};
  }
  if (arguments.size() == 1 && first == "--version") {
    return {CommandLine::Action::print,
            fmt::format("Marrowlight Computer {}\n", MARROWLIGHT_VERSION)};
  }
  // A known option standing alone has returned above, so when the first argument is known there is
  // a second one to index. For "--help extra" the message names 'extra'; for "--foo --help" it
  // names '--foo'.
  const std::string_view offending =
      first == "--help" || first == "-h" || first == "--version" ? arguments[1] : first;
  // Positional indexes let the program name appear twice, in the error and in the hint.
  return {CommandLine::Action::refuse,
          fmt::format("{0}: unrecognised argument '{1}'\nTry '{0} --help' for more information.\n",
                      program, offending)};
}

}  // namespace app
