// A temporary home folder with an inbox for one account, files dropped with a chosen age on the
// fake clock, and readers for what the inbox leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inbox/paths.h"
#include "support/fake_clock.h"

namespace inbox_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "inbox-test-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Names of the entries of a folder, sorted; empty when it does not exist.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class InboxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = make_temp_dir();
    paths_ = inbox::InboxPaths::under_home(home_, "acct_1");
    ASSERT_FALSE(paths_.ensure());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(paths_.outbox, fs::perms::owner_all, ec);
    fs::remove_all(home_, ec);
  }

  std::uint64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               clock_.system_now().time_since_epoch())
        .count();
  }

  // Writes a file into the inbox whose modification time lies `age` before the fake clock's now.
  fs::path drop(const std::string& name, const std::string& content,
                std::chrono::seconds age = std::chrono::seconds(10)) {
    fs::path path = paths_.inbox / name;
    std::ofstream(path, std::ios::binary) << content;
    set_age(path, age);
    return path;
  }

  void set_age(const fs::path& path, std::chrono::seconds age) {
    auto when = clock_.system_now() - age;
    auto since_epoch = when.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    struct timespec times[2] = {{secs.count(), nanos.count()}, {secs.count(), nanos.count()}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  fs::path home_;
  inbox::InboxPaths paths_;
  test::FakeClock clock_;
};

}  // namespace inbox_test
