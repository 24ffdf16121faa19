// The agent profile's status and cookie commands on fixture cookie databases in Chromium's schema,
// without a Chrome: the file is read from a private copy and edited only when no Chrome holds it.
#include "permissions/profile_commands.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "browser/profile_cookies.h"
#include "data_dirs/account.h"
#include "rt/runtime.h"
#include "support/fake_clock.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

// Exercises the profile status, the clearing of one domain's cookies and the profile reset inside
// a temporary home. Tests build a SQLite cookie file with write_cookies, run a command, then read
// the file back with stored_hosts or check what is left on disk. Where a browser must seem to hold
// the profile, stand_in spawns a bash process whose command line carries the profile switch, and
// TearDown kills and reaps it. TMPDIR points at the fixture's own folder while a test runs, so an
// empty tmp_ afterwards shows that no private copy stayed behind.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Chromium's cookie table as its profiles hold it.
constexpr const char* kCookiesSchema =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
    "top_frame_site_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,"
    "encrypted_value BLOB NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,"
    "is_secure INTEGER NOT NULL,is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,"
    "has_expires INTEGER NOT NULL,is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,"
    "samesite INTEGER NOT NULL,source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,"
    "last_update_utc INTEGER NOT NULL,"
    "UNIQUE (host_key, top_frame_site_key, name, path, source_scheme, source_port));";

// Only the columns that differ between rows; write_cookies fills the others with constants.
struct Cookie {
  std::string host;
  std::string name;
  // Stored as last_access_utc. Small numbers do, because the expected listings depend only on
  // their order: the larger is the more recent.
  std::int64_t last_access;
};

// The schema is created without IF NOT EXISTS, so the database must not hold these tables yet; a
// second call on the same path throws unless the file was deleted in between, as a successful
// reset does.
void write_cookies(const fs::path& database, const std::vector<Cookie>& cookies) {
  fs::create_directories(database.parent_path());
  SQLite::Database db(database.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec(kCookiesSchema);
  // Rolls back when destroyed without a commit, so a throwing insert leaves no rows behind.
  SQLite::Transaction transaction(db);
  // Values go by column position, so this list must follow the order of kCookiesSchema. With the
  // other key columns constant, the UNIQUE rule means that a host and name pair may appear only
  // once per fixture.
  SQLite::Statement insert(db,
                           "INSERT INTO cookies VALUES (1, ?1, '', ?2, 'v', x'', '/', 0, 0, 0, ?3, "
                           "0, 1, 1, 0, 2, 443, 1)");
  for (const auto& cookie : cookies) {
    insert.bind(1, cookie.host);
    insert.bind(2, cookie.name);
    insert.bind(3, cookie.last_access);
    insert.exec();
    // A statement that has been stepped must be reset before it takes new bindings for the next
    // row.
    insert.reset();
  }
  transaction.commit();
}

// Gives each row as "host name". SQLite compares text by bytes here, so a leading dot sorts before
// capitals and capitals before small letters; expected lists must be written in that order.
// Opening read-only makes a missing file an error instead of creating an empty one.
std::vector<std::string> stored_hosts(const fs::path& database) {
  SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
  SQLite::Statement query(db,
                          "SELECT host_key || ' ' || name FROM cookies ORDER BY host_key, name");
  std::vector<std::string> out;
  while (query.executeStep())
    out.push_back(query.getColumn(0).getString());
  return out;
}

class ProfileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
    // The private copies go under a temporary folder of the test's own, to be seen gone.
    tmp_ = home_.root() / "tmp";
    fs::create_directories(tmp_);
    const char* before = ::getenv("TMPDIR");
    // Copied into a string because the setenv below may invalidate the pointer from getenv. No
    // value means the variable was unset, which TearDown restores differently from an empty one.
    tmpdir_before_ = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (tmpdir_before_) {
      ::setenv("TMPDIR", tmpdir_before_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const int fd : stdin_pipes_)
      ::close(fd);
    data_dirs::testing::forget_current_account();
  }

  fs::path profile() const { return browser::agent_profile_dir(); }
  fs::path cookies() const { return profile() / "Default" / "Cookies"; }

  std::expected<void, std::string> clear(std::string domain) {
    return rt::block_on(runtime_, permissions::clear_domain_cookies(nullptr, std::move(domain),
                                                                    {.runtime = &runtime_}));
  }

  // A stand-in Chrome holding the profile: `trap` decides what it does with TERM. Its standard
  // input is a pipe the test keeps open, so it waits without children of its own.
  // `extra` arguments follow the profile switch ("--type=utility" makes it one of Chrome's
  // children).
  pid_t stand_in(const std::string& trap, std::vector<std::string> extra = {}) {
    const fs::path ready = home_.root() / ("ready-" + std::to_string(children_.size()));
    // After the script, bash takes "chrome" as $0 and the ready path as $1; the profile switch is
    // there only to be seen on the command line. The ready file is written after `trap` has run,
    // so once it exists the signal handling is in place.
    std::vector<std::string> args = {
        "bash",   "-c",           trap + "; : > \"$1\"; read -r line",
        "chrome", ready.string(), "--user-data-dir=" + profile().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // These pointers reach into args, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps both ends out of the spawned processes; the copy that dup2 puts on
    // descriptor 0 does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // Both ends are recorded before the spawn, so TearDown closes them even when a later step
    // returns -1.
    stdin_pipes_.push_back(fds[0]);
    stdin_pipes_.push_back(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn must not reach children_: TearDown would call kill with -1, which signals
    // every process the user may signal.
    if (rc != 0) return -1;
    children_.push_back(pid);
    if (!test::wait_until([&] { return fs::exists(ready); })) return -1;
    return pid;
  }

  // Declared before runtime_ and so destroyed after it: blocking work has ended by the time the
  // folder goes.
  test::TempHome home_;
  fs::path tmp_;
  std::optional<std::string> tmpdir_before_;
  // The commands' blocking work runs here too, so that the runtime's end waits for it: on the
  // process-wide pool it could still be handing its result to this runtime after it was gone.
  rt::Runtime runtime_{{.io_threads = 1, .blocking_threads = 1}};
  std::vector<pid_t> children_;
  std::vector<int> stdin_pipes_;
};

TEST_F(ProfileCommands, StatusListsSitesMostRecentFirstOnceWithoutLeadingDots) {
  EXPECT_EQ(permissions::browser_profile_status(profile()),
            (permissions::BrowserProfileStatus{false, profile().string(), {}}));
  EXPECT_EQ(core::to_json_text(permissions::browser_profile_status(profile()).to_json()),
            R"({"exists":false,"path":")" + profile().string() + R"(","sessions":[]})");
  fs::create_directories(profile());
  EXPECT_EQ(permissions::browser_profile_status(profile()),
            (permissions::BrowserProfileStatus{true, profile().string(), {}}));

  // By latest access: .shop.test at 500 gives shop.test, mail.shop.test follows at 300, and
  // ..old.test at 50 loses both dots. The rows at 200 and 100 repeat sites already listed and add
  // nothing.
  write_cookies(cookies(), {{"shop.test", "a", 100},
                            {"mail.shop.test", "b", 300},
                            {".shop.test", "c", 500},
                            {"..old.test", "d", 50},
                            {"mail.shop.test", "e", 200}});
  EXPECT_EQ(permissions::browser_profile_status(profile()).sessions,
            (std::vector<std::string>{"shop.test", "mail.shop.test", "old.test"}));
  // Every copy was removed again.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(ProfileCommands, CallsAtTheSameTimeEachReadTheirOwnCopy) {
  std::vector<Cookie> stored;
  std::vector<std::string> wanted;
  for (int i = 0; i < 200; ++i) {
    stored.push_back({"site" + std::to_string(i) + ".test", "a", i});
    // The loop index is also the access time, so later sites are more recent and go to the front:
    // site199.test comes first.
    wanted.insert(wanted.begin(), "site" + std::to_string(i) + ".test");
  }
  write_cookies(cookies(), stored);
  std::vector<std::vector<std::string>> seen(8);
  {
    // Each thread writes only its own element of seen, and the end of this block joins them all
    // before the results are read.
    std::vector<std::jthread> callers;
    for (auto& sites : seen)
      callers.emplace_back(
          [&] { sites = permissions::browser_profile_status(profile()).sessions; });
  }
  for (const auto& sites : seen)
    EXPECT_EQ(sites, wanted);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(ProfileCommands, AnUnreadableCookieFileGivesNoSessionsAndLeavesNoCopy) {
  fs::create_directories(cookies().parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // status is asked for.
  std::ofstream(cookies()) << "not a database";
  EXPECT_EQ(permissions::browser_profile_status(profile()),
            (permissions::BrowserProfileStatus{true, profile().string(), {}}));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Host matching is exact and case-sensitive: subdomains stay, dotted or not, and so does
// Shop.test.
TEST_F(ProfileCommands, ClearingRemovesExactlyTheHostAndItsDottedForm) {
  write_cookies(cookies(), {{"shop.test", "a", 1},
                            {".shop.test", "b", 2},
                            {"mail.shop.test", "c", 3},
                            {".mail.shop.test", "d", 4},
                            {"Shop.test", "e", 5}});
  ASSERT_TRUE(clear("shop.test"));
  EXPECT_THAT(stored_hosts(cookies()),
              ElementsAre(".mail.shop.test d", "Shop.test e", "mail.shop.test c"));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(ProfileCommands, ClearingWithoutACookieFileSucceedsAndCreatesNothing) {
  ASSERT_TRUE(clear("shop.test"));
  EXPECT_FALSE(fs::exists(profile()));
}

TEST_F(ProfileCommands, ClearingUnderAChromeWeCannotReachIsRefusedAndLeavesTheFile) {
  write_cookies(cookies(), {{"shop.test", "a", 1}});
  ASSERT_GT(stand_in("trap '' TERM"), 0);
  EXPECT_EQ(clear("shop.test").error(),
            "Marrowlight's Chrome is running but can't be reached, so its cookies were left as "
            "they are. Quit it and try again.");
  EXPECT_THAT(stored_hosts(cookies()), ElementsAre("shop.test a"));
}

TEST_F(ProfileCommands, ResetWaitsForChromeToExitThenDeletesTheProfile) {
  write_cookies(cookies(), {{"shop.test", "a", 1}});
  // Exits a moment after TERM, writing its cookies on the way out as Chrome does: a folder
  // deleted before the exit would be there again afterwards.
  const fs::path last_write = cookies();
  // The paths stand unquoted inside a single-quoted trap, so they must hold no spaces or quotes.
  // The final exit is needed because a handler that merely returns does not end bash.
  const pid_t chrome = stand_in("trap 'sleep 0.3; mkdir -p " + last_write.parent_path().string() +
                                " && : > " + last_write.string() + "; exit 0' TERM");
  ASSERT_GT(chrome, 0);
  auto reset = rt::block_on(runtime_, permissions::reset_browser_profile({.runtime = &runtime_}));
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_TRUE(test::process_gone(chrome));
  EXPECT_FALSE(fs::exists(profile()));
  // Nothing there: success.
  EXPECT_TRUE(rt::block_on(runtime_, permissions::reset_browser_profile({.runtime = &runtime_})));
}

// Chrome's network service outlives its browser process a moment and writes the cookie database
// on the way out: the reset waits for it whether it asked the browser to quit or found it gone
// already.
TEST_F(ProfileCommands, ResetWaitsForChromesChildrenToo) {
  for (const bool browser_running : {true, false}) {
    SCOPED_TRACE(browser_running ? "the browser quits when asked" : "the browser has exited");
    write_cookies(cookies(), {{"shop.test", "a", 1}});
    const fs::path alive = home_.root() / "browser-alive";
    std::ofstream(alive).put('\n');
    if (browser_running) {
      ASSERT_GT(stand_in("trap 'rm -f " + alive.string() + "; exit 0' TERM"), 0);
    }
    // A background subshell polls for the file, waits 0.3 s more, writes the cookie file again and
    // then ends the main bash, whose pid is $$ even in a subshell. The closing `true` is needed
    // because stand_in appends a semicolon, and "&;" is a syntax error.
    const pid_t child =
        stand_in("(while [ -e " + alive.string() + " ]; do sleep 0.05; done; sleep 0.3; mkdir -p " +
                     cookies().parent_path().string() + " && : > " + cookies().string() +
                     "; kill $$) & true",
                 {"--type=utility"});
    ASSERT_GT(child, 0);
    // With no browser to remove the file, the test does so just before the reset, which then
    // starts while the child is still in its last 0.3 s.
    if (!browser_running) fs::remove(alive);
    auto reset = rt::block_on(runtime_, permissions::reset_browser_profile({.runtime = &runtime_}));
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_TRUE(test::process_gone(child));
    EXPECT_FALSE(fs::exists(profile()));
  }
}

TEST_F(ProfileCommands, ResetUnderAChromeThatIgnoresTermGivesUpAndKeepsTheProfile) {
  fs::create_directories(profile());
  ASSERT_GT(stand_in("trap '' TERM"), 0);
  test::FakeClock clock;
  auto reset = rt::block_on(
      runtime_, permissions::reset_browser_profile({.runtime = &runtime_, .clock = &clock}));
  EXPECT_EQ(reset.error(), "Marrowlight's Chrome didn't quit. Quit it and try again.");
  EXPECT_TRUE(fs::exists(profile()));
}

}  // namespace
