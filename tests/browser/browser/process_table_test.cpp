#include "browser/process_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SplitCommandLine, ReadsNulSeparatedArguments) {
  using namespace std::string_literals;
  struct Case {
    std::string raw;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {""s, {}},
      {"chrome\0"s, {"chrome"}},
      {"chrome\0--user-data-dir=/a b/P\0--no-first-run\0"s,
       {"chrome", "--user-data-dir=/a b/P", "--no-first-run"}},
      // A rewritten process title: one text, no final NUL.
      {"chrome --type=renderer --user-data-dir=/P"s, {"chrome --type=renderer --user-data-dir=/P"}},
      // An empty argument in the middle stays an argument.
      {"prog\0\0last\0"s, {"prog", "", "last"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser::split_command_line(c.raw), c.expected) << "raw size " << c.raw.size();
  }
}

// A folder laid out like /proc, with the kinds of entries the real one holds.
class FakeProcFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fake-proc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void add(const std::string& name, const std::optional<std::string>& cmdline) {
    fs::create_directories(root_ / name);
    if (cmdline) std::ofstream(root_ / name / "cmdline", std::ios::binary) << *cmdline;
  }

  fs::path root_;
};

TEST_F(FakeProcFolder, KeepsOnlyReadableNonEmptyProcessEntries) {
  using namespace std::string_literals;
  add("812", "chrome\0--user-data-dir=/P\0"s);
  add("9", ""s);                                     // a zombie or kernel thread
  add("77", std::nullopt);                           // ended while the folder was read
  fs::create_directories(root_ / "78" / "cmdline");  // cannot be read as a file
  add("self", "test\0"s);                            // not a process folder
  add("0", "never\0"s);                              // no such pid
  add("12x", "never\0"s);
  std::ofstream(root_ / "uptime") << "1.0 2.0";

  auto table = browser::read_process_table(root_);
  std::ranges::sort(table, {}, &browser::ProcessEntry::pid);
  EXPECT_THAT(table, ElementsAre(browser::ProcessEntry{812, {"chrome", "--user-data-dir=/P"}}));
}

TEST(ProcessTable, MissingFolderGivesNothing) {
  EXPECT_THAT(browser::read_process_table("/nonexistent/proc"), IsEmpty());
}

TEST(ProcessTable, ListsThisProgramWithItsArguments) {
  const auto table = browser::read_process_table();
  const auto self =
      std::ranges::find(table, static_cast<std::int32_t>(::getpid()), &browser::ProcessEntry::pid);
  ASSERT_NE(self, table.end());
  ASSERT_FALSE(self->args.empty());
  EXPECT_EQ(fs::path(self->args[0]).filename(), "test_browser");
}

}  // namespace
