/*
 * Checks how a computer name is chosen on Linux: the machine-info entry comes first and the host
 * name is the fallback. The fixture rewrites a machine-info file in a temporary home for each
 * lookup and passes the host name as a callback, so the table does not depend on the real machine.
 * The last test asks the real system and checks just the trimming.
 */
#include "linux_system/computer_name.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/text.h"
#include "platform/computer_name.h"
#include "support/temp_home.h"

namespace {

class ComputerName : public ::testing::Test {
 protected:
  std::string name_with(std::optional<std::string> machine_info, std::string host = "host-7") {
    const auto path = home.root() / "machine-info";
    // A missing value has to mean no file, so the one left by the previous case is removed first.
    std::filesystem::remove(path);
    if (machine_info) std::ofstream(path) << *machine_info;
    return linux_system::computer_name_from(path, [&] { return host; });
  }

  test::TempHome home;
};

TEST_F(ComputerName, PrettyHostNameFirstThenHostName) {
  struct Case {
    std::optional<std::string> machine_info;
    std::string expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=Exam-Room\n", "Exam-Room"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Dr. Lee's \\\"Laptop\\\"\"\n", "Dr. Lee's \"Laptop\""},
      {"PRETTY_HOSTNAME='Front desk'\n", "Front desk"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
      {"PRETTY_HOSTNAME=Zoë’s Mac", "Zoë’s Mac"},
      // Fall back to the host name: no file, no entry, a blank entry, a commented entry.
      {std::nullopt, "host-7"},
      {"CHASSIS=desktop\n", "host-7"},
      {"PRETTY_HOSTNAME=\"  \"\n", "host-7"},
      {"# PRETTY_HOSTNAME=old\n", "host-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine_info.value_or("(no file)"));
    EXPECT_EQ(name_with(c.machine_info), c.expected);
  }
}

TEST_F(ComputerName, BlankEverywhereIsEmptyAndBadBytesAreReplaced) {
  EXPECT_EQ(name_with(std::nullopt, " \n"), "");
  // The byte 0xFF cannot occur in UTF-8, so it alone becomes U+FFFD.
  EXPECT_EQ(name_with("PRETTY_HOSTNAME=Ro\xFFom\n"), "Ro\uFFFDom");
}

TEST(SystemComputerName, IsNeverBlankPadded) {
  const std::string name = platform::computer_name();
  EXPECT_EQ(name, std::string(core::trim(name)));
}

}  // namespace
