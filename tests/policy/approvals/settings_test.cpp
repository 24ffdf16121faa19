/*
 * Checks the two small settings files behind approvals, one holding a permission mode and one the
 * shared-workstation switch. Tests write raw text and read it through the library, or save through
 * the library and inspect the bytes. Unreadable or malformed content falls back to smart for the
 * mode and to off for the switch. The switch's path follows the process-wide current account, so
 * its fixture selects an account before each test and clears it afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "approvals/permission_mode.h"
#include "approvals/shared_workstation.h"
#include "data_dirs/account.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using approvals::PermissionMode;

void write(const fs::path& path, std::string_view text) {
  // The account folder may not exist yet, and opening the stream would not create it.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PermissionModeFile, ReadsTrimmedExactNamesElseSmart) {
  test::TempHome home;
  const fs::path file = home.root() / "account" / "permission-mode";
  // Surrounding white space is dropped, but case and inner text must match: "Auto" and "auto mode"
  // both give smart.
  const std::pair<std::string_view, PermissionMode> cases[] = {
      {"auto\n", PermissionMode::auto_},
      {"  ask_every_action\t", PermissionMode::ask_every_action},
      {"smart", PermissionMode::smart},
      {"Auto", PermissionMode::smart},
      {"auto mode", PermissionMode::smart},
      {"", PermissionMode::smart},
  };
  for (const auto& [text, mode] : cases) {
    write(file, text);
    EXPECT_EQ(approvals::read_mode_file(file), mode) << text;
  }
  EXPECT_EQ(approvals::read_mode_file(home.root() / "missing"), PermissionMode::smart);
  // A folder where the file should be cannot be read.
  EXPECT_EQ(approvals::read_mode_file(home.root()), PermissionMode::smart);
}

TEST(PermissionModeFile, RoundTripsTheBareNameAndCreatesTheFolder) {
  test::TempHome home;
  const fs::path file = home.root() / "users" / "ann" / "permission-mode";
  for (auto mode :
       {PermissionMode::ask_every_action, PermissionMode::auto_, PermissionMode::smart}) {
    ASSERT_TRUE(approvals::write_mode_file(file, mode));
    // The file holds just the name, with no newline, although reading tolerates one.
    EXPECT_EQ(read(file), approvals::mode_name(mode));
    EXPECT_EQ(approvals::read_mode_file(file), mode);
  }
  write(home.root() / "plain-file", "x");
  auto failed = approvals::write_mode_file(home.root() / "plain-file" / "permission-mode",
                                           PermissionMode::auto_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory");
}

class SharedWorkstation : public testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account("ann@example.org");
  }
  void TearDown() override {
    data_dirs::set_current_account(std::nullopt);
    data_dirs::testing::forget_current_account();
  }
  // Worked out on each call, because the folder changes with the current account.
  fs::path file() const { return data_dirs::scoped_dir() / "shared-workstation.json"; }
  test::TempHome home_;
};

TEST_F(SharedWorkstation, RoundTripsInTheCurrentAccountsFolder) {
  EXPECT_FALSE(approvals::shared_workstation_enabled());
  // Asking for the switch must not create the account's folder; the first save does that.
  ASSERT_FALSE(fs::exists(data_dirs::scoped_dir()));
  ASSERT_TRUE(approvals::set_shared_workstation(true));
  EXPECT_EQ(read(file()), R"({"enabled":true})");
  EXPECT_TRUE(approvals::shared_workstation_enabled());
  ASSERT_TRUE(approvals::set_shared_workstation(false));
  EXPECT_EQ(read(file()), R"({"enabled":false})");
  EXPECT_FALSE(approvals::shared_workstation_enabled());

  // Another account has its own switch.
  ASSERT_TRUE(approvals::set_shared_workstation(true));
  data_dirs::set_current_account("bob@example.org");
  EXPECT_FALSE(approvals::shared_workstation_enabled());
}

TEST_F(SharedWorkstation, OnlyATrueEnabledMeansOn) {
  // The value must be the JSON boolean true inside an object. The number 1, the text "true", an
  // unclosed object and a repeated key all mean off, while an unrelated extra key is accepted.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"enabled":true})", true},
      {R"( { "enabled" : true , "other": 1 } )", true},
      {R"({"enabled":false})", false},
      {R"({"enabled":"true"})", false},
      {R"({"enabled":1})", false},
      {R"({})", false},
      {R"([true])", false},
      {R"({"enabled":true)", false},
      {R"({"enabled":true,"enabled":true})", false},
      {"", false},
  };
  for (const auto& [text, on] : cases) {
    write(file(), text);
    EXPECT_EQ(approvals::shared_workstation_enabled(), on) << text;
  }
}

}  // namespace
