/*
 * Rates a shell command by its words and builds its summary line. The text is lower-cased, then
 * split into words for most checks and into segments for the folder-deletion check, and the first
 * check that matches supplies a reason. A reason both marks the record and is added to the
 * summary; without one the command still carries the shell risk. The matching is textual: nothing
 * is expanded or run.
 */
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "tool_policy/classify.h"
#include "tool_policy/summary_text.h"

namespace tool_policy {
namespace {

bool is_separator(char c) {
  return c == '&' || c == ';' || c == '|';
}

std::string_view strip_quotes(std::string_view piece) {
  while (!piece.empty() && (piece.front() == '\'' || piece.front() == '"'))
    piece.remove_prefix(1);
  while (!piece.empty() && (piece.back() == '\'' || piece.back() == '"'))
    piece.remove_suffix(1);
  return piece;
}

// Words of a lower-cased command, cut at white space and at &, ; and |, with quotes around them
// removed (a word of quotes alone becomes empty and matches nothing).
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) out.emplace_back(strip_quotes(text.substr(start, end - start)));
  };
  while (pos < text.size()) {
    std::size_t here = pos;
    char32_t c = core::next_scalar(text, pos);
    // The range test must come before the cast to char: U+0126 would otherwise be cut down to
    // 0x26, which is "&", and split a word.
    if (core::is_white_space(c) || (c < 0x80 && is_separator(static_cast<char>(c)))) {
      cut(here);
      start = pos;
    }
  }
  cut(text.size());
  return out;
}

// The lower-cased command cut at line feeds and at &, ; and |, each piece trimmed.
std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The loop runs one past the last character so that the final piece is closed too; the size
    // test comes first because there is no character to read there.
    if (i == text.size() || text[i] == '\n' || is_separator(text[i])) {
      std::string_view piece = core::trim(text.substr(start, i - start));
      if (!piece.empty()) out.push_back(piece);
      start = i + 1;
    }
  }
  return out;
}

// The program a command word names: "/bin/rm", "\\rm" and "$(rm" all name "rm".
std::string_view program_name(std::string_view word) {
  // Wrapping characters go before the path is cut: "$(/bin/rm)" becomes "/bin/rm", then "rm".
  while (!word.empty() && std::string_view("$(<\\{`").find(word.front()) != std::string_view::npos)
    word.remove_prefix(1);
  while (!word.empty() && std::string_view(")}`").find(word.back()) != std::string_view::npos)
    word.remove_suffix(1);
  auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Expects lower-cased text, in which "-R" has become "-r"; clusters such as "-rf" and "-fr" count
// too. The test of the second character keeps out long options such as "--force", which also
// contains an r.
bool is_recursive_flag(std::string_view token) {
  if (token == "--recursive") return true;
  return token.size() >= 2 && token[0] == '-' && token[1] != '-' &&
         token.find('r') != std::string_view::npos;
}

// Works per segment so that a flag counts only for its own command: "rm a; ls -r" does not match.
// `rm` need not come first: in "find . | xargs rm -r" it is the second word of its segment, and
// the flag is sought after it.
bool deletes_folders(std::string_view lower) {
  for (std::string_view segment : segments(lower)) {
    std::vector<std::string> words = tokens(segment);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (program_name(words[i]) != "rm") continue;
      for (std::size_t j = i + 1; j < words.size(); ++j)
        if (is_recursive_flag(words[j])) return true;
    }
  }
  return false;
}

// The order of the checks picks the reason: "sudo rm -rf x" gives the administrator text, since
// sudo is tested before deletion. Null means that no check matched.
const char* reason_to_ask(std::string_view lower) {
  std::vector<std::string> words = tokens(lower);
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
  if (has("csrutil") || has("spctl")) return "it changes macOS security protections";
  if (has("security") && has_containing("password"))
    return "it reads saved passwords from the keychain";
  if (deletes_folders(lower)) return "it deletes folders permanently";
  if (has("shutdown") || has("reboot") || has("halt")) return "it restarts or shuts down the Mac";
  if (has("kill") || has("pkill") || has("killall")) return "it force-quits apps";
  if ((has("chmod") || has("chown")) && has("-r")) return "it changes permissions on many files";
  if (has("launchctl")) return "it changes system or app settings";
  if (has("defaults") && has("write")) return "it changes system or app settings";
  return nullptr;
}

}  // namespace

Classified classify_bash(const core::Json& input) {
  if (input.is_object()) {
    // Only a boolean true asks for a restart, and it wins over a `command` given with it.
    auto restart = input.find("restart");
    if (restart != input.end() && restart->is_boolean() && restart->get<bool>())
      return Classified{ToolMeta::write(Scope::os, {}, true), "Restart the shell session"};
  }
  std::string command;
  if (input.is_object()) {
    auto found = input.find("command");
    if (found != input.end() && found->is_string()) command = found->get<std::string>();
  }
  // The summary is built from the command in its own case; only the rating uses the lower-cased
  // copy. The reason points at a string literal, so it outlives that temporary copy.
  std::string summary = "$ " + shorten(command);
  const char* reason = reason_to_ask(core::to_lower(command));
  ToolMeta meta = ToolMeta::make({}, false, reason != nullptr, Scope::os, Risk::shell);
  if (reason != nullptr) summary += std::string(" (asking because ") + reason + ")";
  return Classified{std::move(meta), std::move(summary)};
}

}  // namespace tool_policy
