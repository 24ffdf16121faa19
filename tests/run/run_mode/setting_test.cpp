/*
 * Checks the run mode from its one-word file up to the commands that read and change it. The file
 * belongs to an account folder, and a setting object keeps the current value in memory and reloads
 * it when moved to another folder. Changing the mode goes in a fixed order: write the file, update
 * the setting, announce the event. A failed write therefore leaves the other two untouched, and
 * whatever can't be read as "browser" counts as Computer.
 */
#include "run_mode/setting.h"

#include <gtest/gtest.h>

#include "run/run_report/scratch_dir.h"
#include "run_mode/commands.h"
#include "support/checked_commands.h"
#include "support/recording_event_sink.h"

using api::AgentMode;

namespace {

TEST(RunModeFile, OnlyTrimmedBrowserMeansBrowser) {
  test::ScratchDir dir;
  auto file = dir.path() / "run-mode";
  EXPECT_EQ(run_mode::read_mode_file(file), AgentMode::Computer);  // missing
  struct Case {
    const char* text;
    AgentMode mode;
  };
  // Trimming covers Unicode spaces too, here a no-break space and an ideographic one. What remains
  // must be exactly "browser" in lower case.
  const Case cases[] = {
      {"browser", AgentMode::Browser},
      {"browser\n", AgentMode::Browser},
      {"\u00a0 browser\u3000", AgentMode::Browser},
      {"Browser", AgentMode::Computer},
      {"computer", AgentMode::Computer},
      {"", AgentMode::Computer},
      {"browser mode", AgentMode::Computer},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.text);
    EXPECT_EQ(run_mode::read_mode_file(file), c.mode) << c.text;
  }
  // A folder where the file should be cannot be read: Computer.
  EXPECT_EQ(run_mode::read_mode_file(dir.path()), AgentMode::Computer);
}

TEST(RunModeFile, WriteCreatesFoldersAndLeavesExactlyTheModeText) {
  test::ScratchDir dir;
  // Neither "users" nor "new-account" exists yet, so the write has to create both.
  auto file = dir.path() / "users" / "new-account" / "run-mode";
  ASSERT_TRUE(run_mode::write_mode_file(file, AgentMode::Browser));
  EXPECT_EQ(test::read_file(file), "browser");
  ASSERT_TRUE(run_mode::write_mode_file(file, AgentMode::Computer));
  // The second write replaces the first text rather than adding to it, and no newline follows.
  EXPECT_EQ(test::read_file(file), "computer");
}

TEST(RunModeFile, WriteFailureGivesTheSystemErrorText) {
  test::ScratchDir dir;
  test::write_file(dir.path() / "plain-file", "x");
  // The parent of the target is a regular file, so its folder can't be created and the system's
  // own message comes back.
  auto result =
      run_mode::write_mode_file(dir.path() / "plain-file" / "run-mode", AgentMode::Browser);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory");
}

TEST(RunModeSetting, RescopeReadsTheNewAccountsFile) {
  test::ScratchDir dir;
  run_mode::RunModeSetting setting;
  // Before any rescope the setting has no account file to go by and starts as Computer.
  EXPECT_EQ(setting.current(), AgentMode::Computer);

  ASSERT_TRUE(run_mode::write_mode_file(dir.path() / "a" / "run-mode", AgentMode::Browser));
  // Takes the account folder, adds the file name itself and reads the mode at once.
  setting.rescope(dir.path() / "a");
  EXPECT_EQ(setting.path(), dir.path() / "a" / "run-mode");
  EXPECT_EQ(setting.current(), AgentMode::Browser);

  setting.rescope(dir.path() / "b");  // no file yet
  // Account a's Browser mode must not carry over to an account without a file.
  EXPECT_EQ(setting.current(), AgentMode::Computer);
}

TEST(SetRunMode, WritesTheFileThenAdoptsAndAnnouncesTheMode) {
  test::ScratchDir dir;
  test::RecordingEventSink events;
  run_mode::RunModeSetting setting;
  setting.rescope(dir.path() / "users" / "fresh");  // folder does not exist yet
  ASSERT_TRUE(run_mode::set_run_mode(AgentMode::Browser, setting, events));
  EXPECT_EQ(test::read_file(dir.path() / "users" / "fresh" / "run-mode"), "browser");
  EXPECT_EQ(setting.current(), AgentMode::Browser);
  // The payload is JSON text, which is why the quotes are part of it.
  EXPECT_EQ(events.events(),
            (std::vector<test::RecordedEvent>{{"agent:run-mode-changed", "\"browser\""}}));
}

TEST(SetRunMode, AWriteFailureChangesNothing) {
  test::ScratchDir dir;
  test::write_file(dir.path() / "blocker", "a file where the account folder should be");
  test::RecordingEventSink events;
  run_mode::RunModeSetting setting;
  // Reading below a regular file fails quietly and gives Computer, so the value checked at the end
  // is the one from before the call.
  setting.rescope(dir.path() / "blocker");
  auto result = run_mode::set_run_mode(AgentMode::Browser, setting, events);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory");
  EXPECT_EQ(setting.current(), AgentMode::Computer);
  EXPECT_TRUE(events.events().empty());
}

TEST(RunModeCommands, GetAndSetThroughTheRegistry) {
  test::ScratchDir dir;
  // Shared with the commands, so the test can look at the same sink after they have run.
  auto events = std::make_shared<test::RecordingEventSink>();
  auto setting = std::make_shared<run_mode::RunModeSetting>();
  setting->rescope(dir.path());
  auto registry = test::checked_commands(
      [&](bridge::CommandRegistry& work) { run_mode::register_commands(work, setting, events); });

  EXPECT_EQ(registry->invoke_blocking("get_run_mode", core::Json::object()),
            core::OrderedJson("computer"));
  // The argument is refused while it is decoded, before the mode is set, so there is no file and
  // no event. The mode name has to match in case.
  auto refused = registry->invoke_blocking("set_run_mode", core::Json{{"mode", "Browser"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `mode` for command `set_run_mode`: unknown variant `Browser`, expected "
            "one of `computer`, `browser`");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "run-mode"));
  EXPECT_TRUE(events->events().empty());

  // Success has no result to give and answers JSON null.
  EXPECT_EQ(registry->invoke_blocking("set_run_mode", core::Json{{"mode", "browser"}}),
            core::OrderedJson(nullptr));
  EXPECT_EQ(registry->invoke_blocking("get_run_mode", core::Json::object()),
            core::OrderedJson("browser"));
  // Exactly one event in the whole test: the refused call added none.
  EXPECT_EQ(events->payloads("agent:run-mode-changed"), std::vector<std::string>{"\"browser\""});
}

}  // namespace
