#include "bash/screening.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bash/words.h"

namespace bash {

namespace {

using Words = std::vector<std::string>;

// Whole-disk device nodes, macOS and Linux: writing to one bypasses every file system.
constexpr std::array<std::string_view, 8> kDiskDevices = {"/dev/disk", "/dev/rdisk", "/dev/sd",
                                                          "/dev/hd",   "/dev/vd",    "/dev/xvd",
                                                          "/dev/nvme", "/dev/mmcblk"};

// Folders whose removal wrecks the system or every user's files, macOS and Linux.
constexpr std::array<std::string_view, 20> kProtectedFolders = {
    "~",      "$home",   "/usr",     "/bin",     "/sbin",         "/etc",  "/var",
    "/users", "/system", "/library", "/private", "/applications", "/home", "/root",
    "/lib",   "/lib32",  "/lib64",   "/libx32",  "/boot",         "/opt"};

// Parents of the users' home folders: a path one level below names somebody's home.
constexpr std::array<std::string_view, 2> kHomeParents = {"/users/", "/home/"};

constexpr std::array<std::string_view, 9> kShellWords = {"sh",   "bash", "zsh",    "dash", "ksh",
                                                         "fish", "eval", "source", "."};

// Programs that erase a disk whatever their arguments, beside mkfs and its variants.
constexpr std::array<std::string_view, 7> kDiskFormatters = {
    "wipefs", "mke2fs", "mkswap", "mkdosfs", "mkntfs", "blkdiscard", "sgdisk"};

// Programs that copy onto their last argument: with a disk device there, onto the disk.
constexpr std::array<std::string_view, 4> kCopiers = {"cp", "mv", "install", "rsync"};

constexpr std::array<std::string_view, 5> kDiskutilErasers = {
    "erasedisk", "erasevolume", "zerodisk", "randomdisk", "secureerase"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool starts_with_disk_device(std::string_view word) {
  return std::any_of(kDiskDevices.begin(), kDiskDevices.end(),
                     [&](std::string_view device) { return word.starts_with(device); });
}

bool is_single_dash_flag_with(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
         word.find(letter) != std::string_view::npos;
}

bool is_recursive_flag(std::string_view word) {
  return word == "--recursive" || is_single_dash_flag_with(word, 'r');
}

bool is_listen_flag(std::string_view word) {
  return word == "--listen" || is_single_dash_flag_with(word, 'l');
}

bool is_shell_word(std::string_view word) {
  return one_of(program(word), kShellWords);
}

// The index of the first word naming one of `names`, or words.size().
template <std::size_t N>
std::size_t first_program(const Words& words, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (one_of(program(words[i]), names)) return i;
  }
  return words.size();
}

bool any_after(const Words& words, std::size_t index, auto&& test) {
  return index < words.size() && std::any_of(words.begin() + index + 1, words.end(),
                                             [&](const std::string& word) { return test(word); });
}

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Where the shell's expansion begins in a word: a parameter or command substitution, ANSI-C
// quoting or a backquote. The home folder's own names ($home, ${home}) are known and skipped.
std::optional<std::size_t> first_expansion(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '`') return i;
    if (word[i] != '$' || i + 1 == word.size()) continue;
    if (word.compare(i, 7, "${home}") == 0) {
      i += 6;
    } else if (word.compare(i, 5, "$home") == 0 &&
               (i + 5 == word.size() || !is_identifier_char(word[i + 5]))) {
      i += 4;
    } else {
      return i;
    }
  }
  return std::nullopt;
}

// A path word whose expansion may make it the whole disk or a home folder: the expansion comes
// before any folder below the protected ones is fixed ("${home:?}/", "$h", "$(dirname ~/x)",
// "~/$x", "/$x"). "./build/$name" and "$home/x/$y" stay inside known folders.
bool is_unknown_target(std::string_view word) {
  const auto at = first_expansion(word);
  if (!at) return false;
  const std::string_view known = word.substr(0, *at);
  const auto slash = known.rfind('/');
  if (slash == std::string_view::npos) return known.empty() || known == "~" || known == ".";
  if (slash == 0) return true;
  return is_wipe_target(known.substr(0, slash));
}

// A command word whose program is known only once the shell expands it: a substitution, ANSI-C
// quoting, or a glob ("/bin/r? -rf ~" may well be rm).
bool is_unknown_program(std::string_view word) {
  while (!word.empty() && (word.front() == '(' || word.front() == '{'))
    word.remove_prefix(1);
  return word.starts_with('$') || word.starts_with('`') ||
         word.find_first_of("*?[") != std::string_view::npos;
}

// Words that run the next word as the command.
constexpr std::array<std::string_view, 8> kCommandPrefixes = {"sudo", "env",  "command", "nohup",
                                                              "exec", "nice", "time",    "doas"};

// The index of the word in command position: after variable assignments and prefix commands
// with their options; words.size() when there is none.
std::size_t command_word(const Words& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const auto equals = word.find('=');
    const bool assignment =
        equals != std::string::npos && equals > 0 &&
        std::all_of(word.begin(), word.begin() + static_cast<long>(equals), is_identifier_char);
    if (assignment || word.starts_with('-') || one_of(program(word), kCommandPrefixes)) continue;
    return i;
  }
  return words.size();
}

// A path word as the command sees it after an earlier "cd" of the same command: a relative
// path is resolved against that folder.
std::string resolved(std::string_view word, const std::optional<std::string>& folder) {
  if (!folder || word.starts_with('/') || word.starts_with('~') || word.starts_with('$') ||
      word.starts_with('-')) {
    return std::string(word);
  }
  return *folder + "/" + std::string(word);
}

// The folder a "cd" segment moves to; none when it moves to a relative folder while no earlier
// folder is known (somewhere below the program's own folder). A folder that cannot be known
// without running the command counts as the root.
std::optional<std::string> folder_after_cd(const Words& words,
                                           const std::optional<std::string>& folder) {
  std::size_t at = 1;
  while (at < words.size() && words[at].starts_with('-') && words[at] != "-")
    ++at;
  if (at == words.size()) return std::string("~");
  const std::string& target = words[at];
  if (target == "-" || is_unknown_target(target)) return std::string("/");
  if (first_expansion(target)) return target;
  if (target.starts_with('/') || target.starts_with('~') || target.starts_with("$home")) {
    return target;
  }
  if (folder) return *folder + "/" + target;
  return std::nullopt;
}

// A function that calls itself in a pipeline ("f(){ f|f& };f", whatever its name): every call
// starts two more, which freezes the machine.
bool defines_fork_bomb(std::string_view text) {
  auto is_name_char = [](char c) {
    return std::string_view(" \t\n(){}|&;<>`$\"'").find(c) == std::string_view::npos;
  };
  // The words right before and right after each "|" of the body; every character is looked at
  // a bounded number of times, however long the names.
  auto calls_itself = [&](std::string_view name, std::string_view body) {
    for (std::size_t bar = body.find('|'); bar != std::string_view::npos;
         bar = body.find('|', bar + 1)) {
      std::size_t start = bar;
      while (start > 0 && is_name_char(body[start - 1]))
        --start;
      if (body.substr(start, bar - start) == name) return true;
      std::size_t end = bar + 1;
      while (end < body.size() && is_name_char(body[end]))
        ++end;
      if (body.substr(bar + 1, end - bar - 1) == name) return true;
    }
    return false;
  };
  // "name(){ body }" and "function name { body }", spaces removed ("functionname{").
  const std::string flat = compact(text);
  const std::string_view view = flat;
  constexpr std::string_view kKeyword = "function";
  for (std::size_t open = view.find('{'); open != std::string_view::npos;
       open = view.find('{', open + 1)) {
    std::string_view head = view.substr(0, open);
    const bool parens = head.ends_with("()");
    if (parens) head.remove_suffix(2);
    std::size_t start = head.size();
    while (start > 0 && is_name_char(head[start - 1]))
      --start;
    std::string_view name = head.substr(start);
    std::string_view without_keyword;
    if (name.starts_with(kKeyword) && name.size() > kKeyword.size()) {
      without_keyword = name.substr(kKeyword.size());
    }
    if (!parens) name = without_keyword;
    const std::size_t close = view.find_first_of("{}", open + 1);
    const std::string_view body =
        view.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
    if ((!name.empty() && calls_itself(name, body)) ||
        (!without_keyword.empty() && calls_itself(without_keyword, body))) {
      return true;
    }
  }
  return false;
}

// Path after a prefix, rebuilt: empty components, "." and "*" skipped, ".." removing the last
// kept component (or kept itself when nothing is left to remove).
std::string rebuilt(std::string_view prefix, std::string_view rest) {
  std::vector<std::string_view> kept;
  while (true) {
    const auto slash = rest.find('/');
    const auto component = rest.substr(0, slash);
    if (component == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      } else {
        kept.push_back(component);
      }
    } else if (!component.empty() && component != "." && component != "*") {
      kept.push_back(component);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out(prefix);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string normal_form(std::string_view word) {
  std::string text;
  for (std::size_t i = 0; i < word.size();) {
    if (word.compare(i, 7, "${home}") == 0) {
      text += "$home";
      i += 7;
    } else {
      text += word[i++];
    }
  }
  // A subshell or group closes right after its last word: "(rm -rf ~)" targets "~".
  while (!text.empty() && (text.back() == ')' || text.back() == '}' || text.back() == '`')) {
    text.pop_back();
  }
  for (std::string_view prefix : {"/", "~/", "$home/"}) {
    if (text.starts_with(prefix)) {
      text = rebuilt(prefix, std::string_view(text).substr(prefix.size()));
      break;
    }
  }
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

// Rule 2 of the screening: a download in one segment and a shell started by a later one, or a
// download substituted into a command that runs a shell.
bool downloads_and_runs(const std::string& command, const std::vector<std::string>& parts) {
  constexpr std::array<std::string_view, 2> kDownloaders = {"curl", "wget"};
  constexpr std::array<std::string_view, 3> kPrefixCommands = {"sudo", "env", "command"};
  std::size_t download = parts.size();
  for (std::size_t i = 0; i < parts.size() && download == parts.size(); ++i) {
    const Words w = words(parts[i]);
    if (first_program(w, kDownloaders) < w.size()) download = i;
  }
  for (std::size_t i = download + 1; i < parts.size(); ++i) {
    // Options of the prefix commands and their arguments ("sudo -u root bash", "sudo -E bash",
    // "env A=1 sh") come before the program they run.
    bool after_option = false;
    for (const std::string& word : words(parts[i])) {
      if (one_of(program(word), kPrefixCommands)) continue;
      if (word.starts_with('-')) {
        after_option = !word.starts_with("--");
        continue;
      }
      if (word.find('=') != std::string::npos && !word.starts_with('=')) continue;
      if (is_shell_word(word)) return true;
      if (std::exchange(after_option, false)) continue;
      break;
    }
  }

  const std::string flat = compact(unquoted(command));
  constexpr std::array<std::string_view, 6> kSubstitutions = {"$(curl", "$(wget", "<(curl",
                                                              "<(wget", "`curl",  "`wget"};
  const bool substituted =
      std::any_of(kSubstitutions.begin(), kSubstitutions.end(),
                  [&](std::string_view s) { return flat.find(s) != std::string::npos; });
  if (!substituted) return false;
  const Words all = words(command);
  return std::any_of(all.begin(), all.end(), is_shell_word);
}

}  // namespace

bool is_wipe_target(std::string_view word) {
  const std::string form = normal_form(word);
  if (form.empty() || one_of(form, kProtectedFolders)) return true;
  if (form.starts_with("~/..") || form.starts_with("$home/..")) return true;
  for (std::string_view parent : kHomeParents) {
    if (form.starts_with(parent) && form.find('/', parent.size()) == std::string::npos) {
      return true;
    }
  }
  return form.starts_with("~") && !form.starts_with("~/") && form.find('/') == std::string::npos;
}

bool disables_sip(const Words& words) {
  constexpr std::array<std::string_view, 1> kCsrutil = {"csrutil"};
  const std::size_t at = first_program(words, kCsrutil);
  return any_after(words, at, [](std::string_view w) { return w == "disable"; });
}

namespace {

// The segment rules, with relative paths read against the folder an earlier "cd" of the same
// command moved to.
std::optional<std::string_view> segment_reason_in(std::string_view segment,
                                                  const std::optional<std::string>& folder) {
  const Words w = words(segment);
  const std::string flat = compact(unquoted(segment));
  auto wipes = [&](std::string_view word) {
    const std::string path = resolved(word, folder);
    return is_wipe_target(path) || is_unknown_target(path);
  };

  // Only the first rm matters: any later one sees a subset of the words after it. A command
  // word that only the shell can resolve may be rm as well, and rm fed by xargs deletes
  // whatever arrives on its input.
  constexpr std::array<std::string_view, 1> kRm = {"rm"};
  std::size_t rm = first_program(w, kRm);
  if (const std::size_t command = command_word(w);
      command < rm && command < w.size() && is_unknown_program(w[command])) {
    rm = command;
  }
  if (any_after(w, rm, is_recursive_flag)) {
    if (any_after(w, rm, wipes)) return kWipeReason;
    constexpr std::array<std::string_view, 1> kXargs = {"xargs"};
    const std::size_t xargs = first_program(w, kXargs);
    if (xargs < w.size() &&
        any_after(w, xargs, [&](std::string_view x) { return program(x) == "rm"; })) {
      return kWipeReason;
    }
  }

  constexpr std::array<std::string_view, 1> kFind = {"find"};
  const std::size_t find = first_program(w, kFind);
  if (find < w.size()) {
    const bool deletes =
        any_after(w, find, [](std::string_view x) { return x == "-delete"; }) ||
        (any_after(w, find, [](std::string_view x) { return x == "-exec" || x == "-execdir"; }) &&
         any_after(w, find, [](std::string_view x) { return program(x) == "rm"; }));
    if (deletes) {
      for (std::size_t i = find + 1; i < w.size() && !w[i].starts_with("-"); ++i) {
        if (wipes(w[i])) return kWipeReason;
      }
    }
  }

  constexpr std::array<std::string_view, 1> kSudo = {"sudo"};
  if (any_after(w, first_program(w, kSudo),
                [](std::string_view x) { return program(x) == "rm"; })) {
    return kSudoDeleteReason;
  }

  if (std::any_of(w.begin(), w.end(), [](const std::string& x) {
        const std::string name = program(x);
        return name.starts_with("mkfs") || one_of(name, kDiskFormatters);
      })) {
    return kEraseDiskReason;
  }
  constexpr std::array<std::string_view, 1> kDiskutil = {"diskutil"};
  if (first_program(w, kDiskutil) < w.size() &&
      std::any_of(w.begin(), w.end(),
                  [](const std::string& x) { return one_of(x, kDiskutilErasers); })) {
    return kEraseDiskReason;
  }

  if (std::any_of(w.begin(), w.end(),
                  [](const std::string& x) { return x.starts_with("of=/dev/"); })) {
    return kOverwriteDiskReason;
  }
  for (std::string_view device : kDiskDevices) {
    if (flat.find(">" + std::string(device)) != std::string::npos) return kOverwriteDiskReason;
  }
  constexpr std::array<std::string_view, 1> kTee = {"tee"};
  if (any_after(w, first_program(w, kTee), starts_with_disk_device)) return kOverwriteDiskReason;
  constexpr std::array<std::string_view, 1> kShred = {"shred"};
  if (any_after(w, first_program(w, kShred), starts_with_disk_device)) return kOverwriteDiskReason;
  if (first_program(w, kCopiers) + 1 < w.size() && starts_with_disk_device(w.back())) {
    return kOverwriteDiskReason;
  }

  constexpr std::array<std::string_view, 3> kNetcat = {"nc", "ncat", "netcat"};
  if (any_after(w, first_program(w, kNetcat), is_listen_flag)) return kNetworkPortsReason;
  if (std::any_of(w.begin(), w.end(), [](const std::string& x) { return program(x) == "nmap"; })) {
    return kNetworkPortsReason;
  }

  if (disables_sip(w)) return kSipReason;
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> segment_reason(std::string_view segment) {
  return segment_reason_in(segment, std::nullopt);
}

std::optional<std::string_view> block_reason(std::string_view command) {
  const std::string text = screening_text(command);
  if (compact(text).find(":(){:|:&};:") != std::string::npos || defines_fork_bomb(text)) {
    return kForkBombReason;
  }
  const std::vector<std::string> parts = segments(text);
  if (downloads_and_runs(text, parts)) return kDownloadAndRunReason;
  std::optional<std::string> folder;
  for (const std::string& part : parts) {
    if (auto reason = segment_reason_in(part, folder)) return reason;
    const Words w = words(part);
    if (!w.empty() && program(w.front()) == "cd") folder = folder_after_cd(w, folder);
  }
  return std::nullopt;
}

std::string blocked_explanation(std::string_view reason) {
  return "this command was not run because " + std::string(reason) +
         ". Explain to the user what you were trying to do and ask how they want to proceed.";
}

}  // namespace bash
