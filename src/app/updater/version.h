// Semantic versions ("1.4.0", "2.0.0-rc.1+build.7"), read strictly and ordered by their
// precedence: build metadata is kept but never compared.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  std::string build;                    // after "+", ignored when ordering

  // Refuses anything but MAJOR.MINOR.PATCH with optional pre-release and build parts, numbers
  // with leading zeros, and empty identifiers: "invalid version `1.2`".
  static std::expected<Version, std::string> parse(std::string_view text);

  std::string text() const;
};

std::strong_ordering operator<=>(const Version& a, const Version& b);
bool operator==(const Version& a, const Version& b);

}  // namespace updater
