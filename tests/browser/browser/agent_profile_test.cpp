/*
 * Checks the steps that prepare and guard the agent's Chrome profile, from the profile folder and
 * the program to run, through its arguments and DevTools port, to the lock Chrome leaves in the
 * folder. Parsers and filters are fed literal text. The folder, program and port checks work on
 * real files under a temporary home, with the search path and the proc folder passed in as
 * arguments. The lock test alone starts a process: it has to see it in the process list before
 * checking the lock, and it ends and collects it afterwards.
 */
#include "browser/agent_profile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "browser/agent_chrome.h"
#include "browser/chrome_process.h"
#include "browser/open_profile.h"
#include "browser/socket_owner.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(DevToolsActivePort, ReadsPortAndBrowserPathFromTheFirstTwoLines) {
  // An empty endpoint means the text as a whole is refused; there is no partial result with a port
  // but no path.
  struct Case {
    std::string text;
    std::optional<std::string> endpoint;
  };
  // The second row shows what is tolerated: blanks and the carriage return are trimmed, the plus
  // sign is accepted, so the port is 9222, and the third line is ignored. 70000 is refused because
  // a port ends at 65535. A path outside /devtools/browser/ is refused even with a good port.
  const Case cases[] = {
      {"9222\n/devtools/browser/x\n", "ws://127.0.0.1:9222/devtools/browser/x"},
      {"  +9222 \r\n /devtools/browser/abc \r\nignored\n",
       "ws://127.0.0.1:9222/devtools/browser/abc"},
      {"9222\n/devtools/browser/x", "ws://127.0.0.1:9222/devtools/browser/x"},
      {"70000\n/devtools/browser/x\n", std::nullopt},
      {"-1\n/devtools/browser/x\n", std::nullopt},
      {"abc\n/devtools/browser/x\n", std::nullopt},
      {"9222\n", std::nullopt},
      {"9222", std::nullopt},
      {"9222\n/json/version\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser::parse_devtools_active_port(c.text), c.endpoint) << c.text;
  }
  // This is the way back: the port is taken out of an endpoint of the form built above, while an
  // address with another host and path gives none.
  EXPECT_EQ(browser::endpoint_port("ws://127.0.0.1:9222/devtools/browser/x"), 9222);
  EXPECT_EQ(browser::endpoint_port("ws://example.org:9222/x"), std::nullopt);
}

TEST(AgentChromeArgs, AreTheAgentSwitchesWithThePipeInsteadOfAPort) {
  // ElementsAre compares order and count too, so an added or moved switch fails here. The folder
  // with a space stays one argument without quotes, because each element is passed as an argument
  // of its own. The process search recognises a browser by this same --user-data-dir= form, so the
  // two have to change together.
  EXPECT_THAT(browser::agent_chrome_args("/home/a b/P"),
              ::testing::ElementsAre(
                  "--user-data-dir=/home/a b/P", "--profile-directory=Default",
                  "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                  "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding",
                  "--disable-background-timer-throttling", "--allow-pre-commit-input"));
}

// Gives the permission bits alone: 07777 masks off the file type that st_mode also carries. The
// struct starts zeroed, so a path that cannot be read gives mode 0 and fails a comparison with
// 0700.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class ProfileFolders : public ::testing::Test {
 protected:
  test::TempHome home_;
};

TEST_F(ProfileFolders, AreCreatedOwnerOnlyAtEveryNewLevelWhateverTheUmask) {
  // With the umask cleared nothing narrows a default mode, so 0700 can only come from the code
  // that makes the folders. The umask belongs to the whole process, which is why it is put back
  // before the assertions, as a failing ASSERT leaves the test at once.
  const mode_t old_mask = ::umask(0);
  const fs::path account = home_.root() / "data" / "users" / "nurse@clinic";
  const fs::path profile = account / "chrome-profile";
  auto made = browser::create_private_dir(profile);
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().display();
  // The one call had to make all four levels. Checking the last alone would miss parents left open
  // to other users.
  for (const fs::path& folder :
       {home_.root() / "data", home_.root() / "data" / "users", account, profile}) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }
  // An existing profile made with the default mode is tightened.
  fs::permissions(profile, fs::perms(0755));
  ASSERT_TRUE(browser::create_private_dir(profile));
  EXPECT_EQ(mode_of(profile), 0700u);
}

TEST_F(ProfileFolders, TheLegacyFolderMovesOnlyWhenTheProfileIsMissing) {
  const fs::path legacy = home_.root() / "legacy";
  const fs::path profile = home_.root() / "users" / "a" / "chrome-profile";
  // The cookie file is a marker: where it turns up later tells whether the folder was moved with
  // its content.
  fs::create_directories(legacy / "Default");
  std::ofstream(legacy / "Default" / "Cookies") << "c";

  // Both present: both left alone.
  fs::create_directories(profile);
  // Success is also the result when nothing is moved, so the files have to be checked to tell the
  // cases apart.
  ASSERT_TRUE(browser::adopt_legacy_profile(legacy, profile));
  EXPECT_TRUE(fs::exists(legacy / "Default" / "Cookies"));
  EXPECT_FALSE(fs::exists(profile / "Default"));

  // Only the legacy folder: it becomes the profile.
  fs::remove_all(profile);
  ASSERT_TRUE(browser::adopt_legacy_profile(legacy, profile));
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::exists(profile / "Default" / "Cookies"));
  // The parent was left over from the test's own create_directories with the default mode, so 0700
  // here means that adopting also tightens a parent that already exists.
  EXPECT_EQ(mode_of(profile.parent_path()), 0700u);

  // Neither: nothing happens.
  ASSERT_TRUE(browser::adopt_legacy_profile(home_.root() / "none", home_.root() / "p2"));
  EXPECT_FALSE(fs::exists(home_.root() / "p2"));
}

TEST_F(ProfileFolders, AFailedMoveSaysWhatItWasDoing) {
  const fs::path legacy = home_.root() / "legacy";
  fs::create_directories(legacy);
  // The profile's parent is a file: the folder cannot be made.
  std::ofstream(home_.root() / "blocked") << "x";
  auto adopted = browser::adopt_legacy_profile(legacy, home_.root() / "blocked" / "chrome-profile");
  ASSERT_FALSE(adopted);
  // After a failure the legacy folder still holds the only copy of the profile, so it must stay
  // where it was.
  EXPECT_TRUE(fs::exists(legacy));
}

TEST(FindChrome, TakesTheFirstProgramOfTheListThenTheFirstFolder) {
  test::TempHome home;
  const fs::path a = home.root() / "a", b = home.root() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // The mode is set explicitly, so the execute bit does not depend on the umask of the run.
  auto make = [](const fs::path& file, bool executable) {
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
  };
  make(a / "chromium", true);
  make(b / "google-chrome", true);
  make(a / "google-chrome-stable", false);  // not executable: skipped
  // The two colons leave an empty entry in the middle of the path, and the search has to get past
  // it to reach b.
  const std::string path = a.string() + "::" + b.string();
  // The program's rank comes before the folder's: google-chrome in the second folder wins over
  // chromium in the first. Once it is removed, the search falls back to chromium in a.
  EXPECT_EQ(browser::find_chrome(path), b / "google-chrome");
  fs::remove(b / "google-chrome");
  EXPECT_EQ(browser::find_chrome(path), a / "chromium");
  EXPECT_EQ(browser::find_chrome(""), std::nullopt);
}

TEST(SocketOwner, ListeningSocketsOfAPortGiveTheirUids) {
  // The rows follow /proc/net/tcp, where ports are in hex: 1F90 is 8080 and 1F91 is 8081. State 0A
  // is a listening socket and 01 an established one, so row 1, on port 8080 with uid 0, is left
  // out and 8080 gives uid 1000 alone.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "1 1 0\n"
      "   1: 0100007F:1F90 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000     0        0 "
      "2 1 0\n"
      "   2: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000   999        0 "
      "3 1 0\n";
  EXPECT_THAT(browser::listening_uids_in(table, 8080), ::testing::ElementsAre(1000u));
  EXPECT_THAT(browser::listening_uids_in(table, 8081), ::testing::ElementsAre(999u));
  EXPECT_THAT(browser::listening_uids_in(table, 9222), ::testing::IsEmpty());
}

TEST(SocketOwner, APortIsOursOnlyWhenEveryListenerIsOurs) {
  test::TempHome home;
  const fs::path proc = home.root() / "proc";
  fs::create_directories(proc / "net");
  const std::string header =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
  // The same port is listened on by uid 1000 over IPv4 and by uid 1001 over IPv6, so a lookup that
  // read just one of the tables would give a wrong answer. Each temporary stream closes at the end
  // of its statement, which puts the text on disk before the checks read it.
  std::ofstream(proc / "net" / "tcp")
      << header << "   0: 0100007F:1F90 00000000:0000 0A 0:0 0:0 0  1000 0 1\n";
  std::ofstream(proc / "net" / "tcp6")
      << header
      << "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 0:0 "
         "0:0 0  1001 0 1\n";
  EXPECT_FALSE(browser::port_belongs_to(8080, 1000, proc));
  EXPECT_TRUE(browser::port_held_by_other(8080, 1000, proc));
  // Opening the file again truncates it, so the IPv6 table has no sockets left and uid 1000 is the
  // sole listener.
  std::ofstream(proc / "net" / "tcp6") << header;
  EXPECT_TRUE(browser::port_belongs_to(8080, 1000, proc));
  EXPECT_FALSE(browser::port_held_by_other(8080, 1000, proc));
  // Uid 0 gets no exception: a listener of uid 1000 is foreign to it as well.
  EXPECT_FALSE(browser::port_belongs_to(8080, 0, proc));
  EXPECT_FALSE(browser::port_belongs_to(9222, 1000, proc));
  // Nobody listening is nobody else's either.
  EXPECT_FALSE(browser::port_held_by_other(9222, 1000, proc));
  // The two yes-or-no questions are both false for an unused port; the holder names that third
  // case outright.
  EXPECT_EQ(browser::port_holder(9222, 1000, proc), browser::PortHolder::nobody);
  EXPECT_EQ(browser::port_holder(8080, 1000, proc), browser::PortHolder::this_user);
  EXPECT_EQ(browser::port_holder(8080, 0, proc), browser::PortHolder::other_user);
}

}  // namespace

namespace {

TEST(WebAddress, OnlyHttpAndHttpsAddressesReachChromesArguments) {
  struct Case {
    std::string url;
    bool passes;
  };
  const Case cases[] = {
      {"https://portal.clinic.example/login", true},
      {"http://127.0.0.1:8080/", true},
      {"--remote-debugging-port=9222", false},
      {"--user-data-dir=/tmp/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"chrome://settings", false},
      {"portal.clinic.example", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = browser::checked_web_address(c.url);
    EXPECT_EQ(checked.has_value(), c.passes) << c.url;
    if (!c.passes) {
      EXPECT_EQ(checked.error(), "Only http and https addresses can be opened");
    }
  }
}

TEST(ProfileLock, NamesAProcessOnThisComputerAndIsHeldOnlyByAChromeOnTheProfile) {
  test::TempHome home;
  const fs::path profile = home.root() / "profile";
  fs::create_directories(profile);
  // The buffer is zeroed and its last byte held back, because gethostname need not terminate a
  // name it had to cut.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  // A stand-in for a Chrome on the profile: its command line names the profile, and it lives
  // until its input closes.
  pid_t chrome = -1;
  std::vector<char*> argv;
  // After -c and its script, bash takes the next word as its own name and the rest as parameters.
  // The switch thus shows in the command line without bash acting on it.
  std::vector<std::string> shell = {"bash", "-c", "read -r line", "chrome",
                                    "--user-data-dir=" + profile.string()};
  for (auto& arg : shell)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  int input[2];
  // Close-on-exec keeps the write end out of the child. If the child held a copy, closing ours
  // would not end its input, and the final waitpid would hang.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  ASSERT_EQ(::posix_spawnp(&chrome, "bash", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ASSERT_TRUE(
      test::wait_until([&] { return !browser::chrome_pids_using_profile(profile).empty(); }));
  const std::string me = std::to_string(::getpid());
  const std::string it = std::to_string(chrome);
  struct Case {
    std::optional<std::string> link;  // the SingletonLock's target; none: no lock
    std::optional<std::int32_t> pid;
    std::optional<std::int32_t> holder;
  };
  // A lock's target is the host name, a dash and a pid. With another host the number says nothing
  // about a process here, so no pid is given although that number is in use locally.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::string(host) + "-" + it, chrome, chrome},
      // Alive, but not a Chrome on the profile (a pid taken again since).
      {std::string(host) + "-" + me, ::getpid(), std::nullopt},
      {"elsewhere.example-" + it, std::nullopt, std::nullopt},
      {std::string(host) + "-x" + it, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The old link has to go first, since create_symlink throws when the name is taken. For the
    // first row this leaves the folder without a lock.
    fs::remove(profile / "SingletonLock");
    if (c.link) fs::create_symlink(*c.link, profile / "SingletonLock");
    EXPECT_EQ(browser::profile_lock_pid(profile), c.pid) << c.link.value_or("no lock");
    EXPECT_EQ(browser::profile_lock_holder(profile), c.holder) << c.link.value_or("no lock");
  }
  ::close(input[1]);  // ends the stand-in
  ::waitpid(chrome, nullptr, 0);
}

}  // namespace
