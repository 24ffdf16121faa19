// Follows a parsed command line the way bash would run it: expands each word as far as it can be
// known, follows variables, the working folder, downloads and the text flowing through pipes,
// takes the wrappers off each program and hands every program run to the judge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bash {

// The block reason of a lower-cased command line, if any.
std::optional<std::string_view> screen_command_line(std::string_view lowered);

// The words of every program the screening sees the lower-cased command line run, in the order
// it follows them (parts only known at run time stand as judge::kUnknown).
std::vector<std::vector<std::string>> programs_run(std::string_view lowered);

}  // namespace bash
