// Follows a parsed command line the way bash would run it: expands each word as far as it can be
// known, follows variables, the working folder, downloads and the text flowing through pipes,
// takes the wrappers off each program and hands every program run to the judge.
#pragma once

#include <optional>
#include <string_view>

namespace bash {

// The block reason of a lower-cased command line, if any.
std::optional<std::string_view> screen_command_line(std::string_view lowered);

}  // namespace bash
