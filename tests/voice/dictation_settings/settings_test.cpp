/*
 * Checks how one account's dictation switches are read from, written to and reloaded from a JSON
 * file. Each test gets its own temporary tree with folders for accounts "a" and "b", plus a log
 * sink that collects lines for later checks. Loading and rescoping go through the file, while a
 * set changes the values in memory first and then tries to save them, so the tests compare both
 * sides.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/file.h"
#include "core/log.h"
#include "dictation_settings/settings.h"

namespace dictation_settings {
namespace {

namespace fs = std::filesystem;

class DictationSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("dictation-settings-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover tree under a reused process id would make the "no file" expectations fail.
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    core::set_log_sink([this](core::LogStream, const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to be replaced before the fixture is destroyed.
    core::set_log_sink({});
    fs::remove_all(root_);
  }
  fs::path file(const char* account) { return root_ / account / kSettingsFileName; }

  fs::path root_;
  std::vector<std::string> log_;
};

TEST_F(DictationSettingsTest, ReadRule) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    DictationPrefs expected;
  };
  // One bad switch discards the good ones too: with "enabled" as a string, "injectAtFocus": false
  // is dropped and both come back true. An absent switch only takes its own default.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {true, true}},
      {"an empty object", "{}", {true, true}},
      {"only enabled false", R"({"enabled": false})", {false, true}},
      {"both, white space around",
       " \n{\"enabled\": false, \"injectAtFocus\": false}\n ",
       {false, false}},
      {"an extra member is ignored", R"({"version": 3, "injectAtFocus": false})", {true, false}},
      {"a string for a switch: all defaults",
       R"({"enabled": "no", "injectAtFocus": false})",
       {true, true}},
      {"null for a switch", R"({"enabled": null, "injectAtFocus": false})", {true, true}},
      {"a member twice", R"({"injectAtFocus": false, "injectAtFocus": false})", {true, true}},
      {"text after the object", R"({"injectAtFocus": false} x)", {true, true}},
      {"not an object", "[false, false]", {true, true}},
      {"not UTF-8", "{\"enabled\": false, \"x\": \"\xff\"}", {true, true}},
  };
  for (const auto& c : cases) {
    // Removing the previous case's file lets a case without text really find none.
    fs::remove(file("a"));
    if (c.text) {
      ASSERT_TRUE(core::write_private_file(file("a"), *c.text));
    }
    EXPECT_EQ(read_prefs_file(file("a")), c.expected) << c.name;
  }
}

TEST_F(DictationSettingsTest, WritesTheFourLineFormAndCreatesNoFileUntilASet) {
  auto settings = DictationSettings::load(file("a"));
  EXPECT_EQ(settings->prefs(), (DictationPrefs{true, true}));
  EXPECT_FALSE(fs::exists(file("a")));
  EXPECT_EQ(settings->set(true, false), (DictationPrefs{true, false}));
  EXPECT_EQ(core::read_file(file("a")), "{\n  \"enabled\": true,\n  \"injectAtFocus\": false\n}");
  EXPECT_EQ(fs::status(file("a")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DictationSettingsTest, RescopingAdoptsTheOtherAccountsValuesOrTheDefaults) {
  ASSERT_TRUE(core::write_private_file(file("a"), R"({"enabled": false})"));
  auto settings = DictationSettings::load(file("a"));
  EXPECT_EQ(settings->prefs(), (DictationPrefs{false, true}));
  settings->rescope(file("b"));  // no file: the hotkey works again
  EXPECT_EQ(settings->prefs(), (DictationPrefs{true, true}));
  settings->set(true, false);
  settings->rescope(file("a"));
  EXPECT_EQ(settings->prefs(), (DictationPrefs{false, true}));
  EXPECT_EQ(read_prefs_file(file("b")), (DictationPrefs{true, false}));
}

TEST_F(DictationSettingsTest, AFailedWriteIsLoggedAndTheValuesStayInMemory) {
  auto settings = DictationSettings::load(root_ / "gone" / kSettingsFileName);
  EXPECT_EQ(settings->set(false, false), (DictationPrefs{false, false}));
  EXPECT_EQ(settings->prefs(), (DictationPrefs{false, false}));
  // Exactly one line also proves that load logs nothing for an absent file.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_THAT(log_[0], ::testing::StartsWith("[dictation] Could not save settings: "));
  EXPECT_FALSE(fs::exists(root_ / "gone")) << "the account folder is not created";
  // Rescoping to the same path still rereads it, which drops the unsaved false values.
  settings->rescope(root_ / "gone" / kSettingsFileName);  // back to this account: defaults again
  EXPECT_EQ(settings->prefs(), (DictationPrefs{true, true}));
}

}  // namespace
}  // namespace dictation_settings
