// Line splitting and phrase tests shared by the run ledger's checks.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace run_report {

// The lines of a text split at line feeds; a carriage return before a line feed is dropped.
// An empty text has no lines.
std::vector<std::string_view> result_lines(std::string_view text);

// True when `text` contains one of `phrases` as a plain substring.
bool contains_any(std::string_view text, std::span<const std::string_view> phrases);

}  // namespace run_report
