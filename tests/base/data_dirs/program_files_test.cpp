#include "data_dirs/program_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// The library is beside the program unless the program's folder is the bin/ of a prefix install,
// which only the desktop entry `cmake --install` puts beside it tells.
TEST(ProgramFiles, TheLibraryIsBesideTheProgramOrUnderAPrefixsLib) {
  test::TempHome home;
  const fs::path root = home.root();
  const fs::path entry = "share/applications/com.marrowlight.computer.desktop";
  struct Case {
    fs::path program_folder;
    fs::path entry;  // made under the root when not empty
    bool prefix;
    fs::path library;
  };
  const Case cases[] = {
      // A build tree.
      {root / "build/dev", "", false, root / "build/dev/libmarrowlight-computer.so"},
      // An install folder of its own.
      {root / "opt/marrowlight-computer", "", false,
       root / "opt/marrowlight-computer/libmarrowlight-computer.so"},
      // A prefix install.
      {root / "local/bin", "local" / entry, true,
       root / "local/lib/marrowlight-computer/libmarrowlight-computer.so"},
      // A bin/ without the entry beside it, and a folder not named bin with it, are no prefix.
      {root / "usr/bin", "", false, root / "usr/bin/libmarrowlight-computer.so"},
      {root / "other/tools", "other" / entry, false,
       root / "other/tools/libmarrowlight-computer.so"},
  };
  for (const auto& c : cases) {
    if (!c.entry.empty()) {
      fs::create_directories((root / c.entry).parent_path());
      std::ofstream(root / c.entry) << "[Desktop Entry]\n";
    }
    EXPECT_EQ(data_dirs::program_library(c.program_folder), c.library) << c.program_folder;
    EXPECT_EQ(data_dirs::is_prefix_bin(c.program_folder), c.prefix) << c.program_folder;
  }
}

}  // namespace
