// One copy per user, checked with real processes: this test program starts itself again as a
// "later start" (the child test below, which only runs when started that way).
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <variant>

#include "core/log.h"
#include "data_dirs/paths.h"
#include "rt/runtime.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildSwitch = "MARROWLIGHT_INSTANCE_CHILD";

// The later start: claims as the program's start does, prints the program's line, and reports
// through its exit status (0 another copy runs, 10 it runs alone). It never opens data.
TEST(SingleInstanceChild, LaterStart) {
  if (std::getenv(kChildSwitch) == nullptr) GTEST_SKIP() << "runs only as the started copy";
  auto claimed = app::claim_instance(app::instance_folder());
  if (!claimed) std::_Exit(3);
  if (auto* running = std::get_if<app::AlreadyRunning>(&*claimed)) {
    std::printf("[app] %s\n", std::string(running->line()).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  std::_Exit(10);
}

struct Started {
  int status = -1;
  std::string output;
};

// Runs this program as the later start, with the test's HOME and runtime folder.
Started start_again() {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SingleInstanceChild.LaterStart";
  char* argv[] = {self.data(), filter.data(), nullptr};
  ::setenv(kChildSwitch, "1", 1);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  ::unsetenv(kChildSwitch);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Started started;
  if (spawned != 0) return started;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
    started.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  started.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return started;
}

bool contains_line(const std::string& output, std::string_view line) {
  return output.find("[app] " + std::string(line) + "\n") != std::string::npos;
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_dir_ = home_.root() / "run";
    fs::create_directories(runtime_dir_);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  std::unique_ptr<app::SingleInstance> claim_first() {
    auto claimed = app::claim_instance(app::instance_folder());
    EXPECT_TRUE(claimed);
    if (!claimed) return nullptr;
    auto* first = std::get_if<std::unique_ptr<app::SingleInstance>>(&*claimed);
    EXPECT_TRUE(first);
    return first ? std::move(*first) : nullptr;
  }

  test::TempHome home_;
  fs::path runtime_dir_;
};

TEST_F(SingleInstance, ALaterStartShowsTheRunningCopyAndEndsWithoutTouchingData) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  std::promise<void> shown;
  first->listen(rt::Runtime::global(), [&shown] { shown.set_value(); });

  const Started later = start_again();
  EXPECT_EQ(later.status, 0) << later.output;
  EXPECT_TRUE(contains_line(later.output, app::kAlreadyRunningShown)) << later.output;
  EXPECT_EQ(shown.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The lock and the socket live in the runtime folder; the user's data folder is not made.
  EXPECT_FALSE(fs::exists(data_dirs::app_data_dir()));
  struct stat info {};
  ASSERT_EQ(::stat((runtime_dir_ / app::kInstanceSocketName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SingleInstance, ACopyThatIsNotYetListeningStillHoldsTheOthersOff) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  // Queued by the socket until the copy listens: the request is taken, the copy runs alone.
  const Started later = start_again();
  EXPECT_EQ(later.status, 0) << later.output;
  EXPECT_TRUE(contains_line(later.output, app::kAlreadyRunningShown)) << later.output;
  std::promise<void> shown;
  first->listen(rt::Runtime::global(), [&shown] { shown.set_value(); });
  EXPECT_EQ(shown.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(SingleInstance, TheLockGoesWithTheCopyThatHeldIt) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  first->listen(rt::Runtime::global(), [] {});
  first.reset();
  // The next start runs alone, past the socket file a dead copy would have left.
  const Started next = start_again();
  EXPECT_EQ(next.status, 10) << next.output;
  // A socket file nobody answers on: the later start still ends, saying it was not reached.
  auto again = claim_first();
  ASSERT_TRUE(again);
  ::unlink((runtime_dir_ / app::kInstanceSocketName).c_str());
  const Started unreached = start_again();
  EXPECT_EQ(unreached.status, 0) << unreached.output;
  EXPECT_TRUE(contains_line(unreached.output, app::kAlreadyRunningNotReached)) << unreached.output;
}

}  // namespace
