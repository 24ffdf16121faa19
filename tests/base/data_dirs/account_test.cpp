/*
 * Checks how data_dirs finds the data folder, loads and stores the active account, and maps an
 * account id to a folder under users. The account stays in memory after its first load, so a test
 * that wants the file read must write it before that load or call forget_current_account first.
 * The fixture does the same between tests, after pointing XDG_DATA_HOME and HOME into a fresh
 * temporary folder. Both the environment and the account belong to the whole process, so these
 * tests must not run at the same time in one process.
 */
#include "data_dirs/account.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "data_dirs/paths.h"

namespace {

namespace fs = std::filesystem;

// A private data home for each test; the current account is reloaded from it.
class AccountFolders : public ::testing::Test {
 protected:
  // The account is forgotten after the variables change, so the next load looks in the private
  // folder. The data and home folders are only named here, not created, which lets tests check
  // that nothing else creates them.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "accounts-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    saved_xdg_ = getenv_or_empty("XDG_DATA_HOME");
    saved_home_ = getenv_or_empty("HOME");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    data_dirs::testing::forget_current_account();
  }
  // The variables go back before the account is forgotten, so a later load does not look in the
  // folder removed here.
  void TearDown() override {
    restore("XDG_DATA_HOME", saved_xdg_);
    restore("HOME", saved_home_);
    data_dirs::testing::forget_current_account();
    fs::remove_all(root_);
  }

  // nullopt means not set, and a variable set to nothing gives an empty string, so restore() can
  // bring back either state. The value is copied because setenv may invalidate the pointer from
  // getenv.
  static std::optional<std::string> getenv_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  fs::path data_dir() const { return root_ / "data" / "com.marrowlight.computer"; }
  void write_active(const std::string& text) {
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / "active-account", std::ios::binary) << text;
  }
  // Reads the raw bytes, so an added newline would show in a comparison. A missing file reads as
  // an empty string.
  std::string read_active() {
    std::ifstream in(data_dir() / "active-account", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  std::optional<std::string> saved_xdg_, saved_home_;
};

TEST_F(AccountFolders, AppDataDirFollowsTheXdgRules) {
  EXPECT_EQ(data_dirs::app_data_dir(), data_dir());
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dirs::app_data_dir(),
            root_ / "home" / ".local" / "share" / "com.marrowlight.computer");
  setenv("XDG_DATA_HOME", "relative/dir", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(data_dirs::app_data_dir(),
            root_ / "home" / ".local" / "share" / "com.marrowlight.computer");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither variable set, the path is relative to the current folder.
  EXPECT_EQ(data_dirs::app_data_dir(), fs::path(".") / "com.marrowlight.computer");
  EXPECT_FALSE(fs::exists(root_ / "home"));
}

TEST_F(AccountFolders, FirstStartHasNoAccountAndCreatesNothing) {
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
  EXPECT_EQ(data_dirs::scoped_dir(), data_dir());
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(AccountFolders, ActiveAccountFileIsTrimmedOnLoad) {
  write_active("  acct_7\n");
  EXPECT_EQ(data_dirs::current_account(), "acct_7");

  data_dirs::testing::forget_current_account();
  // White space alone trims to nothing, which means no account and not an account with an empty
  // id.
  write_active(" \n\t ");
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);

  data_dirs::testing::forget_current_account();
  // These bytes are not valid UTF-8, and such a file also counts as no account.
  write_active("\xff\xfe");
  EXPECT_EQ(data_dirs::current_account(), std::nullopt);
}

TEST_F(AccountFolders, SettingAnAccountPersistsItExactly) {
  // The account is written to disk only if the data folder exists, so it has to be made first.
  fs::create_directories(data_dir());
  data_dirs::set_current_account("acct_1");
  EXPECT_EQ(read_active(), "acct_1");
  EXPECT_EQ(data_dirs::current_account(), "acct_1");
  EXPECT_EQ(data_dirs::scoped_dir(), data_dir() / "users" / "acct_1");
  EXPECT_FALSE(fs::exists(data_dir() / "users"));  // resolving never creates the folder

  // The file is only written after the first load: a change on disk is not read again.
  write_active("someone-else");
  EXPECT_EQ(data_dirs::current_account(), "acct_1");

  data_dirs::set_current_account(std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "active-account"));
  EXPECT_EQ(data_dirs::scoped_dir(), data_dir());
}

TEST_F(AccountFolders, SettingWithoutAFolderChangesOnlyMemory) {
  data_dirs::set_current_account("acct_2");
  EXPECT_EQ(data_dirs::current_account(), "acct_2");
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(AccountFolders, ScopedDirMapsTheIdAndNeverLeavesTheUsersFolder) {
  struct Case {
    std::string id;
    std::string folder;
  };
  // A replaced character gives one hyphen however many bytes it has, so é becomes a single one.
  // The ids "." and ".." would name the users folder itself or its parent, so they get a made-up
  // name; three dots are an ordinary folder name and stay.
  const Case cases[] = {
      {"a/b c", "a-b-c"},
      {"é", "-"},
      {"dr.who@clinic.org", "dr.who@clinic.org"},
      {"M\xc3\xbcller 12/3", "M-ller-12-3"},
      {"..\\..", "..-.."},
      {"..", "account-2"},
      {".", "account-1"},
      {"...", "..."},
  };
  for (const auto& c : cases) {
    data_dirs::set_current_account(c.id);
    EXPECT_EQ(data_dirs::scoped_dir(), data_dir() / "users" / c.folder) << c.id;
  }
}

TEST(AccountFolderName, FallsBackForEmptyAndDotOnlyNames) {
  // The number is the length of the id: 0 for the empty one, 2 for "..". Unlike scoped_dir above,
  // this function also replaces "...", giving account-3.
  EXPECT_EQ(data_dirs::account_folder_name(""), "account-0");
  EXPECT_EQ(data_dirs::account_folder_name("."), "account-1");
  EXPECT_EQ(data_dirs::account_folder_name(".."), "account-2");
  EXPECT_EQ(data_dirs::account_folder_name("..."), "account-3");
  EXPECT_EQ(data_dirs::account_folder_name("x.."), "x..");
  EXPECT_EQ(data_dirs::account_folder_name("a/b"), "a-b");
  EXPECT_EQ(data_dirs::account_folder_name("🩺"), "-");
}

}  // namespace
