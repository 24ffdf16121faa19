/*
 * Splits text into lines and looks for phrases in it; the lines are views into the caller's
 * buffer, which must outlive them.
 */
#include "run_report/ledger_text.h"

namespace run_report {

std::vector<std::string_view> result_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (last) break;
    // A closing line feed adds no empty line: "a\n" gives one line, "a\n\nb" gives three.
    start = end + 1;
  }
  return lines;
}

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  for (std::string_view phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace run_report
