// An Electron app on Linux is told by its executable's folder, read from /proc of the running
// process; its first snapshot is then read again while the tree fills in, like a Chrome tab's.
#include "ax/electron.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ax/snapshot.h"
#include "support/child_process.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder laid out as an installed app: a copy of a real program (sleep) as its executable,
// with the files named beside it. Started, its /proc/<pid>/exe is that copy.
class AppFolder {
 public:
  // The process id keeps folders of test programs running at once apart, and the counter keeps
  // apart those made within one program: its first folder ends in "-0", the next in "-1".
  AppFolder(const std::string& executable, std::initializer_list<std::string> files)
      : root_(fs::temp_directory_path() /
              ("electron-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    fs::create_directories(root_);
    executable_ = root_ / executable;
    // A copy, not a symbolic link: /proc/<pid>/exe gives the resolved path, so a link would lead
    // to /usr/bin and the files laid out here would not be beside it.
    fs::copy_file("/usr/bin/sleep", executable_);
    fs::permissions(executable_, fs::perms::owner_all);
    for (const auto& file : files) {
      // A listed name may hold folders, as "resources/app/package.json" does, and ofstream creates
      // none: without this step the file would silently be missing.
      fs::create_directories((root_ / file).parent_path());
      std::ofstream(root_ / file) << "x";
    }
  }
  ~AppFolder() {
    // Until start() has run, pid_ is -1, and kill(-1) would signal every process the user may
    // signal. After the kill, waitpid reaps the child so that no zombie is left.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }
  const fs::path& executable() const { return executable_; }
  // Call it once per folder: pid_ holds one child, and the destructor ends that one. The 60
  // seconds outlast a test's checks, yet let the program end by itself if the destructor never
  // runs.
  std::int32_t start() {
    pid_ = test::start_child({.argv = {executable_.string(), "60"}});
    return pid_;
  }

 private:
  static inline int counter_ = 0;
  fs::path root_;
  fs::path executable_;
  pid_t pid_ = -1;
};

TEST(Electron, AnAppIsToldByTheFolderOfItsRunningExecutable) {
  struct Case {
    std::string executable;
    std::initializer_list<std::string> files;
    bool electron;
    const char* why;
  };
  // The same three runtime files appear under "notes" and "chromium" with opposite answers, so
  // there the executable's name decides. Likewise icudtl.dat counts only with a snapshot file
  // beside it.
  const Case cases[] = {
      {"notes", {"resources/app.asar"}, true, "packed app code"},
      {"notes", {"resources/app/package.json"}, true, "unpacked app code"},
      {"notes",
       {"icudtl.dat", "v8_context_snapshot.bin", "resources.pak"},
       true,
       "Chromium's runtime, not a browser"},
      {"notes", {"icudtl.dat", "snapshot_blob.bin"}, true, "the older snapshot name"},
      {"chromium",
       {"icudtl.dat", "v8_context_snapshot.bin", "resources.pak"},
       false,
       "a browser of the family"},
      {"notes", {"icudtl.dat"}, false, "ICU data alone"},
      {"notes", {"resources/notes.png"}, false, "resources without app code"},
      {"notes", {}, false, "a plain program"},
  };
  for (const auto& c : cases) {
    AppFolder app(c.executable, c.files);
    EXPECT_EQ(ax::is_electron_executable(app.executable()), c.electron) << c.why;
    // The first check needs just the path; this one needs a live process, since the target carries
    // neither an id nor a path and the pid is all that leads to the folder.
    const std::int32_t pid = app.start();
    EXPECT_EQ(ax::is_electron_app(ax::AppTarget{"Notes", std::nullopt, std::nullopt, pid, true}),
              c.electron)
        << c.why;
  }
}

TEST(Electron, DebiansChromiumIsABrowserNotAnElectronApp) {
  const fs::path chromium = "/usr/lib/chromium/chromium";
  // Stops the test where the browser is not installed, so that a false answer is about the real
  // program and not about an absent file.
  ASSERT_TRUE(fs::exists(chromium));
  EXPECT_FALSE(ax::is_electron_executable(chromium));
}

TEST(Electron, ABrowserByItsEntryIdIsNeverTakenForOne) {
  // With no entry id this same layout counts as Electron in the table above, so the id "chromium"
  // alone turns the answer. The second target has pid 0, which stands for no running process.
  AppFolder app("notes", {"resources/app.asar"});
  const std::int32_t pid = app.start();
  EXPECT_FALSE(ax::is_electron_app(ax::AppTarget{"Chromium", "chromium", std::nullopt, pid, true}));
  EXPECT_FALSE(ax::is_electron_app(ax::AppTarget{"Gone", std::nullopt, std::nullopt, 0, true}));
}

TEST(Electron, ItsFirstSnapshotIsReReadWhileTheTreeFillsIn) {
  AppFolder electron("notes", {"resources/app.asar"});
  AppFolder plain("notes", {});
  for (AppFolder* app : {&electron, &plain}) {
    const bool is_electron = app == &electron;
    const std::int32_t pid = app->start();
    // A new clock, desktop and state for each app: the recorded sleeps are its own, and its
    // snapshot counts as a first one. The fake tree is registered under the real child's pid, so
    // one pid serves both the tree and /proc.
    test::FakeClock clock;
    test::FakeDesktop fake{clock};
    auto root = fake.add_app(pid, "Notes", "org.example.Notes");
    auto window = fake.add_window(root, "Draft");
    fake.add(window, "AXButton", {{"AXTitle", std::string("Save")}});
    ax::AxState state;
    ax::Desktop desktop = fake.desktop();
    const ax::AppTarget target{"Notes", "org.example.Notes", std::nullopt, pid, true};
    ASSERT_TRUE(ax::snapshot_app(desktop, state, target, false).has_value());
    // A tree that never grows: read seven times, 250 ms apart, for an Electron app only.
    EXPECT_EQ(clock.sleeps(), is_electron ? std::vector<core::Clock::Duration>(6, 250ms)
                                          : std::vector<core::Clock::Duration>{})
        << (is_electron ? "electron" : "plain");
  }
}

}  // namespace
