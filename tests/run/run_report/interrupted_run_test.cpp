/*
 * Exercises the marker file that records a running run: mark_running writes it, take_interrupted
 * reads it back and removes it, and clear_running removes it. The fixture gives each test a marker
 * path in a scratch folder, where the tests then put good, damaged or odd entries. Where a refusal
 * should be logged, a LogLines object made before the take collects the lines, so the empty answer
 * and the logged reason are both compared.
 */
#include "run_report/interrupted_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

#include "run/run_report/scratch_dir.h"

namespace {

using run_report::InterruptedRun;

class InterruptedRunMarker : public ::testing::Test {
 protected:
  test::ScratchDir dir;
  // Built from dir.path(), so it has to stay declared after dir: members are initialised in
  // declaration order.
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

// Lines said while the object lives.
class LogLines {
 public:
  LogLines() {
    // The sink holds a bare this, so it must not outlive the object: the destructor swaps in an
    // empty sink before mutex_ and lines_ are destroyed. A sink set earlier is not put back, so
    // two of these objects should not overlap.
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { core::set_log_sink({}); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::vector<std::string> removed_line(const std::string& why) {
  return {"[run_report] running_run.json cannot be used (" + why +
          "); no interrupted run is offered, and the file is removed"};
}

// A damaged marker is removed as a used one is, and the log says why (never what it held).
TEST_F(InterruptedRunMarker, ReadsOnlyValidRecordsAndAlwaysDeletes) {
  struct Case {
    std::string text;
    std::optional<InterruptedRun> expected;
    std::string why;  // empty: no line
  };
  // Unknown members and either member order are accepted; a missing or non-string title, a
  // repeated key and bytes after the object are not. The last text needs the explicit length 5,
  // since a plain literal would end at its leading NUL and add nothing.
  const Case cases[] = {
      {R"({"conversationId":"a","title":"t","extra":[1]})", InterruptedRun{"a", "t"}, ""},
      {R"({"title":"t","conversationId":"a"})", InterruptedRun{"a", "t"}, ""},
      {R"({"conversationId":"a"})", std::nullopt, "not a conversation id and title"},
      {R"({"conversationId":"a","title":7})", std::nullopt, "not a conversation id and title"},
      {R"({"conversationId":"a","title":"t","title":"u"})", std::nullopt, "not valid JSON"},
      {"{not json", std::nullopt, "not valid JSON"},
      {"", std::nullopt, "not valid JSON"},
      {std::string(R"({"conversationId":"a","title":"t"})") + std::string("\0junk", 5),
       std::nullopt, "not valid JSON"},
  };
  for (const auto& c : cases) {
    test::write_file(marker, c.text);
    // A new collector per case starts with no lines, so the comparison below covers this take
    // alone.
    LogLines log;
    EXPECT_EQ(run_report::take_interrupted(marker), c.expected) << c.text;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.text;
    EXPECT_EQ(log.lines(), c.why.empty() ? std::vector<std::string>{} : removed_line(c.why))
        << c.text;
  }
}

// Read on the main thread when the page asks: a named pipe there is not waited on, and a huge file
// is read only to the bound. Writing the marker does not wait on a pipe either.
TEST_F(InterruptedRunMarker, APipeOrAHugeFileIsRefusedAtOnceAndRemoved) {
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  run_report::mark_running(marker, InterruptedRun{"a", "t"});
  // Nobody has the pipe open for reading, so a blocking open for writing would hang in the call
  // above. It returns and leaves the pipe in place, which is what the take below then meets.
  EXPECT_TRUE(std::filesystem::is_fifo(marker));
  {
    LogLines log;
    EXPECT_EQ(run_report::take_interrupted(marker), std::nullopt);
    EXPECT_EQ(log.lines(), removed_line("a named pipe"));
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker)));

  // 200 MB that take no disk: a sparse file.
  test::write_file(marker, R"({"conversationId":"a","title":"t"})");
  // The record stays at the front, followed by zero bytes up to 209,715,200. The logged reason
  // must be the size and not bad JSON, so the bound has to be applied before parsing.
  std::filesystem::resize_file(marker, 200u * 1024 * 1024);
  LogLines log;
  EXPECT_EQ(run_report::take_interrupted(marker), std::nullopt);
  EXPECT_EQ(log.lines(), removed_line("larger than 65536 bytes"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(InterruptedRunMarker, WritingIntoAMissingFolderIsIgnored) {
  auto missing = run_report::running_marker_path(dir.path() / "no-such-account");
  // A throw from either call would fail the test, so a marker that cannot be written has to be
  // dropped quietly.
  run_report::mark_running(missing, InterruptedRun{"a", "t"});
  EXPECT_FALSE(std::filesystem::exists(missing));
  run_report::clear_running(missing);  // nothing to remove, no failure
}

TEST_F(InterruptedRunMarker, AFolderInPlaceOfTheMarkerReadsAsNothing) {
  std::filesystem::create_directory(marker);
  LogLines log;
  EXPECT_EQ(run_report::take_interrupted(marker), std::nullopt);
  EXPECT_EQ(log.lines(), removed_line("a folder"));
}

TEST_F(InterruptedRunMarker, ClearRemovesTheMarker) {
  run_report::mark_running(marker, InterruptedRun{"a", "t"});
  run_report::clear_running(marker);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
