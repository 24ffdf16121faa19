// The hard blocks applied to one program run with its operands, once the shell's wrappers
// (sudo, env, xargs, ...) are taken off and its words are expanded as far as they can be known.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bash::judge {

// Stands in a word for a part only the running shell knows (a substitution, a variable read at
// run time): it counts as the worst text that could be there.
inline constexpr char kUnknown = '\x01';

struct Field {
  std::string text;
  bool tainted = false;  // holds downloaded or decoded text
};

// A program about to run: `words` are the program word and its operands.
struct Call {
  std::vector<Field> words;
  bool admin = false;                 // run through sudo, doas, su or pkexec
  std::optional<std::string> folder;  // the folder an earlier cd moved to, if known
};

// The part of a word known before the first unknown part.
std::string_view known_prefix(std::string_view text);

// Whether a path (relative ones read against `folder`) is, or may be once expanded, the whole
// disk, a system folder or a home folder.
bool wipes(std::string_view text, const std::optional<std::string>& folder);

// Whether a word names, or may name once expanded, a disk or partition device.
bool may_be_disk(std::string_view text);

// The program a word names: the part after the last "/"; empty when it is only known at run time.
std::string program_name(std::string_view text);

// The block reason of one program run, if any (the program names are lower case). A program only
// known at run time is judged as each program that could do the most harm with these operands.
std::optional<std::string_view> judge(const Call& call);

// The reason a write to `target` (a redirection or a tee operand) is refused, if any.
std::optional<std::string_view> write_target_reason(std::string_view target);

// Whether the words (program first) turn off SELinux, AppArmor or the like.
bool turns_off_security(const std::vector<std::string>& words);

}  // namespace bash::judge
