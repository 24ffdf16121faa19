#include "updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/app_state.h"
#include "core/log.h"
#include "rt/runtime.h"
#include "storage/saver.h"
#include "support/build_paths.h"
#include "support/fake_backend.h"
#include "support/process_watch.h"
#include "update_package.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::LogStream;

constexpr const char* kFeedPath = "/computer/latest.json";
// Set in the children of the restart tests, to the install folder.
constexpr const char* kChildEnv = "MARROWLIGHT_UPDATER_TEST_CHILD";
constexpr const char* kPackagePath = "/computer/marrowlight-computer-0.3.0.tar.gz";
const std::string kUpToDate = "Marrowlight Computer \u2014 up to date";
const std::string kUpdating = "Marrowlight Computer \u2014 updating to 0.3.0\u2026";
const std::string kAfterTask = "Marrowlight Computer \u2014 0.3.0 installs after the current task";

// The lines of `text` that start with one of `starts`, in their order.
std::vector<std::string> lines_starting(const std::string& text,
                                        std::initializer_list<std::string_view> starts) {
  // Order and duplicates are kept, so a test can compare the sequence of events while the test
  // framework's own output is dropped.
  std::vector<std::string> kept;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (std::ranges::any_of(starts,
                            [&](std::string_view start) { return line.starts_with(start); }))
      kept.push_back(line);
  }
  return kept;
}

// A clock whose sleeps wait until the test lets them end, so the test decides when the hourly
// check comes. Once closed, sleeps park for an hour of real time (the runtime drops them).
class GateClock final : public core::Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  // Blocks the calling thread until a release is left over for it. released_ and passed_ are
  // running totals, so a release that comes before the sleep is not lost: with released_ 1 and
  // passed_ 0 the next sleep returns zero at once and makes passed_ 1, and the one after it waits
  // again.
  Duration begin_sleep(Duration d) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so a test that sees the new entry in sleeps() knows the caller has
    // reached its pause.
    sleeps_.push_back(d);
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_ || released_ > passed_; });
    if (closed_) return std::chrono::hours(1);
    ++passed_;
    return Duration::zero();
  }
  void release_one() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void close() {
    // Wakes every waiting sleep, since a thread still inside begin_sleep would otherwise wait for
    // a release that no longer comes.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Duration> sleeps_;
  int released_ = 0;
  int passed_ = 0;
  bool closed_ = false;
};

// One logged line with the stream it went to, so that a failure logged on the normal stream counts
// as a mismatch too.
struct Line {
  LogStream stream;
  std::string text;
  bool operator==(const Line&) const = default;
};
// The test framework prints a Line through this when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << (line.stream == LogStream::err ? "err: " : "out: ") << line.text;
}
Line out(std::string text) {
  return {LogStream::out, std::move(text)};
}
Line err(std::string text) {
  return {LogStream::err, std::move(text)};
}

// The key pair is made once for the whole program (minisign takes a moment per pair).
struct Keys {
  // Declared before the key pairs, since their initializers use this path and members are
  // initialized in the order they are declared.
  fs::path folder = fs::temp_directory_path() / ("updater-keys-" + std::to_string(getpid()));
  test::SigningKey ours = test::SigningKey::make(folder / "ours");
  test::SigningKey other = test::SigningKey::make(folder / "other");
  ~Keys() { fs::remove_all(folder); }
};
// The keys are made on the first call, so a restart child, which gets its key from the environment
// and does not call this, spends no time on them. The destructor removes the folder when the
// program exits normally.
Keys& keys() {
  static Keys keys;
  return keys;
}

// Runs the updater in this process on a fresh 0.2.4 install. The callbacks may be called on the
// runtime's threads, so what they record is guarded by mutex_, and tests read it through the
// copying accessors.
class Updater : public testing::Test {
 public:
  Updater() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/updater-test-XXXXXX";
    work_ = mkdtemp(pattern);
    // lib_ holds nothing but the install folder, which lets a test spot a temporary or backup
    // folder left beside it.
    lib_ = work_ / "lib";
    folder_ = lib_ / "marrowlight-computer";
    test::make_install(folder_, "0.2.4");
    // The sink serves the whole process and captures `this`, so the destructor has to take it out
    // again. Lines of other parts, such as the storage, are dropped to keep the exact comparisons
    // stable.
    core::set_log_sink([this](LogStream stream, const std::string& line) {
      if (!line.starts_with("[updater]")) return;
      std::lock_guard lock(mutex_);
      lines_.push_back({stream, line});
    });
    handle_ = std::make_shared<updater::Context>();
    handle_->settings = {{feed_.url(kFeedPath)}, keys().ours.config_pubkey(), "0.2.4"};
    handle_->platform.tls = feed_.tls_options();
    handle_->platform.place = {folder_, "marrowlight-computer"};
    handle_->app = app_;
    handle_->set_tooltip = [this](std::string text) {
      std::lock_guard lock(mutex_);
      tooltips_.push_back(std::move(text));
    };
    handle_->report = [this](const updater::Status& status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status.state + ": " + status.text);
    };
    // Only notes that a restart was about to happen; expect_old_version_kept then fails if this
    // was ever set.
    handle_->before_restart = [this] { restarts_ = true; };
    handle_->clock = &clock_;
    handle_->runtime = &runtime_;
  }
  ~Updater() override {
    // Comes first, so that no task is still held in begin_sleep when the runtime is destroyed
    // after this body.
    clock_.close();
    core::set_log_sink({});
    // One test takes the write permission from lib_, and without it an ordinary user could not
    // delete what lies in it.
    chmod(lib_.c_str(), 0755);
    fs::remove_all(work_);
  }

  // Offers `version` whose package is `package`, signed with `signature`.
  void offer(const std::string& version, const std::string& package, const std::string& signature) {
    // The signature travels in the feed document and the package under its own path, so a test can
    // pair any package with any signature.
    feed_.on("GET", kFeedPath,
             {.body = test::feed_document(version, feed_.url(kPackagePath), signature)});
    feed_.on("GET", kPackagePath, {.body = package});
  }
  // The 0.3.0 package signed for 0.3.0 with our key.
  std::string offer_good_update() {
    // make_package returns the bytes but also leaves them in work_ as package-0.3.0.tar.gz, and
    // that file is what gets signed. The bytes are returned for tests that hold back the download
    // and answer it themselves.
    auto package = test::make_package(work_, "0.3.0");
    offer("0.3.0", package, keys().ours.sign(work_ / "package-0.3.0.tar.gz", "version:0.3.0"));
    return package;
  }
  // Offers 0.3.0 as a package of what `content` holds, signed for 0.3.0 with our key.
  void offer_folder(const fs::path& content) {
    // The archive is named after the folder: `no-library` becomes no-library.tar.gz in work_,
    // outside the folder being packed.
    auto path = work_ / (content.filename().string() + ".tar.gz");
    test::run_tool({"tar", "--create", "--gzip", "--file", path.string(), "--directory",
                    content.string(), "."});
    offer("0.3.0", test::read_text(path), keys().ours.sign(path, "version:0.3.0"));
  }

  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> tooltips() {
    std::lock_guard lock(mutex_);
    return tooltips_;
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::size_t requests_of(const std::string& path) const {
    std::size_t n = 0;
    // The comparison adds 1 for a matching request and 0 for another.
    for (const auto& r : feed_.requests())
      n += r.target == path;
    return n;
  }
  // Returns when the check has ended, so tests can compare the records right after it without
  // waiting.
  void run_check(bool manual) { rt::block_on(runtime_, updater::check(handle_, manual)); }

  // Runs this program again with only the test `name` of UpdaterRestartChild, on the install in
  // `folder` and the feed offered here; `also` sets variables of its own. The child's outcome once
  // it and every program it exec'd ended.
  core::Result<core::ProcessExit> run_restart_child(
      const std::string& name, const fs::path& folder,
      std::map<std::string, std::optional<std::string>> also = {}) {
    auto ca = work_ / "ca.pem";
    test::write_text(ca, feed_.ca_pem());
    // insert keeps an entry that is already there, so a value given in `also` wins over the one
    // set here.
    also.insert({{kChildEnv, folder.string()},
                 {"MARROWLIGHT_UPDATER_TEST_FEED", feed_.url(kFeedPath)},
                 {"MARROWLIGHT_UPDATER_TEST_KEY", keys().ours.config_pubkey()},
                 {"MARROWLIGHT_UPDATER_TEST_CA", ca.string()}});
    // The link names the test program that is running now, so the child is the same build. The
    // filter keeps it to the child suite, or it would run the tests that start children again.
    return core::run_process({.argv = {fs::read_symlink("/proc/self/exe").string(),
                                       "--gtest_filter=UpdaterRestartChild." + name},
                              .environment = std::move(also)});
  }

  // The install folder still holds the old program and library, and nothing was left beside it.
  void expect_old_version_kept() {
    // The folder is compared by content and lib_ by its exact listing, so both a half-done
    // replacement and a leftover beside the install are noticed.
    EXPECT_EQ(test::read_text(folder_ / "marrowlight-computer"), test::program_script("0.2.4"));
    EXPECT_EQ(test::read_text(folder_ / test::kLibrary), test::library_text("0.2.4"));
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(lib_))
      beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"marrowlight-computer"});
    EXPECT_FALSE(restarts_);
  }

  // The runtime is declared last and so destroyed first, while the feed, the clock, the mutex and
  // the records its tasks use still exist.
  test::FakeBackend feed_{test::FakeBackend::Tls::on};
  GateClock clock_;
  fs::path work_, lib_, folder_;
  std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::string> tooltips_;
  std::vector<std::string> statuses_;
  std::atomic<bool> restarts_{false};
  // The program's state the updater is handed, for the tests to start and end runs on.
  std::shared_ptr<app::AppState> app_ =
      std::make_shared<app::AppState>(std::make_shared<std::atomic<bool>>(false));
  updater::AppHandle handle_;
  rt::Runtime runtime_{{.io_threads = 3, .blocking_threads = 4}};
};

TEST_F(Updater, ChecksAtStartThenHourlyAndOnlyAManualCheckSaysUpToDate) {
  feed_.on("GET", kFeedPath, {.status = 204});
  // watch goes on checking, so it is spawned and not waited for; the recorded sleeps tell the test
  // how far it has got.
  rt::spawn(runtime_, updater::watch(handle_));

  // The first check comes before any pause.
  ASSERT_TRUE(test::wait_until([&] { return clock_.sleeps().size() == 1; }));
  EXPECT_EQ(requests_of(kFeedPath), 1u);
  EXPECT_EQ(clock_.sleeps()[0], std::chrono::seconds(3600));
  EXPECT_EQ(lines(), std::vector<Line>{out("[updater] no update")});

  clock_.release_one();
  ASSERT_TRUE(test::wait_until([&] { return clock_.sleeps().size() == 2; }));
  EXPECT_EQ(requests_of(kFeedPath), 2u);
  EXPECT_EQ(lines(), (std::vector<Line>{out("[updater] no update"), out("[updater] no update")}));
  // Two checks that found nothing have left the tooltip alone; the manual one below must set it.
  EXPECT_TRUE(tooltips().empty());

  // Returns before the check is done, hence the wait for the third log line.
  updater::spawn_check(handle_);
  ASSERT_TRUE(test::wait_until([&] { return lines().size() == 3; }));
  EXPECT_EQ(tooltips(), std::vector<std::string>{kUpToDate});
  EXPECT_EQ(lines().back(), out("[updater] no update"));
}

TEST_F(Updater, AVersionNoNewerIsNoUpdate) {
  // The same version, an older one, and a pre-release of the current one, which ranks below its
  // release: 0.2.4-rc.1 comes before 0.2.4.
  for (const char* version : {"0.2.4", "0.2.3", "0.2.4-rc.1"}) {
    SCOPED_TRACE(version);
    lines_.clear();
    tooltips_.clear();
    offer(version, "unused", "unused");
    run_check(true);
    EXPECT_EQ(lines(), std::vector<Line>{out("[updater] no update")});
    EXPECT_EQ(tooltips(), std::vector<std::string>{kUpToDate});
  }
  // The package text is no real archive. It does no harm because a version that is not newer must
  // end the check before a download.
  EXPECT_EQ(requests_of(kPackagePath), 0u);
}

TEST_F(Updater, AFailedCheckShowsNothingAndLogsOneLine) {
  struct Case {
    const char* name;
    std::function<void(Updater&)> setup;
    std::string line;
  };
  // The log line tells two stages apart: `init failed` for a key or feed address that cannot be
  // used, `check failed` for a feed whose answer cannot.
  const Case cases[] = {
      {"unreadable key", [](Updater& t) { t.handle_->settings.pubkey = "not a key"; },
       "[updater] init failed: public key is malformed"},
      {"plain HTTP feed",
       [](Updater& t) { t.handle_->settings.endpoints = {"http://127.0.0.1:9/latest.json"}; },
       "[updater] init failed: update feed address is not HTTPS: http://127.0.0.1:9/latest.json"},
      {"feed error", [](Updater& t) { t.feed_.on("GET", kFeedPath, {.status = 500}); },
       "[updater] check failed: feed answered 500"},
      {"feed without package",
       [](Updater& t) { t.feed_.on("GET", kFeedPath, {.body = R"({"version":"0.3.0"})"}); },
       "[updater] check failed: feed has no `url` text"},
      {"package over plain HTTP",
       [](Updater& t) {
         t.feed_.on("GET", kFeedPath,
                    {.body = test::feed_document("0.3.0", "http://x.test/p.tar.gz", "sig")});
       },
       "[updater] check failed: feed package address is not HTTPS: http://x.test/p.tar.gz"},
      {"feed version malformed",
       [](Updater& t) {
         // A version needs three numbers, so `0.3` is refused although its package address is
         // HTTPS.
         t.feed_.on("GET", kFeedPath,
                    {.body = test::feed_document("0.3", "https://x.test/p.tar.gz", "sig")});
       },
       "[updater] check failed: feed invalid version `0.3`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases change the settings, so they are put back before each case; otherwise a
    // broken key would hide the later errors.
    handle_->settings = {{feed_.url(kFeedPath)}, keys().ours.config_pubkey(), "0.2.4"};
    lines_.clear();
    c.setup(*this);
    run_check(true);
    EXPECT_EQ(lines(), std::vector<Line>{err(c.line)});
    EXPECT_TRUE(tooltips().empty());
  }
}

// "Check for updates" shows what it came to in the program's window; the hourly check shows
// only what the user must know (an install, or one waiting for the task).
TEST_F(Updater, ACheckTheUserAskedForShowsItsOutcome) {
  const std::string checking = "checking: Checking for updates\u2026";
  struct Case {
    const char* name;
    std::function<void(Updater&)> setup;
    bool manual;
    std::vector<std::string> shown;
  };
  // Each case lists the complete sequence of statuses, so an extra one fails as well. An empty
  // list means the user must see nothing, as for an hourly check that finds no update or no feed.
  const Case cases[] = {
      {"up to date",
       [](Updater& t) { t.feed_.on("GET", kFeedPath, {.status = 204}); },
       true,
       {checking, "up_to_date: Marrowlight Computer 0.2.4 is up to date."}},
      {"feed down",
       [](Updater& t) { t.feed_.on("GET", kFeedPath, {.status = 503}); },
       true,
       {checking, "failed: Could not check for updates: feed answered 503."}},
      {"not set up",
       [](Updater& t) { t.handle_->settings.pubkey = "not a key"; },
       true,
       {checking, "failed: Updates are not set up in this build: public key is malformed."}},
      {"a bad package",
       [](Updater& t) {
         // Signed with the other key so that the check passes through `installing` and then fails;
         // a good package would replace the test process.
         auto package = test::make_package(t.work_, "0.3.0");
         t.offer("0.3.0", package,
                 keys().other.sign(t.work_ / "package-0.3.0.tar.gz", "version:0.3.0"));
       },
       true,
       {checking,
        "installing: Updating to 0.3.0\u2026 Marrowlight Computer restarts when it is installed.",
        "failed: The update could not be installed: signature was made with another key."}},
      {"a run going on",
       [](Updater& t) {
         t.offer_good_update();
         // The loop clears this flag before each setup, so the run started here does not defer the
         // cases that follow.
         t.app_->running()->store(true);
       },
       false,
       {"deferred: Version 0.3.0 installs after the current task."}},
      {"hourly, up to date",
       [](Updater& t) { t.feed_.on("GET", kFeedPath, {.status = 204}); },
       false,
       {}},
      {"hourly, feed down",
       [](Updater& t) { t.feed_.on("GET", kFeedPath, {.status = 503}); },
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handle_->settings = {{feed_.url(kFeedPath)}, keys().ours.config_pubkey(), "0.2.4"};
    app_->running()->store(false);
    statuses_.clear();
    c.setup(*this);
    run_check(c.manual);
    EXPECT_EQ(statuses(), c.shown);
  }
  expect_old_version_kept();
}

TEST_F(Updater, AnInstallNotOursShowsTheNewVersionAndWhoCanInstallIt) {
  offer_good_update();
  // The program's folder is now lib_, which holds the install folder as an entry, so it does not
  // pass as a folder made for the program alone.
  handle_->platform.place = {lib_, "marrowlight-computer"};
  run_check(true);
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{
                "checking: Checking for updates\u2026",
                "available: Version 0.3.0 is available. It cannot be installed from here (" +
                    (lib_ / "marrowlight-computer").string() +
                    " is not in an install folder of its own): ask whoever installed Marrowlight "
                    "Computer to update it."}));
}

TEST_F(Updater, AnUpdateFoundDuringARunDownloadsNothingAndNamesTheVersion) {
  offer_good_update();
  // The flag is set before the check, so the updater sees the run before it would download. That
  // is why kAfterTask is the first tooltip and kUpdating does not appear.
  app_->running()->store(true);
  run_check(false);
  EXPECT_EQ(lines(), (std::vector<Line>{out("[updater] found 0.3.0 (current 0.2.4)"),
                                        out("[updater] agent busy; deferring install")}));
  EXPECT_EQ(tooltips(), std::vector<std::string>{kAfterTask});
  EXPECT_EQ(requests_of(kPackagePath), 0u);
  expect_old_version_kept();
}

// Packages that must not be installed: each is downloaded, refused, and the old program stays.
TEST_F(Updater, APackageThatFailsItsChecksIsNotInstalled) {
  struct Case {
    const char* name;
    std::function<void(Updater&)> offer;
    std::string error;
  };
  // The errors come from successive barriers: the signature, the version in its trusted comment,
  // unpacking, and what the archive holds. A case for a later barrier has to pass the earlier
  // ones, which is why even the junk file is properly signed.
  const Case cases[] = {
      {"signed with another key",
       [](Updater& t) {
         auto package = test::make_package(t.work_, "0.3.0");
         t.offer("0.3.0", package,
                 keys().other.sign(t.work_ / "package-0.3.0.tar.gz", "version:0.3.0"));
       },
       "signature was made with another key"},
      {"changed after signing",
       [](Updater& t) {
         test::make_package(t.work_, "0.3.0");
         auto sig = keys().ours.sign(t.work_ / "package-0.3.0.tar.gz", "version:0.3.0");
         // The signature was made over the 0.3.0 archive, but the bytes offered are those of
         // 0.3.1, as if the download had been exchanged after signing.
         t.offer("0.3.0", test::make_package(t.work_, "0.3.1"), sig);
       },
       "signature does not match the package"},
      {"an older signed package replayed as new",
       [](Updater& t) {
         auto package = test::make_package(t.work_, "0.2.3");
         // The signature is genuine and fits these bytes. Only the comparison of the signed
         // version, 0.2.3, with the feed's 0.3.0 stops the old package from being installed.
         t.offer("0.3.0", package,
                 keys().ours.sign(t.work_ / "package-0.2.3.tar.gz", "version:0.2.3"));
       },
       "signed version 0.2.3 is not the offered version 0.3.0"},
      {"signature that binds no version",
       [](Updater& t) {
         auto package = test::make_package(t.work_, "0.3.0");
         t.offer("0.3.0", package,
                 keys().ours.sign(t.work_ / "package-0.3.0.tar.gz", "timestamp:1765700000"));
       },
       "signature names no version"},
      {"signed package without the program",
       [](Updater& t) {
         auto content = t.work_ / "empty";
         fs::create_directories(content);
         test::write_text(content / "README", "nothing here\n");
         t.offer_folder(content);
       },
       "package holds no program `marrowlight-computer`"},
      {"signed package with the program but not its library",
       [](Updater& t) {
         auto content = t.work_ / "no-library";
         test::make_install(content, "0.3.0");
         fs::remove(content / test::kLibrary);
         t.offer_folder(content);
       },
       "package holds no program library `libmarrowlight-computer.so`"},
      {"signed package whose library is a link",
       [](Updater& t) {
         auto content = t.work_ / "linked-library";
         test::make_install(content, "0.3.0");
         fs::remove(content / test::kLibrary);
         // The link points to the program beside it, so following it would find a regular file.
         // The refusal shows that the link itself is looked at.
         fs::create_symlink("marrowlight-computer", content / test::kLibrary);
         t.offer_folder(content);
       },
       "package holds no program library `libmarrowlight-computer.so`"},
      {"not a package",
       [](Updater& t) {
         auto path = t.work_ / "junk.tar.gz";
         test::write_text(path, "junk");
         t.offer("0.3.0", "junk", keys().ours.sign(path, "version:0.3.0"));
       },
       // tar's own words.
       "unpacking failed: gzip: stdin: not in gzip format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    tooltips_.clear();
    c.offer(*this);
    run_check(false);
    auto got = lines();
    // Stops here on a wrong count, since the lines below are read by index.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], out("[updater] found 0.3.0 (current 0.2.4)"));
    EXPECT_EQ(got[1], out("[updater] download finished"));
    EXPECT_EQ(got[2], err("[updater] install failed: " + c.error));
    // The tooltip stays until the menu-bar item is next refreshed.
    EXPECT_EQ(tooltips(), std::vector<std::string>{kUpdating});
    expect_old_version_kept();
    // Runs are admitted again and the next update may start.
    auto admitted = app_->admit_run();
    ASSERT_TRUE(admitted);
    app_->run_returned(*admitted);
    EXPECT_FALSE(handle_->updating.load());
  }
}

TEST_F(Updater, ARunThatStartsDuringTheDownloadDefersTheInstall) {
  auto bytes = offer_good_update();
  // The held reply stops the check in the middle of its download. The run must start after the
  // request arrived and before the release: earlier, the check would defer without downloading;
  // later, the install might already have begun.
  auto package = feed_.on_held("GET", kPackagePath);
  rt::spawn(runtime_, updater::check(handle_, false));
  ASSERT_TRUE(package.wait_for_request());
  auto run = app_->admit_run();
  ASSERT_TRUE(run);
  package.release({.body = bytes});

  ASSERT_TRUE(test::wait_until([&] { return lines().size() == 3; }));
  EXPECT_EQ(lines(), (std::vector<Line>{out("[updater] found 0.3.0 (current 0.2.4)"),
                                        out("[updater] download finished"),
                                        out("[updater] agent busy; deferring install")}));
  // The log line, the tooltip and the end of the update are separate steps on another thread, so
  // each is waited for before it is compared.
  ASSERT_TRUE(test::wait_until([&] { return tooltips().size() == 2; }));
  EXPECT_EQ(tooltips(), (std::vector<std::string>{kUpdating, kAfterTask}));
  ASSERT_TRUE(test::wait_until([&] { return !handle_->updating.load(); }));
  expect_old_version_kept();
  app_->run_returned(*run);
}

TEST_F(Updater, OverlappingChecksDownloadOnce) {
  auto package = test::make_package(work_, "0.3.0");
  // Signed by a key we do not trust, so that the one download ends without a restart.
  offer("0.3.0", package, keys().other.sign(work_ / "package-0.3.0.tar.gz", "version:0.3.0"));
  auto held = feed_.on_held("GET", kPackagePath);
  rt::spawn(runtime_, updater::check(handle_, false));
  ASSERT_TRUE(held.wait_for_request());

  // Runs to its end while the first download is still held, so its lines fall between the first
  // check's `found` and `download finished` and the order below is fixed.
  run_check(true);
  held.release({.body = package});
  ASSERT_TRUE(test::wait_until([&] { return lines().size() == 5; }));
  EXPECT_EQ(lines(),
            (std::vector<Line>{
                out("[updater] found 0.3.0 (current 0.2.4)"),
                out("[updater] found 0.3.0 (current 0.2.4)"),
                out("[updater] another update is under way"), out("[updater] download finished"),
                err("[updater] install failed: signature was made with another key")}));
  // Both checks found 0.3.0, but the second one left the download to the first.
  EXPECT_EQ(requests_of(kPackagePath), 1u);
  expect_old_version_kept();
}

TEST_F(Updater, AnInstallThatIsNotOursOnlyLogsTheNewVersion) {
  offer_good_update();
  std::string why;
  // Permission bits do not stop root, so as root the folder is given to another user instead. Each
  // way has its own reason in the log line.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder_.c_str(), 65534, 65534), 0);
    why = folder_.string() + " belongs to another user";
  } else {
    ASSERT_EQ(chmod(lib_.c_str(), 0555), 0);
    why = folder_.string() + " is not writable by this user";
  }
  run_check(false);
  EXPECT_EQ(lines(),
            (std::vector<Line>{out("[updater] found 0.3.0 (current 0.2.4)"),
                               out("[updater] 0.3.0 is available; not installing: " + why)}));
  EXPECT_TRUE(tooltips().empty());
  EXPECT_EQ(requests_of(kPackagePath), 0u);
}

TEST_F(Updater, AProgramOutsideAnInstallFolderOfItsOwnIsNeverReplaced) {
  offer_good_update();
  // As when running from a build tree: the folder holds more than the program.
  handle_->platform.place = {lib_, "marrowlight-computer"};
  run_check(false);
  EXPECT_EQ(lines(), (std::vector<Line>{out("[updater] found 0.3.0 (current 0.2.4)"),
                                        out("[updater] 0.3.0 is available; not installing: " +
                                            (lib_ / "marrowlight-computer").string() +
                                            " is not in an install folder of its own")}));
  EXPECT_EQ(requests_of(kPackagePath), 0u);
}

TEST(UpdaterInstall, AnInstallAndARunShutEachOtherOut) {
  app::AppState state(std::make_shared<std::atomic<bool>>(false));
  // The first claim holds until end_install, and it shuts out a second install as well as a run.
  ASSERT_TRUE(state.try_begin_install());
  EXPECT_FALSE(state.admit_run());
  EXPECT_FALSE(state.try_begin_install());
  state.end_install();
  auto run = state.admit_run();
  ASSERT_TRUE(run);
  EXPECT_FALSE(state.try_begin_install());
  state.run_returned(*run);
  // The flag alone, with no admitted run behind it, must also keep an install out.
  state.running()->store(true);
  EXPECT_FALSE(state.try_begin_install());
  state.running()->store(false);
  EXPECT_TRUE(state.try_begin_install());
}

// ---- The restart, for real: a child process installs the update and execs the new program.

// The handle of a child below, on the real clock: the feed, its certificate authority, the key
// and the install folder `folder` come from the environment.
updater::AppHandle child_handle(const char* folder) {
  // Call this only after the folder variable was found: run_restart_child sets it together with
  // the others, and getenv gives null for one that is not set. The caller adds the runtime and
  // whichever callbacks it wants to see in the output.
  auto handle = std::make_shared<updater::Context>();
  handle->settings = {{std::getenv("MARROWLIGHT_UPDATER_TEST_FEED")},
                      std::getenv("MARROWLIGHT_UPDATER_TEST_KEY"),
                      "0.2.4"};
  handle->platform.tls.extra_ca_pem = test::read_text(std::getenv("MARROWLIGHT_UPDATER_TEST_CA"));
  handle->platform.place = {folder, "marrowlight-computer"};
  handle->clock = &core::real_clock();
  return handle;
}

// Runs only as the child of the test below: the feed, its certificate authority, the key and
// the install folder come from the environment.
TEST(UpdaterRestartChild, DefersDuringARunThenInstallsAndRestarts) {
  const char* folder = std::getenv(kChildEnv);
  if (!folder) GTEST_SKIP() << "runs as the child of UpdaterRestart";
  rt::Runtime runtime;
  auto handle = child_handle(folder);
  // Starts with a run going on, so the first check defers. Clearing the flag lets the second check
  // install.
  auto app = std::make_shared<app::AppState>(std::make_shared<std::atomic<bool>>(true));
  handle->app = app;
  handle->set_tooltip = [](std::string text) { core::log("test", "tooltip: {}", text); };
  handle->before_restart = [] { core::log("test", "before restart"); };
  handle->runtime = &runtime;

  rt::block_on(runtime, updater::check(handle, false));
  app->running()->store(false);
  rt::block_on(runtime, updater::check(handle, false));
  // A successful install execs the new program and this process never gets here, so returning from
  // the check is itself the failure.
  FAIL() << "the updater did not restart";
}

TEST_F(Updater, AGoodPackageIsInstalledAndTheNewVersionStarts) {
  offer_good_update();
  // The pattern selects the whole child suite. The first test in it execs the new program; the
  // others need a variable that is not set here and would skip.
  auto child = run_restart_child("*", folder_);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code, 0) << child->out.bytes << child->err.bytes;
  // The test framework writes its own lines to the same stream, so only those with these starts
  // are compared.
  const auto seen =
      lines_starting(child->out.bytes, {"[updater]", "[test]", "marrowlight-computer"});
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "[updater] found 0.3.0 (current 0.2.4)",
                      "[test] tooltip: " + kAfterTask,
                      "[updater] agent busy; deferring install",
                      "[updater] found 0.3.0 (current 0.2.4)",
                      "[test] tooltip: " + kUpdating,
                      "[updater] download finished",
                      "[updater] installed; restarting",
                      "[test] before restart",
                      // The exec'd program is the new one.
                      "marrowlight-computer 0.3.0 started",
                  }))
      << child->out.bytes << child->err.bytes;
  // Both checks asked the feed, but the deferred one did not fetch the package.
  EXPECT_EQ(requests_of(kFeedPath), 2u);
  EXPECT_EQ(requests_of(kPackagePath), 1u);
  EXPECT_EQ(test::read_text(folder_ / "marrowlight-computer"), test::program_script("0.3.0"));
  EXPECT_EQ(test::read_text(folder_ / test::kLibrary), test::library_text("0.3.0"));
  // The old install had no README, so this shows that the package's other files arrive too and not
  // just the program and its library.
  EXPECT_EQ(test::read_text(folder_ / "README"), "version 0.3.0\n");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(lib_))
    beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"marrowlight-computer"});
}

// Runs only as the child of the test below: a conversation whose save failed on a full disk,
// whose retry is an hour away, when the update is installed; the disk has room again by then.
TEST(UpdaterRestartChild, TriesAFailedSaveOnceMoreAndRestarts) {
  const char* folder = std::getenv(kChildEnv);
  if (!folder || std::getenv("MARROWLIGHT_UPDATER_TEST_FAILED_SAVE") == nullptr)
    GTEST_SKIP() << "runs as the child of Updater.ASaveThatFailedIsTriedOnceMoreBeforeTheRestart";
  rt::Runtime runtime;
  // Declared before the saver because the save function keeps a reference to it.
  std::atomic<bool> disk_full{true};
  auto saver = storage::ConversationSaver::spawn(
      runtime,
      [&disk_full](const storage::Conversation& conversation) -> core::Result<void> {
        if (disk_full) return core::fail("database or disk is full");
        core::log("test", "saved {}", conversation.id);
        return {};
      },
      [](const storage::Conversation&) {}, core::real_clock(), std::chrono::hours(1));
  saver.save(storage::Conversation{.id = "c-update"});
  // Waits until the save has failed on the full disk. Only then is room made, so the first try
  // cannot succeed by accident.
  rt::block_on(runtime, std::move(saver).flush());
  disk_full = false;

  // The handle is not told about the saver: the restart has to bring about the last try without
  // it.
  auto handle = child_handle(folder);
  handle->before_restart = [] { core::log("test", "before restart"); };
  handle->runtime = &runtime;
  rt::block_on(runtime, updater::check(handle, false));
  FAIL() << "the updater did not restart";
}

// A restart for an update replaces the process as a quit ends it: the save that failed gets the
// same last try first, or the conversation would be lost with the old process.
TEST_F(Updater, ASaveThatFailedIsTriedOnceMoreBeforeTheRestart) {
  offer_good_update();
  // The variable lets the child test past its skip; the folder variable alone is set for the other
  // child tests too.
  auto child = run_restart_child("TriesAFailedSaveOnceMoreAndRestarts", folder_,
                                 {{"MARROWLIGHT_UPDATER_TEST_FAILED_SAVE", "1"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->exit_code, 0) << child->out.bytes << child->err.bytes;
  const auto seen = lines_starting(
      child->out.bytes, {"[updater] installed", "[test]", "[storage]", "marrowlight-computer"});
  // The save must come after the restart is announced and before the new program's line, since
  // after the exec nothing of the old process is left to do it.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "[storage] background save failed: database or disk is full",
                      "[updater] installed; restarting",
                      "[test] before restart",
                      "[test] saved c-update",
                      "[storage] background save of c-update succeeded at quit",
                      "marrowlight-computer 0.3.0 started",
                  }))
      << child->out.bytes << child->err.bytes;
}

// ---- Installs made as the README says: `cmake --install` into a prefix.

// Runs only as the child of the tests below: one check that installs and restarts.
TEST(UpdaterRestartChild, InstallsAndRestarts) {
  // Without both variables this skips, so an ordinary run of the whole program does not try to
  // update anything.
  const char* folder = std::getenv(kChildEnv);
  if (!folder || std::getenv("MARROWLIGHT_UPDATER_TEST_ONE_CHECK") == nullptr)
    GTEST_SKIP() << "runs as the child of UpdaterPrefix";
  rt::Runtime runtime;
  auto handle = child_handle(folder);
  handle->runtime = &runtime;
  rt::block_on(runtime, updater::check(handle, false));
  FAIL() << "the updater did not restart";
}

class UpdaterPrefix : public Updater {
 public:
  // Runs the check in a child process that execs the installed program when it updates; its
  // output (the exec'd program's and the watcher's included) once every one of them ended.
  // `exit_code` is the exec'd program's.
  std::string update_in_child(const fs::path& bin, int exit_code = 0) {
    // `bin` is passed as the install folder: in a prefix, the updater is told the folder of the
    // program and has to find the library and the icon from there.
    auto child = run_restart_child("InstallsAndRestarts", bin,
                                   {{"MARROWLIGHT_UPDATER_TEST_ONE_CHECK", "1"}});
    EXPECT_TRUE(child);
    // A fatal assertion cannot be used in a function that returns a value, so a child that failed
    // to run is reported above and gives an empty text.
    if (!child) return {};
    EXPECT_EQ(child->exit_code, exit_code) << child->out.bytes << child->err.bytes;
    std::string seen;
    for (const auto& line : lines_starting(child->out.bytes, {"[updater]", "marrowlight-computer"}))
      seen += line + "\n";
    return seen;
  }
  static std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename());
    // A directory is read in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The README's install, for real: the program, its library, its desktop entry and its icon under
// a prefix. The update replaces the program, the library and the icon, leaves the entry, starts the
// new version, and drops the previous ones once the new one said it started.
TEST_F(UpdaterPrefix, AnInstallMadeByCmakeIsUpdatedAndTheNewVersionStarts) {
  const fs::path prefix = work_ / "local";
  auto installed = core::run_process(
      {.argv = {"cmake", "--install", test::build_dir(), "--prefix", prefix.string()}});
  ASSERT_TRUE(installed);
  ASSERT_EQ(installed->exit_code, 0) << installed->out.bytes << installed->err.bytes;
  const fs::path bin = prefix / "bin";
  const fs::path lib = prefix / "lib/marrowlight-computer";
  const auto entry = prefix / "share/applications/com.marrowlight.computer.desktop";
  const auto icon = prefix / "share/icons/hicolor/64x64/apps/com.marrowlight.computer.png";
  const std::string entry_before = test::read_text(entry);
  // Exact listings before the update make the same listings afterwards mean that no backup or
  // temporary file stayed behind.
  ASSERT_EQ(listing(bin), std::vector<std::string>{"marrowlight-computer"});
  ASSERT_EQ(listing(lib), std::vector<std::string>{test::kLibrary});
  offer_good_update();

  EXPECT_EQ(update_in_child(bin),
            "[updater] found 0.3.0 (current 0.2.4)\n"
            "[updater] download finished\n"
            "[updater] installed; restarting\n"
            "marrowlight-computer 0.3.0 started\n");
  EXPECT_EQ(test::read_text(bin / "marrowlight-computer"), test::program_script("0.3.0"));
  EXPECT_EQ(test::read_text(icon), "icon 0.3.0");
  EXPECT_EQ(test::read_text(lib / test::kLibrary), test::library_text("0.3.0"));
  EXPECT_EQ(test::read_text(entry), entry_before);
  EXPECT_EQ(listing(bin), std::vector<std::string>{"marrowlight-computer"});
  EXPECT_EQ(listing(lib), std::vector<std::string>{test::kLibrary});
  EXPECT_EQ(listing(icon.parent_path()), std::vector<std::string>{"com.marrowlight.computer.png"});
}

// A new version that ends before it says it started: the previous program, library and icon
// come back and the previous version starts again.
TEST_F(UpdaterPrefix, ANewVersionThatDoesNotStartIsRolledBack) {
  const fs::path prefix = work_ / "local";
  const fs::path bin = prefix / "bin";
  const fs::path lib = prefix / "lib/marrowlight-computer";
  test::make_prefix_install(prefix, "0.2.4");
  const auto icon = prefix / "share/icons/hicolor/64x64/apps/com.marrowlight.computer.png";
  auto package = test::make_package(work_, "0.3.0", /*broken=*/true);
  offer("0.3.0", package, keys().ours.sign(work_ / "package-0.3.0.tar.gz", "version:0.3.0"));

  // The exec keeps the process, so the child's exit code is the 1 of the broken program. That
  // program ends at once, so the test does not sit through the 90 seconds. The last line comes
  // from the old version being started again.
  EXPECT_EQ(update_in_child(bin, 1),
            "[updater] found 0.3.0 (current 0.2.4)\n"
            "[updater] download finished\n"
            "[updater] installed; restarting\n"
            "marrowlight-computer 0.3.0 cannot start\n"
            "[updater] 0.3.0 did not start within 90 s or ended first; 0.2.4 is back\n"
            "marrowlight-computer 0.2.4 started\n");
  // All three parts must be back: an old program beside a new library would be a mixed install.
  EXPECT_EQ(test::read_text(bin / "marrowlight-computer"), test::program_script("0.2.4"));
  EXPECT_EQ(test::read_text(lib / test::kLibrary), test::library_text("0.2.4"));
  EXPECT_EQ(test::read_text(icon), "icon 0.2.4");
  // The rollback must also clear away whatever it kept aside or took out.
  EXPECT_EQ(listing(bin), std::vector<std::string>{"marrowlight-computer"});
  EXPECT_EQ(listing(lib), std::vector<std::string>{test::kLibrary});
}

// A prefix that belongs to someone else (a system-wide install) is only told about; a bin/
// without our desktop entry beside it is not an install of ours.
TEST_F(UpdaterPrefix, APrefixNotOursOrNotAnInstallIsNeverReplaced) {
  const fs::path bin = work_ / "usr/bin";
  // Puts the program and library into usr/bin without a desktop entry under usr/share, so the
  // first check must not take it for an install.
  test::make_install(bin, "0.2.4");
  handle_->platform.place = {bin, "marrowlight-computer"};
  offer_good_update();
  run_check(false);
  const auto program = (bin / "marrowlight-computer").string();
  // Lines of both checks pile up in the record, so the last one is compared.
  EXPECT_EQ(lines().back(), out("[updater] 0.3.0 is available; not installing: " + program +
                                " is not in an install folder of its own"));

  fs::create_directories(work_ / "usr/share/applications");
  // An empty entry is enough for the second check to get past the first reason and reach the
  // question of ownership.
  test::write_text(work_ / "usr/share/applications/com.marrowlight.computer.desktop", "");
  // Only root can give a file to another user, so for anyone else the test ends with the first
  // refusal.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0);
    run_check(false);
    EXPECT_EQ(lines().back(), out("[updater] 0.3.0 is available; not installing: " + program +
                                  " belongs to another user"));
  }
  // Counts over both checks: neither refusal may come after a download.
  EXPECT_EQ(requests_of(kPackagePath), 0u);
  EXPECT_EQ(test::read_text(program), test::program_script("0.2.4"));
}

}  // namespace
