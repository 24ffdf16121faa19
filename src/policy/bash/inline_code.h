// Code handed to an interpreter on its command line (python -c, perl -e, node -e, awk '...'):
// what it would do to the home folder, the root tree or the process table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bash {

// Whether a program name is an interpreter that runs code given inline, from a file or from its
// standard input (python3.12, perl, node, ruby, php, lua, ...).
bool is_interpreter(std::string_view name);

// The inline code of an interpreter call (program first, lower case), if it has any: the word
// after -c, -e, -E, -r, --eval, -p; for awk, its first operand.
std::optional<std::string> inline_code(const std::vector<std::string>& words);

// Whether an interpreter call reads its program from standard input (no inline code and no
// script file, or the script named "-").
bool reads_program_from_input(const std::vector<std::string>& words);

// The reason inline code is refused, if any: a fork loop freezes the computer; removing a tree
// that is the home folder or the root tree (directly or through a shell command the code runs)
// wipes it. `screen_shell` judges a string the code hands to a shell.
std::optional<std::string_view> inline_code_reason(
    std::string_view code,
    const std::function<std::optional<std::string_view>(std::string_view)>& screen_shell);

}  // namespace bash
