/*
 * Checks how running processes are matched to a profile folder and how the matching Chrome is told
 * to quit. The first part gives made-up process entries to two selections, one for browser
 * processes and a wider one for whatever keeps the folder in use. The second part starts real
 * shells that carry Chrome's switch and checks the signal, the log line and the dependence on the
 * current account. Account and log sink outlive a single test, so the fixture sets them before
 * each test and resets them after it, along with killing leftover shells.
 */
#include "browser/chrome_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/log.h"
#include "data_dirs/account.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Given to the selections as the caller's own pid, which they leave out. The cases use 812, so
// this exclusion does not affect them.
constexpr std::int32_t kOwnPid = 100;

// One process and what both selections should say about it. The child flag comes last with a
// default, so most rows can stop at picked.
struct SelectionCase {
  const char* name;
  std::string folder;
  std::vector<std::string> args;
  bool picked;
  // A child of the browser on that folder: not a browser process, but the folder is still in use.
  bool child = false;
};

// Gtest finds this function through the namespace of its argument, so it has to stay in the same
// one as the struct. Failures then show the case's name instead of its raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.name;
}

class ChromeSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ChromeSelection, PicksBrowserProcessesOnExactlyThatFolder) {
  const auto& c = GetParam();
  const browser::ProcessEntry entry{812, c.args};
  const auto pids = browser::select_chrome_pids({&entry, 1}, c.folder, kOwnPid);
  if (c.picked) {
    EXPECT_THAT(pids, ElementsAre(812));
  } else {
    EXPECT_THAT(pids, IsEmpty());
  }
  // The wider selection contains what the narrow one picks and adds child processes. An empty
  // answer from the narrow one therefore does not mean that the folder is free.
  const auto in_use = browser::select_profile_pids({&entry, 1}, c.folder, kOwnPid);
  if (c.picked || c.child) {
    EXPECT_THAT(in_use, ElementsAre(812));
  } else {
    EXPECT_THAT(in_use, IsEmpty());
  }
}

// With separate arguments, one whole argument has to equal the switch, so /P2, /P/ and a script
// that merely contains the text do not match. A process that rewrote its title shows a single
// string; there the folder must be followed by a space or the end, so "=/P --no-first-run" matches
// and "=/P2 --x" does not. A --type= switch marks a child whether it stands before or after the
// folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChromeSelection,
    ::testing::Values(
        SelectionCase{"browser", "/P", {"chrome", "--user-data-dir=/P", "--no-first-run"}, true},
        SelectionCase{
            "needle last", "/P", {"chrome", "--no-first-run", "--user-data-dir=/P"}, true},
        SelectionCase{
            "other folder with the same start", "/P", {"chrome", "--user-data-dir=/P2"}, false},
        SelectionCase{"trailing slash differs", "/P", {"chrome", "--user-data-dir=/P/"}, false},
        SelectionCase{"shorter folder", "/P2", {"chrome", "--user-data-dir=/P"}, false},
        SelectionCase{"renderer child",
                      "/P",
                      {"chrome", "--type=renderer", "--user-data-dir=/P"},
                      false,
                      true},
        SelectionCase{"child switch after the folder",
                      "/P",
                      {"chrome", "--user-data-dir=/P", "--type=gpu-process"},
                      false,
                      true},
        SelectionCase{"needle inside a longer argument",
                      "/P",
                      {"bash", "-c", "chrome --user-data-dir=/P"},
                      false},
        SelectionCase{"rewritten title", "/P", {"chrome --user-data-dir=/P --no-first-run"}, true},
        SelectionCase{
            "rewritten title ending in the folder", "/P", {"chrome --user-data-dir=/P"}, true},
        SelectionCase{
            "rewritten title of another folder", "/P", {"chrome --user-data-dir=/P2 --x"}, false},
        SelectionCase{"rewritten title of a child",
                      "/P",
                      {"chrome --type=renderer --user-data-dir=/P"},
                      false,
                      true},
        SelectionCase{
            "folder with a space", "/home/a b/P", {"chrome", "--user-data-dir=/home/a b/P"}, true},
        SelectionCase{"space splits a different folder",
                      "/home/a b/P",
                      {"chrome", "--user-data-dir=/home/a", "b/P"},
                      false},
        SelectionCase{"no arguments", "/P", {}, false}),
    [](const auto& info) {
      // Gtest names take letters, digits and underscores, so "needle last" becomes needle_last.
      // Two cases must not become equal this way, as names have to be unique. The cast is needed
      // because isalnum is undefined for negative char values.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(ChromeSelectionTable, KeepsTableOrderAndNeverPicksItselfOrProcessGroups) {
  const std::vector<std::string> browser = {"chrome", "--user-data-dir=/P"};
  const std::vector<browser::ProcessEntry> table = {
      {7, browser},
      {kOwnPid, browser},
      {0, browser},
      {-1, browser},
      {8, {"chrome", "--user-data-dir=/Q"}},
      {3, browser},
  };
  // To kill, pid 0 means the caller's own process group and -1 every process it may signal, so
  // either one slipping through would end far more than Chrome. The result 7, 3 keeps the table's
  // order and is not sorted.
  EXPECT_THAT(browser::select_chrome_pids(table, "/P", kOwnPid), ElementsAre(7, 3));
}

// A stand-in for the agent's Chrome: a shell blocked reading a pipe, with Chrome's switch among
// its arguments, ended by SIGTERM like the real browser.
class FakeChrome : public ::testing::Test {
 protected:
  // Each test starts with no account, whatever ran before it. The sink puts the stream's name
  // before the line, so one comparison covers both.
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
    core::set_log_sink([this](core::LogStream stream, const std::string& line) {
      lines_.push_back((stream == core::LogStream::out ? "out " : "err ") + line);
    });
  }

  void TearDown() override {
    core::set_log_sink({});
    for (const pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const int fd : pipes_)
      ::close(fd);
    data_dirs::testing::forget_current_account();
  }

  // Returns once the stand-in runs. The parent of a spawn resumes while the child is still
  // inside exec, before the kernel has set up the new program's arguments: /proc then shows an
  // empty command line, and a process listing in that window would miss the stand-in. So the
  // shell reports on a pipe once it is running.
  pid_t start(const fs::path& folder) {
    int fds[2];
    int ready[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pipes_.push_back(fds[0]);
    // Both ends stay open here until TearDown. With the write end closed, the shell's read would
    // meet the end of its input, and the shell would exit by itself before a signal came.
    pipes_.push_back(fds[1]);
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    pipes_.push_back(ready[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    std::vector<std::string> args = {"bash",
                                     "-c",
                                     "echo; exec >&-; read -t 30",
                                     "chrome",
                                     "--user-data-dir=" + folder.string(),
                                     "--no-first-run"};
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (error != 0) return -1;
    running_.push_back(pid);
    char byte = 0;
    // Our copy of the write end is closed by now, so a shell that dies early makes this read
    // return 0 instead of blocking forever.
    if (::read(ready[0], &byte, 1) != 1) return -1;  // the shell ended without running
    return pid;
  }

  // The wait status once the child has ended, or none within the generous bound.
  std::optional<int> reap(pid_t pid) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so the polling can give up; a
    // plain wait would hang if the signal had no effect.
    const bool ended = test::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return std::nullopt;
    // A collected pid can be given to another process. Left in the list, it would be killed by
    // TearDown.
    std::erase(running_, pid);
    return status;
  }

  test::TempHome home_;
  std::vector<std::string> lines_;
  std::vector<pid_t> running_;
  std::vector<int> pipes_;
};

TEST_F(FakeChrome, QuitSignalsTheBrowserOnTheFolderAndDoesNotWait) {
  const fs::path folder = home_.root() / "chrome-profile";
  // This path starts with the whole of the first one, so a match by prefix would signal the
  // bystander too.
  const fs::path other = home_.root() / "chrome-profile2";
  const pid_t pid = start(folder);
  ASSERT_GT(pid, 0);
  const pid_t bystander = start(other);
  ASSERT_GT(bystander, 0);

  EXPECT_THAT(browser::chrome_pids_using_profile(folder), ElementsAre(pid));
  EXPECT_EQ(browser::quit_chrome_using_profile(folder), 1u);
  EXPECT_THAT(lines_, ElementsAre(fmt::format("out [browser] Quitting Chrome (pid {}) using {}",
                                              pid, folder.string())));

  // Quitting only sends the signal, so the end is awaited here. The second quit below can then be
  // expected to find no browser on the folder.
  const auto status = reap(pid);
  ASSERT_TRUE(status.has_value());
  // Tells an end by signal from a normal exit, such as the one after the read's time limit.
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_FALSE(test::process_gone(bystander));

  lines_.clear();
  EXPECT_EQ(browser::quit_chrome_using_profile(folder), 0u);
  EXPECT_THAT(lines_, IsEmpty());
}

TEST_F(FakeChrome, AgentChromeIsFoundOnTheCurrentAccountAtCallTime) {
  // Without an account there is nothing to quit, and that is a count of 0 without a log line, not
  // an error.
  EXPECT_EQ(browser::quit_agent_chrome(), 0u);
  EXPECT_THAT(lines_, IsEmpty());

  data_dirs::set_current_account("nurse@clinic.example");
  const fs::path profile = browser::agent_profile_dir();
  EXPECT_EQ(profile, data_dirs::scoped_dir() / "chrome-profile");
  const pid_t pid = start(profile);
  ASSERT_GT(pid, 0);

  data_dirs::set_current_account("doctor@clinic.example");
  EXPECT_EQ(browser::quit_agent_chrome(), 0u);
  EXPECT_THAT(lines_, IsEmpty());

  data_dirs::set_current_account("nurse@clinic.example");
  EXPECT_EQ(browser::quit_agent_chrome(), 1u);
  EXPECT_THAT(lines_, ElementsAre(fmt::format("out [browser] Quitting Chrome (pid {}) using {}",
                                              pid, profile.string())));
  const auto status = reap(pid);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

}  // namespace
