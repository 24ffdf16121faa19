#include "bash/executor.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rt/runtime.h"
#include "rt/stop.h"
#include "support/process_watch.h"

namespace {

namespace fs = std::filesystem;
using test::process_gone;
using test::wait_until;

class Executor : public testing::Test {
 protected:
  bash::ExecuteResult run(std::string command) {
    return rt::block_on(runtime_, executor_.execute(std::move(command), stop_.token()));
  }
  bash::BashOutput output_of(std::string command) {
    auto result = run(std::move(command));
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : bash::BashOutput{};
  }

  // Runs a command that leaves a process in the background and writes that process's id to
  // `pid_file`. A call that waited for the background process would hold the test for minutes:
  // after a generous bound its process group is ended, so the call returns, and the test fails.
  bash::BashOutput output_leaving_background(std::string command, const fs::path& pid_file) {
    std::atomic<bool> answered = false;
    bash::BashOutput out;
    std::thread runner([&] {
      out = output_of(std::move(command));
      answered = true;
    });
    if (!wait_until([&] { return answered.load(); })) {
      ADD_FAILURE() << "the call waited for the process it left in the background";
      pid_t child = 0;
      std::ifstream(pid_file) >> child;
      const pid_t group = child > 0 ? ::getpgid(child) : -1;
      if (group > 1 && group != ::getpgrp()) ::kill(-group, SIGKILL);
    }
    runner.join();
    return out;
  }

  rt::Runtime runtime_;
  rt::StopSource stop_;
  bash::BashExecutor executor_;
};

// A folder of its own for one test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "bash-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST_F(Executor, RunsRealBashAndReportsStreamsAndExitCode) {
  const auto out = output_of("echo out; echo err >&2; exit 3");
  EXPECT_EQ(out, (bash::BashOutput{"out\n", "err\n", 3}));
  EXPECT_EQ(out.to_string(), "exit code: 3\nout\n\nstderr: err\n");
  EXPECT_EQ(output_of("true").to_string(), "(no output)");
  // Bash itself, not a POSIX shell: arrays and [[ ]] work.
  EXPECT_EQ(output_of("a=(x y); [[ ${a[1]} == y ]] && echo bash").stdout_text, "bash\n");
}

TEST_F(Executor, CommandReadsEndOfInputAtOnce) {
  EXPECT_EQ(output_of("cat; read -r line; echo \"read=$?\"").stdout_text, "read=1\n");
}

TEST_F(Executor, SignalEndsWithExitCodeMinusOne) {
  const auto out = output_of("kill -9 $$");
  EXPECT_EQ(out.exit_code, -1);
  EXPECT_EQ(out.to_string(), "exit code: -1\n");
}

TEST_F(Executor, OutputIsCutAtItsLimitsWithTheWholeLength) {
  const auto out =
      output_of("head -c 6000 /dev/zero | tr '\\0' a; head -c 2500 /dev/zero | tr '\\0' e >&2");
  EXPECT_EQ(out.stdout_text, std::string(5000, 'a') + "...\n[truncated, 6000 total chars]");
  EXPECT_EQ(out.stderr_text, std::string(2000, 'e') + "...\n[truncated, 2500 total chars]");

  // Far more than is kept: the rest is counted while it is read.
  const auto big = output_of("head -c 20000000 /dev/zero | tr '\\0' b");
  EXPECT_EQ(big.stdout_text, std::string(5000, 'b') + "...\n[truncated, 20000000 total chars]");
}

TEST_F(Executor, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(output_of("printf 'a\\377b\\300'").stdout_text,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // 4999 ASCII bytes and then "é": the cut falls before the character, never inside it.
  const auto out = output_of("head -c 4999 /dev/zero | tr '\\0' a; printf '\\303\\251tail'");
  EXPECT_EQ(out.stdout_text, std::string(4999, 'a') + "...\n[truncated, 5005 total chars]");
}

TEST_F(Executor, EveryCommandStartsAfreshInTheProgramsFolder) {
  output_of("cd /tmp; export MARKER=1");
  EXPECT_EQ(output_of("pwd -P").stdout_text, fs::current_path().string() + "\n");
  EXPECT_EQ(output_of("echo \"[${MARKER-}]\"").stdout_text, "[]\n");

  TempFolder folder;
  bash::BashExecutor in_folder(folder.path());
  auto there = rt::block_on(runtime_, in_folder.execute("pwd -P", stop_.token()));
  ASSERT_TRUE(there);
  EXPECT_EQ(there->stdout_text, fs::canonical(folder.path()).string() + "\n");
  in_folder.restart();
  EXPECT_FALSE(in_folder.working_folder());
}

TEST_F(Executor, NoDescriptorOfTheProgramReachesTheCommand) {
  TempFolder folder;
  const int fd = ::open((folder.path() / "secret").c_str(), O_CREAT | O_RDWR, 0600);  // no CLOEXEC
  ASSERT_GE(fd, 3);
  const std::string path = "/proc/$$/fd/" + std::to_string(fd);
  const auto out = output_of("[ -e " + path + " ] && echo visible || echo hidden");
  ::close(fd);
  EXPECT_EQ(out.stdout_text, "hidden\n");
}

TEST_F(Executor, BlockedCommandsNeverRun) {
  TempFolder folder;
  const fs::path marker = folder.path() / "ran";
  auto result = run("touch '" + marker.string() + "'; rm -rf /");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), bash::BashError::Kind::Blocked);
  EXPECT_EQ(result.error().display(),
            "Command blocked: this command was not run because it would delete your whole disk or "
            "home folder. Explain to the user what you were trying to do and ask how they want to "
            "proceed.");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Executor, MissingWorkingFolderIsAnExecutionFailure) {
  bash::BashExecutor nowhere(fs::path("/nonexistent/bash-test"));
  auto result = rt::block_on(runtime_, nowhere.execute("true", stop_.token()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Execution failed: working folder /nonexistent/bash-test does not exist");
}

TEST_F(Executor, StoppingTheRunEndsTheCommandAndEverythingItStarted) {
  TempFolder folder;
  const fs::path pids = folder.path() / "pids";
  const fs::path ready = folder.path() / "ready";
  const std::string command = "sleep 300 & echo $$ $! > '" + pids.string() + "'; mv '" +
                              pids.string() + "' '" + ready.string() + "'; wait";
  std::optional<bash::ExecuteResult> result;
  std::thread runner([&] { result = run(command); });

  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }));
  pid_t shell = 0, child = 0;
  std::ifstream(ready) >> shell >> child;
  ASSERT_GT(shell, 0);
  ASSERT_GT(child, 0);
  stop_.request_stop();
  runner.join();

  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().display(),
            "Command stopped: the run was stopped, so the command was ended before it finished");
  EXPECT_TRUE(wait_until([&] { return process_gone(shell); }));
  EXPECT_TRUE(wait_until([&] { return process_gone(child); }));
}

// A command that leaves a process in the background answers when bash exits, with what it
// printed, and the process stays: neither the end of the call nor a later stop of the run ends it.
TEST_F(Executor, BackgroundProcessOutlivesTheCallAndTheStop) {
  TempFolder folder;
  const fs::path pid_file = folder.path() / "pid";
  const auto out = output_leaving_background(
      "sleep 300 & echo $! > '" + pid_file.string() + "'; echo started $!; echo late >&2",
      pid_file);
  ASSERT_TRUE(out.stdout_text.starts_with("started ")) << out.stdout_text;
  EXPECT_EQ(out.stderr_text, "late\n");
  EXPECT_EQ(out.exit_code, 0);
  const pid_t child = std::stoi(out.stdout_text.substr(8));
  ASSERT_GT(child, 0);
  stop_.request_stop();
  EXPECT_FALSE(process_gone(child));
  // The next call with the same executor is unaffected by the one still running.
  rt::StopSource fresh;
  auto next = rt::block_on(runtime_, executor_.execute("echo next", fresh.token()));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->stdout_text, "next\n");
  EXPECT_FALSE(process_gone(child));
  ::kill(child, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return process_gone(child); }));
}

// A background process that keeps writing after the call neither blocks on a full pipe nor dies
// of a closed one.
TEST_F(Executor, BackgroundWriterKeepsRunningAfterTheCall) {
  TempFolder folder;
  const fs::path marker = folder.path() / "wrote";
  const fs::path pid_file = folder.path() / "pid";
  const auto out = output_leaving_background("(sleep 0.2; head -c 200000 /dev/zero; touch '" +
                                                 marker.string() + "'; sleep 300) & echo $! > '" +
                                                 pid_file.string() + "'; echo $!",
                                             pid_file);
  ASSERT_FALSE(out.stdout_text.empty());
  const pid_t child = std::stoi(out.stdout_text);
  EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }));
  EXPECT_FALSE(process_gone(child));
  if (const pid_t group = ::getpgid(child); group > 1) ::kill(-group, SIGKILL);
}

}  // namespace
