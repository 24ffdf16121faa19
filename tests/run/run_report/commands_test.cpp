/*
 * Checks the command that hands over the marker of an interrupted run: it answers once and deletes
 * the marker, but leaves it alone while a run is active.
 */
#include "run_report/commands.h"

#include <gtest/gtest.h>

#include "data_dirs/account.h"
#include "run/run_report/scratch_dir.h"
#include "run_report/interrupted_run.h"
#include "support/temp_home.h"

namespace {

TEST(TakeInterruptedRunCommand, AnswersTheMarkerOnceAndNothingDuringARun) {
  test::TempHome home;
  data_dirs::testing::forget_current_account();
  std::filesystem::create_directories(data_dirs::scoped_dir());
  // Shared with the registered command, so the test can start and stop a "run" after registration.
  auto running = std::make_shared<std::atomic<bool>>(false);
  bridge::CommandRegistry registry;
  run_report::register_commands(registry, running);
  auto take = [&] {
    return registry.invoke_blocking("take_interrupted_run", core::Json::object());
  };

  EXPECT_EQ(take(), core::OrderedJson(nullptr));  // no marker

  auto marker = run_report::running_marker_path();
  EXPECT_EQ(marker, data_dirs::scoped_dir() / "running_run.json");
  run_report::mark_running(marker, {"c-1", "Referral"});
  // With the flag set, the marker belongs to the run in progress. Taking it now would report a
  // live run as interrupted.
  running->store(true);
  EXPECT_EQ(take(), core::OrderedJson(nullptr));
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the active run's marker stays";

  running->store(false);
  auto answer = take();
  ASSERT_TRUE(answer);
  EXPECT_EQ(core::to_json_text(*answer), R"({"conversationId":"c-1","title":"Referral"})");
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The first answer used up the marker, so asking again gives null.
  EXPECT_EQ(take(), core::OrderedJson(nullptr));
  data_dirs::testing::forget_current_account();
}

}  // namespace
