// Claiming task files and writing result files in a temporary home folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "core/json.h"
#include "core/log.h"
#include "inbox/claim.h"
#include "inbox/result.h"
#include "inbox_fixture.h"

namespace inbox_test {
namespace {

using inbox::claim_next;
using inbox::InboxTask;
using inbox::TaskResult;
using inbox::write_result;
using std::chrono::seconds;

// The one summary given for each refused file, whatever was wrong with it; the exact cause goes to
// the log.
const std::string kNoInstructions = "The file had no instructions I could read.";

class Claiming : public InboxFixture {
 protected:
  // Task ids end in the fake clock's time, so an expected id has to be built before the clock is
  // moved on from the claim.
  std::string ms() const { return std::to_string(now_ms()); }

  // On unreadable JSON the failure is recorded and an empty value returned, so the caller's checks
  // can go on without touching a missing result.
  core::Json result_json(const std::string& file) {
    auto parsed = core::parse_json(read_file(paths_.outbox / file));
    EXPECT_TRUE(parsed) << file;
    return parsed ? *parsed : core::Json();
  }

  void expect_invalid_result(const std::string& task_id) {
    auto json = result_json(task_id + ".json");
    EXPECT_EQ(json["outcome"], "invalid");
    EXPECT_TRUE(json["reason"].is_null());
    EXPECT_EQ(json["summary"], kNoInstructions);
    EXPECT_TRUE(json["conversationId"].is_null());
  }
};

TEST_F(Claiming, AFileIsClaimedOnlyOnceTwoSecondsOld) {
  // One second old now; after the three-second advance below it is four seconds old and past the
  // limit.
  drop("notes.md", "Refill the order", seconds(1));
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt);
  // The processing folder lies inside the inbox, so it shows up in each listing of the inbox.
  EXPECT_EQ(names_in(paths_.inbox), (std::vector<std::string>{".processing", "notes.md"}));

  clock_.advance(seconds(3));
  auto task = claim_next(paths_, clock_);
  ASSERT_TRUE(task);
  // The id is the file's stem, a hyphen and the time of the claim in milliseconds.
  EXPECT_EQ(*task, (InboxTask{"notes-" + ms(), "Refill the order"}));
  EXPECT_EQ(names_in(paths_.inbox), std::vector<std::string>{".processing"});
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{"notes-" + ms() + ".md"});
  EXPECT_EQ(mode_of(paths_.processing / ("notes-" + ms() + ".md")), 0600u);
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt) << "a claimed file is never handed on again";

  // A file stamped in the future waits as well.
  drop("later.md", "x", seconds(-60));
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt);
}

TEST_F(Claiming, FilesAreTakenInByteOrderOfTheirNames) {
  // In bytes "C" (67) comes before "a" (97) and "b" (98). The files are dropped in another order,
  // so neither age order nor an order that ignores case would pass.
  drop("b.txt", "second");
  drop("a.txt", "third");
  drop("C.txt", "first");
  EXPECT_EQ(claim_next(paths_, clock_)->instructions, "first");
  EXPECT_EQ(claim_next(paths_, clock_)->instructions, "third");
  EXPECT_EQ(claim_next(paths_, clock_)->instructions, "second");
}

TEST_F(Claiming, OnlyVisibleRegularFilesWithATaskExtensionAreTouched) {
  drop(".draft.md", "hidden");
  drop("readme", "no extension");
  drop("photo.PNG", "image");
  drop("trailing.", "empty extension");
  // The folder and the pipe both carry a task extension, so only their file type rules them out.
  // Opening the pipe for reading in the ordinary way would block, since nothing writes to it.
  fs::create_directory(paths_.inbox / "x.md");
  ASSERT_EQ(::mkfifo((paths_.inbox / "pipe.md").c_str(), 0600), 0);
  drop("REPORT.TXT", "Summarise the report");

  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  auto task = claim_next(paths_, clock_);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->task_id, "REPORT-" + ms());
  // The extension is matched without regard to case and stored in lower case, while the stem keeps
  // its capitals.
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{"REPORT-" + ms() + ".txt"});
  // This second pass meets the pipe and the folder again and must not log them again.
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt);
  core::set_log_sink({});
  // What looks like a task but is none is said once (by what it is, not by its name, which may
  // be a patient's); what never looked like one is not.
  EXPECT_EQ(lines, (std::vector<std::string>{"[inbox] Skipped an inbox file: it is a named pipe",
                                             "[inbox] Skipped an inbox file: it is a folder"}));
  EXPECT_EQ(names_in(paths_.inbox),
            (std::vector<std::string>{".draft.md", ".processing", "photo.PNG", "pipe.md", "readme",
                                      "trailing.", "x.md"}));
}

TEST_F(Claiming, AJsonTaskGivesItsTrimmedInstructions) {
  // Space is trimmed at both ends, and the other keys do not matter.
  drop("visit.json", R"({"from":"emr","instructions":"  Pull the labs\n","n":2})");
  EXPECT_EQ(claim_next(paths_, clock_), (InboxTask{"visit-" + ms(), "Pull the labs"}));
}

TEST_F(Claiming, FilesWithoutUsableInstructionsAreAnsweredAndTheNextIsClaimed) {
  // Each bad file is moved out of the inbox and answered as invalid, in the same pass.
  drop("a1.json", R"({"task":"no instructions"})");
  drop("a2.json", R"({"instructions":"   "})");
  // The length is given because the text holds zero bytes, at which a plain literal would be cut
  // off. Byte 0x89 cannot begin a UTF-8 character.
  drop("a3.md", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // 0xe9 opens a three-byte UTF-8 character, but a space follows it, so the text is malformed.
  drop("a4.txt", "caf\xe9 au lait");
  // Ten bytes over the limit; the letters themselves would be fine, so size alone refuses it.
  drop("a5.md", std::string(inbox::kMaxTaskFileBytes + 10, 'a'));
  drop("b.md", "The real task");

  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  // This single call answers five files and returns the sixth; a refused file does not use up the
  // pass.
  auto task = claim_next(paths_, clock_);
  // The sink refers to the local `lines`, so it is removed before the assertion below can leave
  // the test.
  core::set_log_sink({});
  ASSERT_TRUE(task);
  EXPECT_EQ(*task, (InboxTask{"b-" + ms(), "The real task"}));
  // Every refused file has its line, saying what is wrong with it, never its name or content.
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"([inbox] A claimed task file has no instructions: its JSON holds no "instructions" text)",
          "[inbox] A claimed task file has no instructions: its instructions are blank",
          "[inbox] A claimed task file has no instructions: it is not UTF-8 text",
          "[inbox] A claimed task file has no instructions: it is not UTF-8 text",
          "[inbox] A claimed task file is larger than 1048576 bytes",
      }));
  for (const char* stem : {"a1", "a2", "a3", "a4", "a5"}) {
    expect_invalid_result(std::string(stem) + "-" + ms());
  }
  EXPECT_EQ(names_in(paths_.inbox), std::vector<std::string>{".processing"});
  // Refused files leave nothing in the processing folder; only the task handed on stays there
  // until its result is written.
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{"b-" + ms() + ".md"});
}

TEST_F(Claiming, ASymbolicLinkIsAnsweredWithoutReadingOrChangingItsTarget) {
  fs::path secret = home_ / "secret.txt";
  std::ofstream(secret) << "private notes";
  fs::permissions(secret, fs::perms(0644));
  // The target is readable and old enough, so neither its mode nor its age would explain a
  // refusal.
  set_age(secret, seconds(10));
  fs::create_symlink(secret, paths_.inbox / "link.md");

  // Nothing else is waiting, so the pass hands on no task, yet the link still gets its answer.
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt);
  expect_invalid_result("link-" + ms());
  EXPECT_EQ(read_file(secret), "private notes");
  // A claim makes its file owner-only; had it worked through the link, this would now be 0600.
  EXPECT_EQ(mode_of(secret), 0644u);
  EXPECT_EQ(names_in(paths_.inbox), std::vector<std::string>{".processing"});
  EXPECT_TRUE(names_in(paths_.processing).empty());
}

// A hard link in the inbox is another name of a file elsewhere: claiming it would hand that file
// in and make it owner-only. It is answered as a symbolic link is, the file untouched.
TEST_F(Claiming, AHardLinkIsAnsweredWithoutReadingOrChangingTheOtherFile) {
  fs::path chart = home_ / "chart.txt";
  std::ofstream(chart) << "private notes";
  fs::permissions(chart, fs::perms(0644));
  set_age(chart, seconds(10));
  fs::create_hard_link(chart, paths_.inbox / "linked.md");
  // "linked.md" sorts before "next.md", so the link is dealt with first and the same pass must
  // carry on to this file.
  drop("next.md", "The real task");

  std::vector<std::string> lines;
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  auto task = claim_next(paths_, clock_);
  core::set_log_sink({});
  EXPECT_EQ(task, (InboxTask{"next-" + ms(), "The real task"}));
  expect_invalid_result("linked-" + ms());
  EXPECT_EQ(lines,
            std::vector<std::string>{"[inbox] A task file has another hard link; it was not read"});
  EXPECT_EQ(read_file(chart), "private notes");
  EXPECT_EQ(mode_of(chart), 0644u);
  // The count was 2 while the inbox held its name; 1 shows that no second name is left in the
  // inbox or the processing folder.
  EXPECT_EQ(fs::hard_link_count(chart), 1u);
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{"next-" + ms() + ".md"});
}

TEST_F(Claiming, AFileWithANameThatIsNotUtf8StaysInTheInbox) {
  // Byte 0xff never occurs in UTF-8. A bad name leaves the file where it is, whereas bad content
  // gets it moved out and answered.
  drop("bad\xff.md", "x");
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt);
  EXPECT_EQ(names_in(paths_.inbox), (std::vector<std::string>{".processing", "bad\xff.md"}));
}

TEST_F(Claiming, AFileThatCannotBeLinkedStaysForTheNextPass) {
  drop("notes.md", "Refill");
  // Something already holds the processing name this claim would take.
  fs::create_directory(paths_.processing / ("notes-" + ms() + ".md"));
  // The claim neither replaces what holds the name nor picks another name at once; it gives up for
  // this pass.
  EXPECT_EQ(claim_next(paths_, clock_), std::nullopt);
  EXPECT_EQ(names_in(paths_.inbox), (std::vector<std::string>{".processing", "notes.md"}));

  // The later time gives a new id, and with it a free processing name, although the folder still
  // holds the old one.
  clock_.advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(claim_next(paths_, clock_), (InboxTask{"notes-" + ms(), "Refill"}));
}

TEST_F(Claiming, FoldersAreOwnerOnly) {
  // The folders were set up before this, so the claim itself has to tighten the mode again.
  fs::permissions(paths_.inbox, fs::perms(0755));
  drop("notes.md", "x");
  ASSERT_TRUE(claim_next(paths_, clock_));
  // Some folders are listed twice, by field and by spelled-out path, which also holds the layout
  // under the home folder in place.
  for (const auto& folder :
       {paths_.inbox, paths_.processing, paths_.outbox, home_ / ".marrowlight-computer",
        paths_.inbox / ".processing", home_ / ".marrowlight-computer" / "outbox"}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
}

// Takes over the helpers of Claiming while its tests run under their own suite name.
class Results : public Claiming {};

TEST_F(Results, AreWrittenPrettyAndOwnerOnlyAndRemoveTheProcessingFile) {
  std::ofstream(paths_.processing / "visit-1.md") << "x";
  // "visit-12" begins with "visit-1", so removing by prefix instead of by whole stem would delete
  // this file too.
  std::ofstream(paths_.processing / "visit-12.md") << "y";
  auto written = write_result(paths_, "visit-1",
                              TaskResult{"completed", "done_early", "Sent the fax to Dr. Müller.",
                                         "c0ffee00-0000-4000-8000-000000000000"},
                              clock_);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, paths_.outbox / "visit-1.json");
  // The text is compared exactly: key order, two-space indent and no newline at the end.
  EXPECT_EQ(read_file(*written),
            "{\n"
            "  \"taskId\": \"visit-1\",\n"
            "  \"outcome\": \"completed\",\n"
            "  \"reason\": \"done_early\",\n"
            "  \"summary\": \"Sent the fax to Dr. Müller.\",\n"
            "  \"conversationId\": \"c0ffee00-0000-4000-8000-000000000000\",\n"
            "  \"finishedAtMs\": " +
                ms() + "\n}");
  EXPECT_EQ(mode_of(*written), 0600u);
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{"visit-12.md"});
  EXPECT_EQ(names_in(paths_.outbox), std::vector<std::string>{"visit-1.json"});

  auto second =
      write_result(paths_, "visit-1", TaskResult{"error", std::nullopt, "", std::nullopt}, clock_);
  ASSERT_TRUE(second);
  // The name is taken, so a number is added and the first result is kept.
  EXPECT_EQ(*second, paths_.outbox / "visit-1-1.json");
  auto json = result_json("visit-1-1.json");
  EXPECT_TRUE(json["reason"].is_null());
  EXPECT_TRUE(json["conversationId"].is_null());
}

TEST_F(Results, GiveUpAfterOneHundredNames) {
  std::ofstream(paths_.outbox / "t.json") << "{}";
  // With t.json this makes 99 names in use, t-1 to t-98 included. The next write gets t-99, the
  // hundredth and last, and the one after it fails.
  for (int n = 1; n <= 98; ++n)
    std::ofstream(paths_.outbox / ("t-" + std::to_string(n) + ".json")) << "{}";
  ASSERT_TRUE(write_result(paths_, "t", TaskResult{"completed", {}, "", {}}, clock_));
  EXPECT_TRUE(fs::exists(paths_.outbox / "t-99.json"));
  auto failed = write_result(paths_, "t", TaskResult{"completed", {}, "", {}}, clock_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "too many results with this name");
  EXPECT_EQ(names_in(paths_.outbox).size(), 100u) << "no temporary file is left behind";
}

TEST_F(Results, RefuseAnInvalidTaskIdAndWriteNothing) {
  // The first id has only allowed letters and fails by its length of 81. Dots, slashes and an
  // empty id are refused as well, so an id cannot lead out of the outbox.
  for (std::string id : {std::string(81, 'a'), std::string("task.1"), std::string("../../x"),
                         std::string("a/b"), std::string()}) {
    auto failed = write_result(paths_, id, TaskResult{"completed", {}, "", {}}, clock_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "invalid task id");
  }
  EXPECT_TRUE(names_in(paths_.outbox).empty());
}

TEST_F(Results, AWriteThatFailsHalfWayLeavesNoResultUnderItsName) {
  // A child process whose files may not grow past 40 bytes: the result text cannot be written
  // whole.
  std::ofstream(paths_.processing / "big-1.md") << "x";
  // The size limit and the ignored signal belong to the whole process, so they are set in a child
  // and the later tests run without them.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would kill the child at the limit; when it is ignored, the write
    // returns an error that write_result has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      40, 40
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The summary alone is 500 bytes, far beyond the 40 allowed.
    auto written = write_result(paths_, "big-1",
                                TaskResult{"completed", {}, std::string(500, 's'), {}}, clock_);
    ::_exit(written ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child reports through its exit code, 0 for a refused write, because a gtest failure
  // recorded there would not reach this process.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must fail";
  // Hidden names are listed too, so a leftover temporary file would also show up here.
  EXPECT_TRUE(names_in(paths_.outbox).empty());
  // The task file is removed only once its result is written; kept here, it can still be answered
  // as interrupted.
  EXPECT_EQ(names_in(paths_.processing), std::vector<std::string>{"big-1.md"});
}

TEST_F(Results, LeftoversOfAnEarlierProcessAreAnsweredAsInterrupted) {
  std::ofstream(paths_.processing / "abc.md") << "x";
  // A space or a dot is not allowed in a task id, so this file and the next can get no result;
  // they are only cleared away.
  std::ofstream(paths_.processing / "x y.txt") << "y";
  std::ofstream(paths_.processing / "a.b.md") << "z";
  // Called with files already in the processing folder, as a new process would find them after the
  // old one ended.
  inbox::fail_interrupted(paths_, clock_);

  EXPECT_TRUE(names_in(paths_.processing).empty());
  EXPECT_EQ(names_in(paths_.outbox), std::vector<std::string>{"abc.json"});
  auto json = result_json("abc.json");
  EXPECT_EQ(json["outcome"], "error");
  EXPECT_EQ(json["reason"], "interrupted");
  EXPECT_EQ(json["summary"],
            "Marrowlight Computer closed before this task finished, so it was not run again. Send "
            "it again if it still needs doing.");
}

}  // namespace
}  // namespace inbox_test
