/*
 * Runs real child programs through core::run_process and core::async_run_process and checks what
 * comes back: captured bytes, exit code or signal, start errors and cancellation. Most tests build
 * a ProcessOptions, often with shell(), and pass it to run(), which turns an unexpected error into
 * a test failure. The start-failure and cancellation tests call core directly, since there the
 * error is the expected result. The programs used, such as sh, cat and ls, and the /proc folder
 * must exist on the machine.
 */
#include "core/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "support/process_watch.h"

namespace {

namespace fs = std::filesystem;
using core::ProcessOptions;
using test::process_gone;
using test::wait_until;

// On an error it records a failure and returns an empty ProcessExit, so the caller's later checks
// still run and never read a missing result.
core::ProcessExit run(ProcessOptions options) {
  auto result = core::run_process(options);
  EXPECT_TRUE(result) << result.error().message();
  return result ? *result : core::ProcessExit{};
}

// The script is a single argument after -c, so sh itself interprets its quotes, variables and
// redirections.
ProcessOptions shell(std::string script) {
  return {.argv = {"sh", "-c", std::move(script)}};
}

class TempFolder {
 public:
  // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
  // holds the folder's path.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "process-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Process, CapturesBothStreamsAndExitStatus) {
  // A nonzero exit is still a normal end: exit_code is set and signal is empty, but succeeded() is
  // false.
  const auto exit = run(shell("printf 'to out'; printf 'to err' >&2; exit 3"));
  EXPECT_EQ(exit.out.bytes, "to out");
  EXPECT_EQ(exit.err.bytes, "to err");
  EXPECT_EQ(exit.exit_code, 3);
  EXPECT_FALSE(exit.signal);
  EXPECT_FALSE(exit.succeeded());
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
  // $$ is the shell's own id, so the shell ends itself with SIGTERM.
  const auto exit = run(shell("kill -TERM $$"));
  EXPECT_EQ(exit.signal, SIGTERM);
  EXPECT_FALSE(exit.exit_code);
}

TEST(Process, ArgumentsReachTheProgramUninterpreted) {
  // printf repeats its format for each argument, so four arguments give four pieces, each closed
  // by a bar. A shell in between would have expanded $HOME and run id.
  const auto exit = run({.argv = {"printf", "%s|", "$HOME", "a b", "; echo no", "`id`"}});
  EXPECT_EQ(exit.out.bytes, "$HOME|a b|; echo no|`id`|");
}

TEST(Process, FeedsStandardInputWhileReadingOutput) {
  // Larger than a pipe buffer in both directions: feeding and reading must overlap.
  std::string input(1 << 20, 'x');
  // A NUL inside the data shows that it is handled by length and not as a C string.
  input[12345] = '\0';
  ProcessOptions options{.argv = {"cat"}};
  options.stdin_data = input;
  const auto exit = run(options);
  EXPECT_EQ(exit.out.bytes, input);
  EXPECT_TRUE(exit.succeeded());
}

TEST(Process, WithoutInputTheChildReadsEndOfFile) {
  // cat stops only at end of file, so a standard input left open and silent would hang this test.
  const auto exit = run({.argv = {"cat"}});
  EXPECT_EQ(exit.out.bytes, "");
  EXPECT_TRUE(exit.succeeded());
}

TEST(Process, CapKeepsTheFirstBytesAndCountsTheRest) {
  ProcessOptions options = shell("printf 0123456789; head -c 100000 /dev/zero; printf abc >&2");
  // The limit counts for each stream on its own. Standard output is 10 + 100000 = 100010 bytes, of
  // which 4 are kept and 100006 dropped; the 3 bytes of standard error fit.
  options.capture_limit = 4;
  const auto exit = run(options);
  EXPECT_EQ(exit.out.bytes, "0123");
  EXPECT_EQ(exit.out.dropped, 100006u);
  EXPECT_EQ(exit.err.bytes, "abc");
  EXPECT_EQ(exit.err.dropped, 0u);
}

TEST(Process, UncapturedStreamsGoToDevNull) {
  ProcessOptions quiet_out = shell("printf out; printf err >&2");
  quiet_out.capture_stdout = false;
  const auto first = run(quiet_out);
  EXPECT_EQ(first.out.bytes, "");
  EXPECT_EQ(first.err.bytes, "err");

  // readlink prints the target of its own descriptor 2, so the captured output tells where
  // standard error goes.
  ProcessOptions quiet_err{.argv = {"readlink", "/proc/self/fd/2"}};
  quiet_err.capture_stderr = false;
  EXPECT_EQ(run(quiet_err).out.bytes, "/dev/null\n");
}

TEST(Process, EnvironmentOverridesAndWorkingFolder) {
  TempFolder folder;
  ::setenv("PROCESS_TEST_INHERITED", "kept", 1);
  ::setenv("PROCESS_TEST_REMOVED", "present", 1);
  // ${NAME-unset} gives the word only if the variable is not set at all, which tells removal apart
  // from an empty value. pwd -P resolves symbolic links, hence canonical() in the expected text.
  ProcessOptions options = shell(
      "printf '%s|%s|%s|' \"$PROCESS_TEST_INHERITED\" \"${PROCESS_TEST_REMOVED-unset}\" "
      "\"$PROCESS_TEST_SET\"; pwd -P");
  options.environment = {{"PROCESS_TEST_SET", "new value"}, {"PROCESS_TEST_REMOVED", std::nullopt}};
  options.working_folder = folder.path();
  const auto exit = run(options);
  EXPECT_EQ(exit.out.bytes, "kept|unset|new value|" + fs::canonical(folder.path()).string() + "\n");
  ::unsetenv("PROCESS_TEST_INHERITED");
  ::unsetenv("PROCESS_TEST_REMOVED");
}

TEST(Process, ChildGetsOnlyTheStandardDescriptors) {
  // Opened the careless way: without O_CLOEXEC, at a number far from the usual ones.
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  // dup2 leaves close-on-exec off on the copy, so descriptor 100 would reach the program if
  // nothing closed it on the way.
  ASSERT_EQ(::dup2(plain, 100), 100);
  ::close(plain);

  const auto exit = run({.argv = {"ls", "/proc/self/fd"}});
  ::close(100);
  std::istringstream listing(exit.out.bytes);
  std::vector<int> fds;
  for (std::string entry; std::getline(listing, entry);)
    fds.push_back(std::stoi(entry));
  // 0-2, plus the one ls opens to read the folder.
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 3})) << exit.out.bytes;
}

TEST(Process, ChildLeadsItsOwnProcessGroup) {
  // Field 5 of the stat line is the process group id. Splitting at spaces works because the
  // command name in field 2, sh, holds none.
  const auto exit = run(shell("echo $$; cut -d' ' -f5 /proc/$$/stat"));
  std::istringstream lines(exit.out.bytes);
  std::string pid, group;
  lines >> pid >> group;
  EXPECT_EQ(pid, group);
  EXPECT_NE(group, std::to_string(::getpgrp()));
}

TEST(Process, StartFailuresAreClearErrors) {
  // A program that cannot be found is an error of the call itself, not a ProcessExit with some
  // exit code.
  auto missing = core::run_process({.argv = {"no-such-program-for-process-test"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Failed to start no-such-program-for-process-test: No such file or directory");

  ProcessOptions in_missing_folder{.argv = {"true"}};
  in_missing_folder.working_folder = "/nonexistent/process-test";
  auto folder = core::run_process(in_missing_folder);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "Failed to start true: working folder /nonexistent/process-test does not exist");

  EXPECT_FALSE(core::run_process({}));
}

TEST(Process, CancellationKillsTheWholeGroup) {
  TempFolder folder;
  const fs::path pids = folder.path() / "pids";
  // The ids are written under one name and then renamed. A rename within a folder is atomic, so
  // once this file exists it holds both ids.
  const fs::path ready = folder.path() / "ready";
  // The child starts a grandchild, records both ids, and waits.
  ProcessOptions options = shell("sleep 30 & echo $$ $! > '" + pids.string() + "'; mv '" +
                                 pids.string() + "' '" + ready.string() + "'; wait");

  boost::asio::io_context context;
  boost::asio::cancellation_signal cancel;
  std::optional<core::Result<core::ProcessExit>> outcome;
  boost::asio::co_spawn(
      context, core::async_run_process(options),
      boost::asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr e, core::Result<core::ProcessExit> r) {
            ASSERT_FALSE(e);
            outcome = std::move(r);
          }));
  // The context runs on its own thread because this one blocks while it waits for the file.
  std::thread runner([&] { context.run(); });

  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }));
  pid_t child = 0, grandchild = 0;
  std::ifstream(ready) >> child >> grandchild;
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  // Without this check, a sleep that had ended by itself would let the last check pass with no
  // kill.
  EXPECT_FALSE(process_gone(grandchild));

  // A cancellation signal is not thread-safe, so it is emitted on the thread that runs the
  // context.
  boost::asio::post(context, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  // run() returns when no work is left, so after the join outcome can be read here without a lock.
  runner.join();

  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), "Process cancelled");
  EXPECT_TRUE(wait_until([&] { return process_gone(child); }));
  EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }));
}

}  // namespace
