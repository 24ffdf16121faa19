// How the model is told which system and desktop it drives.
#include "linux_system/desktop_description.h"

#include <gtest/gtest.h>

#include <fstream>

#include "linux_system/env_file.h"
#include "platform/desktop_description.h"
#include "support/temp_home.h"

namespace {

// The rows below hold the order of preference among the facts; the live desktop is read only in
// the last test.
TEST(DesktopDescription, NamesTheDistributionAndTheMostSpecificDesktopKnown) {
  using linux_system::DesktopFacts;
  struct Case {
    DesktopFacts facts;
    std::string expected;
  };
  const std::string debian = "Debian GNU/Linux 12 (bookworm)";
  // The facts in each row are the system name, a colon-separated desktop list, a session name or
  // path, and a window manager. The list wins over both others: "GNOME" is used although the
  // session says "ubuntu", and "XFCE" although the manager is "Xfwm4". A session path is cut to
  // its stem, here "plasma". With no desktop fact the "with the" part is left out, and a missing
  // system name becomes "Linux".
  const Case cases[] = {
      {{debian, "GNOME", "", ""}, debian + " with the GNOME desktop"},
      // The last of the listed names is the desktop people know; "X-" marks an unregistered one.
      {{"Ubuntu 24.04 LTS", "ubuntu:GNOME", "ubuntu", ""},
       "Ubuntu 24.04 LTS with the GNOME desktop"},
      {{"Linux Mint 21", "X-Cinnamon", "", ""}, "Linux Mint 21 with the Cinnamon desktop"},
      {{debian, "", "/usr/share/xsessions/plasma.desktop", ""},
       debian + " with the plasma desktop"},
      {{debian, "", "", "Openbox"}, debian + " with the Openbox desktop"},
      {{debian, "", "", ""}, debian},
      {{std::nullopt, "", "", ""}, "Linux"},
      {{std::nullopt, "XFCE", "", "Xfwm4"}, "Linux with the XFCE desktop"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(linux_system::describe_desktop(c.facts), c.expected) << c.expected;
}

TEST(DesktopDescription, ReadsThePrettyNameOfEtcThenUsrLib) {
  test::TempHome home;
  const auto etc = home.root() / "etc-os-release";
  const auto usr = home.root() / "usr-os-release";
  // The other file does not exist yet, so the lookup has to go on past it. NAME stands first with
  // a different value, so reading the wrong key would show.
  std::ofstream(usr) << "NAME=\"Fedora Linux\"\nPRETTY_NAME=\"Fedora Linux 40 (Workstation)\"\n";
  EXPECT_EQ(linux_system::os_pretty_name(etc, usr), "Fedora Linux 40 (Workstation)");
  // Both files now exist and the first one wins; single quotes are stripped just like double ones.
  std::ofstream(etc) << "PRETTY_NAME='Arch Linux'\nID=arch\n";
  EXPECT_EQ(linux_system::os_pretty_name(etc, usr), "Arch Linux");
  // An empty value counts as no value, so the second file is used again.
  std::ofstream(etc, std::ios::trunc) << "PRETTY_NAME=\"\"\n";
  EXPECT_EQ(linux_system::os_pretty_name(etc, usr), "Fedora Linux 40 (Workstation)");
  // Only the empty value is left, and the answer is nullopt, not an empty string.
  std::filesystem::remove(usr);
  EXPECT_EQ(linux_system::os_pretty_name(etc, usr), std::nullopt);
}

// The test desktop runs openbox and no desktop session: the window manager names the desktop.
TEST(DesktopDescription, OnTheTestDesktopTheWindowManagerNamesTheDesktop) {
  // The last expectation spells out Openbox, so the test stops here under another window manager.
  ASSERT_EQ(linux_system::x11_window_manager_name(), "Openbox");
  const auto pretty = linux_system::env_file_value("/etc/os-release", "PRETTY_NAME");
  ASSERT_TRUE(pretty.has_value());
  // The system part is read from this computer's own file, so the check does not depend on the
  // distribution.
  EXPECT_EQ(platform::desktop_description(), *pretty + " with the Openbox desktop");
}

}  // namespace
