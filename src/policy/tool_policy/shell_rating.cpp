/*
 * Decides whether a shell command needs the user's approval and writes its one-line summary.
 * classify_bash passes a lower-cased copy of the command to reason_to_ask, whose first matching
 * check supplies both the must_ask flag and the phrase added to the summary. The checks compare
 * with lower-case literals, so lowering has to come first.
 */
#include <string>
#include <string_view>
#include <vector>

#include "bash/input.h"
#include "bash/words.h"
#include "core/text.h"
#include "tool_policy/classify.h"
#include "tool_policy/summary_text.h"

namespace tool_policy {
namespace {

// Finds r anywhere in a bundle of short flags: -rf, -fr and a lowered -R count, while --force is
// ruled out by its second dash.
bool is_recursive_flag(std::string_view token) {
  if (token == "--recursive") return true;
  return token.size() >= 2 && token[0] == '-' && token[1] != '-' &&
         token.find('r') != std::string_view::npos;
}

bool deletes_folders(std::string_view lower) {
  // Segments are searched separately so that a flag in one is not credited to an rm in another.
  for (const std::string& segment : bash::segments(lower)) {
    std::vector<std::string> words = bash::words(segment);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (bash::program(words[i]) != "rm") continue;
      for (std::size_t j = i + 1; j < words.size(); ++j)
        if (is_recursive_flag(words[j])) return true;
    }
  }
  return false;
}

// The order of checks picks the reason shown: "sudo rm -rf x" fits two of them and reports
// administrator rights. Null means no reason to ask.
const char* reason_to_ask(std::string_view lower) {
  std::vector<std::string> words = bash::words(lower);
  auto has = [&](std::string_view word) {
    for (const auto& w : words)
      if (w == word) return true;
    return false;
  };
  auto has_containing = [&](std::string_view part) {
    for (const auto& w : words)
      if (w.find(part) != std::string::npos) return true;
    return false;
  };
  if (has("sudo")) return "it runs with administrator rights";
  if (has("setenforce") || has("aa-teardown") || has("aa-disable") || has("aa-complain"))
    return "it changes the system's security protections (SELinux or AppArmor)";
  if (has("security") && has_containing("password"))
    return "it reads saved passwords from the keychain";
  if (deletes_folders(lower)) return "it deletes folders permanently";
  if (has("shutdown") || has("reboot") || has("halt") || has("poweroff"))
    return "it restarts or shuts down the computer";
  if (has("kill") || has("pkill") || has("killall")) return "it force-quits apps";
  if ((has("chmod") || has("chown")) && has("-r")) return "it changes permissions on many files";
  if (has("launchctl")) return "it changes system or app settings";
  if (has("defaults") && has("write")) return "it changes system or app settings";
  return nullptr;
}

}  // namespace

Classified classify_bash(const core::Json& input) {
  const bash::BashInput read = bash::read_bash_input(input);
  if (read.restart)
    return Classified{ToolMeta::write(Scope::os, {}, true), "Restart the shell session"};
  const std::string command = read.command.value_or("");
  std::string summary = "$ " + shorten(command);
  const char* reason = reason_to_ask(core::to_lower(command));
  ToolMeta meta = ToolMeta::make({}, false, reason != nullptr, Scope::os, Risk::shell);
  // Added after shortening, so the length limit cannot cut the reason off.
  if (reason != nullptr) summary += std::string(" (asking because ") + reason + ")";
  return Classified{std::move(meta), std::move(summary)};
}

}  // namespace tool_policy
