/*
 * Exercises the private-file helpers on real files under a temporary home and judges them by
 * content, mode bits and folder listings. One fixture clears the umask, so that a narrow mode can
 * come only from the helpers; the other uses 022, so that wide files and folders exist to be
 * narrowed or left alone. The umask belongs to the whole process, which is why both fixtures put
 * the old one back in TearDown.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// lstat reports on a link itself rather than its target, and the mask drops the file-type bits. If
// the call fails, info stays zeroed and the result is 0, which matches none of the modes expected
// here.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before comparing. Dot files are
  // listed too, which is how a leftover temp file would show.
  std::sort(names.begin(), names.end());
  return names;
}

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(0); }  // the widest: nothing taken away
  void TearDown() override { ::umask(old_umask_); }

  test::TempHome home_;
  mode_t old_umask_ = 0;
};

TEST_F(PrivateFiles, ReplacesTheFileWholeReadableOnlyByTheUser) {
  // Neither a nor b exists yet, so write_private_file has to create the parent folders.
  const fs::path file = home_.root() / "a" / "b" / "session";
  ASSERT_TRUE(core::write_private_file(file, "first token"));
  ASSERT_TRUE(core::write_private_file(file, "second"));
  EXPECT_EQ(core::read_file(file), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  // A single name after two writes shows that no temp file stayed behind.
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"session"});
}

TEST_F(PrivateFiles, ReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path elsewhere = home_.root() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  const fs::path file = home_.root() / "session";
  fs::create_symlink(elsewhere, file);
  // Opening the path for writing would follow the link and change elsewhere. Putting a new file in
  // its place swaps the link out and leaves the target's "keep" alone.
  ASSERT_TRUE(core::write_private_file(file, "token"));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(core::read_file(file), "token");
  EXPECT_EQ(core::read_file(elsewhere), "keep");
}

TEST_F(PrivateFiles, TempFilesNeverShareANameAndFailuresLeaveNothing) {
  const fs::path folder = home_.root() / "outbox";
  fs::create_directories(folder);
  auto first = core::write_private_temp(folder, ".t.tmp-", "one");
  auto second = core::write_private_temp(folder, ".t.tmp-", "two");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), folder);
  EXPECT_TRUE(first->filename().string().starts_with(".t.tmp-"));
  EXPECT_EQ(core::read_file(*second), "two");
  EXPECT_EQ(mode_of(*first), 0600u);

  // Unlike write_private_file, the temp writer does not create its folder.
  auto missing = core::write_private_temp(home_.root() / "no-such-folder", ".t.tmp-", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  // A folder stands where the file should go: the rename fails and the temp file is removed.
  fs::create_directories(folder / "target" / "inside");
  auto blocked = core::write_private_file(folder / "target", "x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{first->filename().string(),
                                                        second->filename().string(), "target"}));
}

// The usual desktop umask, under which plain writes give 0644 files and 0755 folders.
class PrivateUnderUsualUmask : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  test::TempHome home_;
  mode_t old_umask_ = 0;
};

TEST_F(PrivateUnderUsualUmask, OverwritingNarrowsAnOldWideFileAndMakesNewOnesPrivate) {
  const fs::path old_file = home_.root() / "active-account";
  std::ofstream(old_file) << "someone-else";
  // Confirms the starting point: 0666 without the 022 bits is 0644, so the narrowing checked below
  // is a real change.
  ASSERT_EQ(mode_of(old_file), 0644u);
  ASSERT_TRUE(core::overwrite_private_file(old_file, "acct_1"));
  EXPECT_EQ(core::read_file(old_file), "acct_1");
  // The mode given when opening a file counts only if the file is created, so a plain overwrite
  // would have left 0644 here.
  EXPECT_EQ(mode_of(old_file), 0600u);

  const fs::path new_file = home_.root() / "run-mode";
  ASSERT_TRUE(core::overwrite_private_file(new_file, "browser"));
  EXPECT_EQ(mode_of(new_file), 0600u);

  // No folder is made for the file.
  auto missing = core::overwrite_private_file(home_.root() / "absent" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  EXPECT_FALSE(fs::exists(home_.root() / "absent"));
}

TEST_F(PrivateUnderUsualUmask, NewFoldersArePrivateAndExistingOnesKeepTheirMode) {
  const fs::path shared = home_.root() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(mode_of(shared), 0755u);
  // Two levels are missing, and both must come out as 0700, not just the last one.
  ASSERT_TRUE(core::create_private_dirs(shared / "users" / "acct_1"));
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_EQ(mode_of(shared / "users"), 0700u);
  EXPECT_EQ(mode_of(shared / "users" / "acct_1"), 0700u);

  std::ofstream(shared / "file") << "x";
  auto blocked = core::create_private_dirs(shared / "file" / "below");
  ASSERT_FALSE(blocked);
  // A regular file in the middle of the path cannot hold a folder, so the system's reason is
  // passed on.
  EXPECT_EQ(blocked.error().message(), "Not a directory");
}

TEST_F(PrivateUnderUsualUmask, TreeFoldersLoseGroupAndOtherAccessButFilesAndLinkTargetsKeepTheirs) {
  const fs::path root = home_.root() / "app";
  fs::create_directories(root / "users" / "acct_1");
  std::ofstream(root / "conversations.db") << "db";
  std::ofstream(root / "users" / "acct_1" / "run-mode") << "computer";
  std::ofstream(root / "tool") << "#!/bin/sh";
  // Set explicitly because a stream creates files without execute bits; permissions() is not
  // subject to the umask.
  fs::permissions(root / "tool", fs::perms(0755));
  const fs::path outside = home_.root() / "outside";
  std::ofstream(outside) << "not ours";
  // Following this link while walking the tree could change a file outside root, and outside is
  // expected to stay at 0644.
  fs::create_symlink(outside, root / "link");

  core::make_tree_private(root);

  const std::pair<fs::path, mode_t> expected[] = {
      {root, 0700},
      {root / "users", 0700},
      {root / "users" / "acct_1", 0700},
      // Behind the closed folders; a file the user opened on purpose stays as the user left it.
      {root / "conversations.db", 0644},
      {root / "users" / "acct_1" / "run-mode", 0644},
      {root / "tool", 0755},
      {outside, 0644},
  };
  for (const auto& [path, mode] : expected) {
    EXPECT_EQ(mode_of(path), mode) << path;
  }
  core::make_tree_private(home_.root() / "missing");  // nothing there: nothing happens
}

}  // namespace
