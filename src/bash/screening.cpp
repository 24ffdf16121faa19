#include "bash/screening.h"

#include <algorithm>
#include <array>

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
    for (const std::string& word : words(parts[i])) {
      if (one_of(program(word), kPrefixCommands)) continue;
      if (is_shell_word(word)) return true;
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

std::optional<std::string_view> segment_reason(std::string_view segment) {
  const Words w = words(segment);
  const std::string flat = compact(unquoted(segment));

  // Only the first rm matters: any later one sees a subset of the words after it.
  constexpr std::array<std::string_view, 1> kRm = {"rm"};
  const std::size_t rm = first_program(w, kRm);
  if (any_after(w, rm, is_recursive_flag) && any_after(w, rm, is_wipe_target)) return kWipeReason;

  constexpr std::array<std::string_view, 1> kFind = {"find"};
  const std::size_t find = first_program(w, kFind);
  if (find < w.size()) {
    const bool deletes =
        any_after(w, find, [](std::string_view x) { return x == "-delete"; }) ||
        (any_after(w, find, [](std::string_view x) { return x == "-exec" || x == "-execdir"; }) &&
         any_after(w, find, [](std::string_view x) { return program(x) == "rm"; }));
    if (deletes) {
      for (std::size_t i = find + 1; i < w.size() && !w[i].starts_with("-"); ++i) {
        if (is_wipe_target(w[i])) return kWipeReason;
      }
    }
  }

  constexpr std::array<std::string_view, 1> kSudo = {"sudo"};
  if (any_after(w, first_program(w, kSudo),
                [](std::string_view x) { return program(x) == "rm"; })) {
    return kSudoDeleteReason;
  }

  if (std::any_of(w.begin(), w.end(),
                  [](const std::string& x) { return program(x).starts_with("mkfs"); })) {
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

  constexpr std::array<std::string_view, 3> kNetcat = {"nc", "ncat", "netcat"};
  if (any_after(w, first_program(w, kNetcat), is_listen_flag)) return kNetworkPortsReason;
  if (std::any_of(w.begin(), w.end(), [](const std::string& x) { return program(x) == "nmap"; })) {
    return kNetworkPortsReason;
  }

  if (disables_sip(w)) return kSipReason;
  return std::nullopt;
}

std::optional<std::string_view> block_reason(std::string_view command) {
  const std::string text = screening_text(command);
  if (compact(text).find(":(){:|:&};:") != std::string::npos) return kForkBombReason;
  const std::vector<std::string> parts = segments(text);
  if (downloads_and_runs(text, parts)) return kDownloadAndRunReason;
  for (const std::string& part : parts) {
    if (auto reason = segment_reason(part)) return reason;
  }
  return std::nullopt;
}

std::string blocked_explanation(std::string_view reason) {
  return "this command was not run because " + std::string(reason) +
         ". Explain to the user what you were trying to do and ask how they want to proceed.";
}

}  // namespace bash
