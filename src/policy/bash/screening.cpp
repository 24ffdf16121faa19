#include "bash/screening.h"

#include <algorithm>
#include <array>

#include "bash/judge.h"
#include "bash/walk.h"
#include "bash/words.h"

namespace bash {

namespace {

// Folders whose removal wrecks the system or every user's files.
constexpr std::array<std::string_view, 30> kProtectedFolders = {
    "~",       "$home",    "/usr",     "/bin",          "/sbin",    "/etc",    "/var", "/users",
    "/system", "/library", "/private", "/applications", "/home",    "/root",   "/lib", "/lib32",
    "/lib64",  "/libx32",  "/boot",    "/opt",          "/dev",     "/proc",   "/sys", "/run",
    "/srv",    "/mnt",     "/media",   "/snap",         "/usr/lib", "/usr/bin"};

// Parents of the users' home folders: a path one level below names somebody's home.
constexpr std::array<std::string_view, 2> kHomeParents = {"/users/", "/home/"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// A path component of wildcards only ("*", "?*", "[a-z]*"): the shell makes it every entry of
// its folder.
bool matches_anything(std::string_view component) {
  bool wildcard = false;
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '*' || c == '?') {
      wildcard = true;
    } else if (c == '[') {
      const auto close = component.find(']', i + 2);
      if (close == std::string_view::npos) return false;
      i = close;
      wildcard = true;
    } else {
      return false;
    }
  }
  return wildcard;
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
    } else if (!component.empty() && component != "." && !matches_anything(component)) {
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

bool turns_off_security(const std::vector<std::string>& words) {
  return judge::turns_off_security(words);
}

std::optional<std::string_view> segment_reason(std::string_view segment) {
  return block_reason(segment);
}

std::optional<std::string_view> block_reason(std::string_view command) {
  return screen_command_line(screening_text(command));
}

std::string blocked_explanation(std::string_view reason) {
  return "this command was not run because " + std::string(reason) +
         ". Explain to the user what you were trying to do and ask how they want to proceed.";
}

}  // namespace bash
