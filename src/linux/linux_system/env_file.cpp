/*
 * Scans the whole file line by line and keeps the latest match for the key, with its quotes
 * removed. Blank results are turned into none only after the scan, so a later "KEY=" also cancels
 * an earlier value.
 */
#include "linux_system/env_file.h"

#include <fstream>

#include "core/text.h"

namespace linux_system {

namespace {

// The files read here are a few hundred bytes; a longer line is no assignment of theirs.
constexpr std::size_t kMaxLine = 4096;

std::string unquote(std::string_view value) {
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // The backslash is dropped and the next character kept as it is, so \" gives a quote and \n
      // gives a plain n.
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out += inner[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::optional<std::string> env_file_value(const std::filesystem::path& file, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  const std::string prefix = std::string(key) + "=";
  std::optional<std::string> found;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > kMaxLine) continue;
    const std::string_view entry = core::trim(line);
    if (entry.starts_with(prefix)) found = unquote(core::trim(entry.substr(prefix.size())));
  }
  if (!found || core::trim(*found).empty()) return std::nullopt;
  return std::string(core::trim(*found));
}

}  // namespace linux_system
