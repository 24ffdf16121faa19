#include "run_report/interrupted_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "run/run_report/scratch_dir.h"

namespace {

using run_report::InterruptedRun;

class InterruptedRunMarker : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  std::filesystem::path marker = run_report::running_marker_path(dir.path());
};

TEST_F(InterruptedRunMarker, WrittenCompactAndTakenOnce) {
  EXPECT_EQ(marker.filename(), "running_run.json");
  run_report::mark_running(marker, InterruptedRun{"c-42", "Fax “Smith”"});
  EXPECT_EQ(test::read_file(marker), R"({"conversationId":"c-42","title":"Fax “Smith”"})");

  EXPECT_EQ(run_report::take_interrupted(marker), (InterruptedRun{"c-42", "Fax “Smith”"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(run_report::take_interrupted(marker), std::nullopt);
}

TEST_F(InterruptedRunMarker, ReadsOnlyValidRecordsAndAlwaysDeletes) {
  struct Case {
    const char* text;
    std::optional<InterruptedRun> expected;
  };
  const Case cases[] = {
      {R"({"conversationId":"a","title":"t","extra":[1]})", InterruptedRun{"a", "t"}},
      {R"({"title":"t","conversationId":"a"})", InterruptedRun{"a", "t"}},
      {R"({"conversationId":"a"})", std::nullopt},
      {R"({"conversationId":"a","title":7})", std::nullopt},
      {R"({"conversationId":"a","title":"t","title":"u"})", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_file(marker, c.text);
    EXPECT_EQ(run_report::take_interrupted(marker), c.expected) << c.text;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.text;
  }
}

TEST_F(InterruptedRunMarker, WritingIntoAMissingFolderIsIgnored) {
  auto missing = run_report::running_marker_path(dir.path() / "no-such-account");
  run_report::mark_running(missing, InterruptedRun{"a", "t"});
  EXPECT_FALSE(std::filesystem::exists(missing));
  run_report::clear_running(missing);  // nothing to remove, no failure
}

TEST_F(InterruptedRunMarker, AFolderInPlaceOfTheMarkerReadsAsNothing) {
  std::filesystem::create_directory(marker);
  EXPECT_EQ(run_report::take_interrupted(marker), std::nullopt);
}

TEST_F(InterruptedRunMarker, ClearRemovesTheMarker) {
  run_report::mark_running(marker, InterruptedRun{"a", "t"});
  run_report::clear_running(marker);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
