// Picking an element's reference out of a rendered snapshot, as the model does before it acts.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace test {

// The reference ("e12") of the first line of `text` that reads "[eN] " then `pattern` (a regular
// expression); a failure of the test that names the pattern when there is none.
inline std::string ref_of(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (std::regex_search(text, match, std::regex("\\[(e\\d+)\\] " + pattern))) return match[1];
  ADD_FAILURE() << "no line " << pattern << " in\n" << text;
  return {};
}

}  // namespace test
