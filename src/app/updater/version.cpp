/*
 * Turns version text into a Version, writes it back and orders two versions. Parsing cuts the text
 * from its right end: build metadata first, then the pre-release, then the three core numbers, and
 * each piece is checked before it is kept. Ordering goes through the core numbers and then the
 * pre-release identifiers, relying on the leading-zero rule that parsing enforced.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>

namespace updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Accepts "0" but refuses "01". A value above the 64-bit range, such as 18446744073709551616,
// makes from_chars report an error, so it is refused instead of wrapping.
bool number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part. The
// callers' checks depend on this to refuse "1.0.0-" or "1..0". The parts are views into the text
// behind `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a);
  bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros the longer digit string is the larger number, so "10" beats "9". Equal
    // lengths compare as text, and no conversion can overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Numeric identifiers sort before alphanumeric ones.
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
  auto invalid = [&] { return std::unexpected(fmt::format("invalid version `{}`", text)); };
  Version v;
  std::string_view rest = text;
  // The build part goes first because it may contain dashes: in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = rest.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!identifier_chars(part)) return invalid();
    v.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto part : split(rest.substr(dash + 1), '.')) {
      if (!identifier_chars(part)) return invalid();
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return invalid();
      v.prerelease.emplace_back(part);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !number(core[0], v.major) || !number(core[1], v.minor) ||
      !number(core[2], v.patch)) {
    return invalid();
  }
  return v;
}

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i)
    out += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // false orders before true, so the side that still has a pre-release is the lesser; two
    // releases come out equal.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  auto n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // With the shared identifiers equal, the longer list wins: 1.0.0-rc comes before 1.0.0-rc.1.
  return a.prerelease.size() <=> b.prerelease.size();
}

bool operator==(const Version& a, const Version& b) {
  return (a <=> b) == 0;
}

}  // namespace updater
