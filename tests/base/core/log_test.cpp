#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output and standard error into one file, as a launcher or a service manager gives
// them: a batched line waits in the buffer, and still comes before any line logged after it.
TEST(Log, ABatchedLineWaitsButKeepsItsPlace) {
  const auto path =
      std::filesystem::temp_directory_path() / ("log-test-" + std::to_string(::getpid()) + ".txt");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!std::freopen(path.c_str(), "w", stdout) || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
      ::_exit(10);
    const auto written = [&] {
      struct stat info {};
      return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
    };
    core::log_batched("storage", "saved conversation a");
    core::log_batched("storage", "saved conversation b");
    if (written() != 0) ::_exit(11);
    core::log_error("app", "failed {}", 1);
    core::log_batched("storage", "saved conversation c");
    core::log("agent", "done");
    // _exit leaves stdio buffers unwritten: only what was flushed reaches the file.
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path),
            "[storage] saved conversation a\n[storage] saved conversation b\n[app] failed 1\n"
            "[storage] saved conversation c\n[agent] done\n");
  std::filesystem::remove(path);
}

}  // namespace
