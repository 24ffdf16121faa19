// The checkout the tests were built from, for tests that read its files (scripts, configuration,
// the sources themselves).
#pragma once

#include <string>

namespace test {

// Without a trailing slash, e.g. "/home/me/marrowlight".
const std::string& source_dir();

}  // namespace test
