// Where the build put the tests' helper programs, and the checkout's scripts, found at run time.
// Compiled in as definitions, these paths made every object that used them differ between
// checkouts, so a fresh clone found none of those objects in the compiler cache.
#pragma once

#include <string>

#include "support/source_dir.h"

namespace test {

// The folder of the running test or benchmark (the build's top folder, where CMake puts them).
std::string build_dir();

// Set before main runs, so that a child between fork and exec reads them without allocating.
inline const std::string kAxFixture = build_dir() + "/ax_fixture";
inline const std::string kFixtureDataDir = build_dir() + "/fixtures";
inline const std::string kDragSource = build_dir() + "/drag_source";
inline const std::string kSniWatcher = build_dir() + "/sni_watcher";
inline const std::string kWithDesktop = source_dir() + "/scripts/with-desktop";
inline const std::string kBenchDir = source_dir() + "/bench";

}  // namespace test
