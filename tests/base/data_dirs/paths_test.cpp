/*
 * Checks where the data and cache folders resolve under different environments, and which modes
 * make_private_dir leaves on folders. The first test only compares paths, so /h, /d and /c need
 * not exist; the second creates real folders under the root of its TempHome.
 */
#include "data_dirs/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// An empty value is a case of its own in the table below, so a missing one has to unset the
// variable.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

TEST(DataDirs, DataAndCacheFoldersFollowTheXdgRules) {
  test::TempHome home;
  struct Case {
    std::optional<std::string> home, data_home, cache_home;
    fs::path data, cache;
  };
  const Case cases[] = {
      {"/h", "/d", "/c", "/d/com.marrowlight.computer", "/c/com.marrowlight.computer"},
      {"/h", std::nullopt, std::nullopt, "/h/.local/share/com.marrowlight.computer",
       "/h/.cache/com.marrowlight.computer"},
      // Empty and relative values are ignored.
      {"/h", "", "rel/c", "/h/.local/share/com.marrowlight.computer",
       "/h/.cache/com.marrowlight.computer"},
      {std::nullopt, std::nullopt, std::nullopt, "./com.marrowlight.computer",
       "./com.marrowlight.computer"},
  };
  for (const auto& c : cases) {
    set_or_unset("HOME", c.home);
    set_or_unset("XDG_DATA_HOME", c.data_home);
    set_or_unset("XDG_CACHE_HOME", c.cache_home);
    EXPECT_EQ(data_dirs::app_data_dir(), c.data) << c.home.value_or("-");
    EXPECT_EQ(data_dirs::app_cache_dir(), c.cache) << c.cache_home.value_or("-");
  }
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray
// special bit fails a comparison too. If stat fails, the failure is recorded and the zeroed info
// gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(DataDirs, PrivateFoldersAreOwnerOnlyAtEveryNewLevel) {
  test::TempHome home;
  const fs::path shared = home.root() / "shared";
  // The mode is set by chmod afterwards because the umask limits the mode a folder is created
  // with, but not chmod.
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0755);
  const fs::path wide = shared / "wide";
  fs::create_directory(wide);
  ::chmod(wide.c_str(), 0775);

  // A missing chain: every new level 0700; a parent that existed keeps its mode.
  EXPECT_FALSE(data_dirs::make_private_dir(shared / "a" / "b"));
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_EQ(mode_of(shared / "a"), 0700u);
  EXPECT_EQ(mode_of(shared / "a" / "b"), 0700u);
  // The folder itself, existing wider, is narrowed.
  EXPECT_FALSE(data_dirs::make_private_dir(wide));
  EXPECT_EQ(mode_of(wide), 0700u);
  // A file in the way is an error, not a folder.
  const fs::path file = shared / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  EXPECT_EQ(data_dirs::make_private_dir(file), std::make_error_code(std::errc::not_a_directory));
  // The result is an error code, so true means failure here and false meant success above. Which
  // error it is stays open.
  EXPECT_TRUE(data_dirs::make_private_dir(file / "below"));
}

}  // namespace
