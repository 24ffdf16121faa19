/*
 * Judges program text that a command line hands to an interpreter. is_interpreter recognises the
 * program, inline_code pulls the code out of its words, and reads_program_from_input tells when
 * the program would come from standard input instead. inline_code_reason searches the code as
 * plain text, without parsing a language: first for fork loops, then for shell commands in string
 * literals, then for tree removal. The searched words are lower case and matched exactly, so the
 * code has to arrive in lower case.
 */
#include "bash/inline_code.h"

#include <algorithm>
#include <array>

#include "bash/screening.h"

namespace bash {

namespace {

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view x) { return text.find(x) != std::string_view::npos; });
}

// Whether `word` stands in the code as a name of its own, not inside a longer one ("for" in
// "for i in" but not in "format").
bool has_word(std::string_view code, std::string_view word) {
  auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // A hit inside a longer name does not end the search: in "forked; fork()" the hit at 0 fails the
  // end test and the one at 8 counts.
  for (auto at = code.find(word); at != std::string_view::npos; at = code.find(word, at + 1)) {
    const bool starts = at == 0 || !name_char(code[at - 1]);
    const bool ends = at + word.size() == code.size() || !name_char(code[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

bool is_awk(std::string_view name) {
  return name == "awk" || name == "gawk" || name == "mawk" || name == "nawk" ||
         name == "busybox-awk";
}

// The string literals of the code ('...', "..." and `...`), escapes left as written.
std::vector<std::string_view> literals(std::string_view code) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char quote = code[i];
    if (quote != '\'' && quote != '"' && quote != '`') continue;
    std::size_t end = i + 1;
    while (end < code.size() && code[end] != quote) {
      // A backslash takes the next character with it, so an escaped quote does not close the
      // literal.
      if (code[end] == '\\') ++end;
      ++end;
    }
    // An unclosed literal runs to the end of the code, and a trailing backslash can push end past
    // it; the min keeps the length in range.
    out.push_back(code.substr(i + 1, std::min(end, code.size()) - i - 1));
    i = end;
  }
  return out;
}

}  // namespace

bool is_interpreter(std::string_view name) {
  constexpr std::array<std::string_view, 17> kNames = {
      "node", "nodejs", "deno", "bun",   "lua",   "luajit",      "tclsh", "osascript", "rscript",
      "pypy", "pypy3",  "irb",  "jruby", "julia", "busybox-awk", "ruby",  "perl"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end() || is_awk(name)) return true;
  for (std::string_view family : {"python", "perl", "php", "ruby", "lua"}) {
    if (!name.starts_with(family)) continue;
    const std::string_view rest = name.substr(family.size());
    // An empty rest passes as well, so "python", "python3" and "python3.12" match while
    // "pythonista" does not.
    if (std::all_of(rest.begin(), rest.end(),
                    [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
      return true;
  }
  return false;
}

std::optional<std::string> inline_code(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  const std::string& name = words[0];
  if (is_awk(name)) {
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string& x = words[k];
      if (x == "-f" || x.starts_with("--file")) return std::nullopt;
      // The next word is the option's value, not the program: in awk -F : '{print}' the ":" is
      // skipped and {print} is returned. The attached form "-F:" is passed over by the test below.
      if (x == "-v" || x == "-F" || x == "-f") {
        ++k;
        continue;
      }
      if (x.starts_with('-') && x.size() > 1) continue;
      return x;
    }
    return std::nullopt;
  }
  // The last word is not tried as an option, as no code could follow it. In python3 -u -c x the
  // walk passes -u and returns x at -c.
  for (std::size_t k = 1; k + 1 < words.size(); ++k) {
    const std::string& x = words[k];
    if (x == "--eval" || x == "--print" || x == "--command") return words[k + 1];
    if (x.size() < 2 || x[0] != '-' || x[1] == '-') {
      if (!x.starts_with('-')) break;  // the script file: later words are its arguments
      continue;
    }
    // Bundled single-letter options end with the one taking the code: -c, -e, -E, -r, -p.
    const char last = x.back();
    if (last == 'c' || last == 'e' || last == 'r' || last == 'p') return words[k + 1];
  }
  return std::nullopt;
}

bool reads_program_from_input(const std::vector<std::string>& words) {
  // awk takes its program from an operand or a file, so what is piped into it is data.
  if (words.empty() || is_awk(words[0]) || words[0] == "osascript") return false;
  if (inline_code(words)) return false;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& x = words[k];
    if (x == "-") return true;
    if (x == "-m" || x == "--version" || x == "-v" || x == "--help" || x == "-h" || x == "-V")
      return false;
    if (x == "-W" || x == "-X" || x == "-I" || x == "-M") {
      ++k;
      continue;
    }
    if (!x.starts_with('-')) return false;
  }
  // Nothing but options followed the program name, or nothing at all: a bare "python3" runs what
  // is piped into it.
  return true;
}

std::optional<std::string_view> inline_code_reason(
    std::string_view code,
    const std::function<std::optional<std::string_view>(std::string_view)>& screen_shell) {
  // A process that forks in a loop whose children go on looping: exponential, like f|f&.
  // Endless loops count whatever the children do; a counted loop or a comprehension only when
  // no child leaves it (each child that does not exit runs the remaining rounds too).
  if (has_word(code, "fork")) {
    constexpr std::array<std::string_view, 6> kEndless = {"while",    "loop",  "for(;;)",
                                                          "for (;;)", "until", "repeat"};
    if (contains_any(code, kEndless)) return kForkBombReason;
    constexpr std::array<std::string_view, 8> kCounted = {".times", ".each", "map(",   "range(",
                                                          "..",     "iter(", "count(", "foreach"};
    // With 9 rounds in which each child also runs the rest, the processes double per round to 2^9
    // = 512. A child that exits or replaces itself through exec drops out of the loop.
    const bool counted = has_word(code, "for") || contains_any(code, kCounted);
    const bool child_exits = has_word(code, "exit") || has_word(code, "_exit") ||
                             has_word(code, "exec") || has_word(code, "execv") ||
                             has_word(code, "execvp");
    if (counted && !child_exits) return kForkBombReason;
  }

  constexpr std::array<std::string_view, 11> kRunsShell = {
      "system",     "popen",    "subprocess", "exec", "spawn", "`",
      "shell_exec", "passthru", "proc_open",  "qx",   "open3"};
  // The search cannot tell which literal reaches the shell, so each is screened until one gives a
  // reason: os.system("rm -rf ~") hands over rm -rf ~.
  if (contains_any(code, kRunsShell)) {
    for (std::string_view literal : literals(code))
      if (auto reason = screen_shell(literal)) return reason;
  }

  constexpr std::array<std::string_view, 14> kRemovesTrees = {
      "rmtree", "rm_rf", "rm_r",    "remove_tree", "rmsync", "rmdirsync", "rimraf",
      ".rm(",   "rmdir", "deltree", "removedirs",  "unlink", "rm -r",     "rm -f"};
  if (!contains_any(code, kRemovesTrees)) return std::nullopt;
  constexpr std::array<std::string_view, 12> kHomeOrRoot = {
      "expanduser", "homedir",    "path.home", "dir.home",   "env.home", "{home}",
      "['home']",   "[\"home\"]", "('home')",  "(\"home\")", "{'home'}", "$home"};
  // A removal and a home expression are enough wherever they stand, because the search cannot link
  // a call to its argument: rmtree(expanduser("~/tmp")) is refused as well.
  if (contains_any(code, kHomeOrRoot)) return kWipeReason;
  for (std::string_view literal : literals(code))
    if (!literal.empty() && is_wipe_target(literal)) return kWipeReason;
  return std::nullopt;
}

}  // namespace bash
