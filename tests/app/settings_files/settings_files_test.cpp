// Every small file the program keeps for itself, read through its module's own reader when it is
// cut short, grown past the bound, nested too deep or not what it should be: the reader gives the
// default, says so in one log line that names the file, and leaves the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "approvals/permission_mode.h"
#include "approvals/shared_workstation.h"
#include "backend/session_file.h"
#include "core/log.h"
#include "core/settings_file.h"
#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "dictation_settings/settings.h"
#include "floating_bar/floating_bar.h"
#include "inbox/opt_in.h"
#include "pause/blocked_sites.h"
#include "run_mode/setting.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written as the program writes its files: the user's alone (0600).
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
  fs::permissions(path, fs::perms(0600));
}

class LogLines {
 public:
  LogLines() {
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { core::set_log_sink({}); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One settings file and its module's reader. `read` reads the file where the program keeps it
// and tells whether the value is the default.
struct Reader {
  std::string file;
  std::string area;
  std::string instead;
  bool json = true;
  std::string good;  // a usable content that is not the default
  std::function<fs::path()> path;
  std::function<bool()> reads_default;
};

fs::path account_dir() {
  return data_dirs::scoped_dir();
}

std::vector<Reader> readers() {
  const auto in_account = [](std::string name) { return [name] { return account_dir() / name; }; };
  return {
      {"floating-bar.json", "floating-bar", "the default place and a visible bar", true,
       R"({"visible": false})", [] { return data_dirs::app_data_dir() / "floating-bar.json"; },
       [] {
         auto bar = floating_bar::FloatingBar::load(data_dirs::app_data_dir() / "floating-bar.json",
                                                    [](auto, auto) {});
         return bar->prefs() == floating_bar::Prefs{};
       }},
      {"dictation.json", "dictation", "both dictation switches on", true, R"({"enabled": false})",
       in_account("dictation.json"),
       [] {
         return dictation_settings::read_prefs_file(account_dir() / "dictation.json") ==
                dictation_settings::DictationPrefs{};
       }},
      {"run-mode", "run_mode", "the computer mode", false, "browser", in_account("run-mode"),
       [] {
         return run_mode::read_mode_file(account_dir() / "run-mode") == api::AgentMode::Computer;
       }},
      {"permission-mode", "approvals", "the smart mode", false, "auto",
       in_account("permission-mode"),
       [] {
         return approvals::read_mode_file(account_dir() / "permission-mode") ==
                approvals::PermissionMode::smart;
       }},
      {"shared-workstation.json", "approvals", "shared workstation off", true,
       R"({"enabled":true})", in_account("shared-workstation.json"),
       [] { return !approvals::shared_workstation_enabled(); }},
      {"blocked_sites.json", "pause", "no remembered sites", true,
       R"({"example.com": {"kind": "sign_in", "count": 2}})", in_account("blocked_sites.json"),
       [] { return pauses::load_blocked_sites(account_dir() / "blocked_sites.json").empty(); }},
      {"accept-external-tasks.json", "inbox", "no external tasks accepted", true,
       R"({"enabled":true})", in_account("accept-external-tasks.json"),
       [] { return !inbox::accepting_tasks(); }},
      {"active-account", "data_dirs", "no current account", false, "someone@example.com",
       [] { return data_dirs::app_data_dir() / "active-account"; },
       [] {
         data_dirs::testing::forget_current_account();
         // Without a current account the folder is the data folder itself.
         return !data_dirs::current_account();
       }},
      {"session", "backend", "the signed-out state", false, "tok_abc",
       [] { return data_dirs::app_data_dir() / "session"; },
       [] { return !backend::read_session_token(data_dirs::app_data_dir() / "session"); }},
  };
}

struct Corruption {
  std::string kind;
  // The file's content and the reason the line gives, for a JSON file and for a text file;
  // none where the kind means nothing for that file.
  std::function<std::optional<std::pair<std::string, std::string>>(const Reader&)> make;
};

std::vector<Corruption> corruptions() {
  return {
      {"truncated",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         if (r.json) return std::pair{r.good.substr(0, r.good.size() - 3), "not valid JSON"};
         if (r.file == "run-mode")
           return std::pair{"brows", R"(holds neither "computer" nor "browser")"};
         if (r.file == "permission-mode") return std::pair{"au", "holds no known permission mode"};
         // Cut inside a character of two bytes.
         if (r.file == "active-account") return std::pair{"someone@exampl\xc3", "not UTF-8 text"};
         return std::pair{"tok_abc\r\nX-Injected: 1", "holds characters a token never has"};
       }},
      {"huge",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         // Usable if read whole: only the bound refuses it.
         return std::pair{r.good + std::string(70'000, ' '), "larger than 65536 bytes"};
       }},
      {"deeply nested",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         if (!r.json) return std::nullopt;
         return std::pair{std::string(1000, '[') + std::string(1000, ']'),
                          "nested deeper than 128 levels"};
       }},
      {"NUL and trailing bytes after valid JSON",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         if (!r.json) return std::nullopt;
         return std::pair{r.good + std::string("\0{\"enabled\":false}", 18), "not valid JSON"};
       }},
      {"JSON of the wrong type",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         if (r.file != "accept-external-tasks.json" && r.file != "shared-workstation.json")
           return std::nullopt;
         return std::pair{"true", "not a JSON object"};
       }},
      {"a switch that is not a boolean",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         if (r.file != "accept-external-tasks.json" && r.file != "shared-workstation.json")
           return std::nullopt;
         return std::pair{R"({"enabled":"true"})", R"("enabled" is not true or false)"};
       }},
      {"not JSON",
       [](const Reader& r) -> std::optional<std::pair<std::string, std::string>> {
         const std::string binary("\xff\xfe\x00\x01{", 5);
         if (r.json) return std::pair{binary, "not valid JSON"};
         if (r.file == "run-mode")
           return std::pair{binary, R"(holds neither "computer" nor "browser")"};
         if (r.file == "permission-mode")
           return std::pair{binary, "holds no known permission mode"};
         return std::pair{binary, "not UTF-8 text"};
       }},
  };
}

class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account("someone@example.com");
  }
  void TearDown() override { data_dirs::testing::forget_current_account(); }
  test::TempHome home_;
};

TEST_F(SettingsFiles, ACorruptFileGivesTheDefaultOneLineAndStaysAsItWas) {
  for (const auto& reader : readers()) {
    for (const auto& corruption : corruptions()) {
      auto made = corruption.make(reader);
      if (!made) continue;
      SCOPED_TRACE(reader.file + ", " + corruption.kind);
      const auto& [content, why] = *made;
      // Each case in its own account, so each file is new to the program.
      data_dirs::set_current_account(reader.file + "-" + corruption.kind);
      const fs::path path = reader.path();
      write_file(path, content);
      LogLines log;
      EXPECT_TRUE(reader.reads_default());
      // Read again, as the switches are at every question: still one line.
      EXPECT_TRUE(reader.reads_default());
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"[" + reader.area + "] " + reader.file +
                                         " cannot be used (" + why + "); using " + reader.instead +
                                         ", and the file is left as it is"});
      EXPECT_EQ(file_text(path), content);
    }
  }
}

// Something other than a file in the file's place: read without waiting (a named pipe would
// otherwise hold the reader, at start-up the main thread, until a writer came), never followed
// (a link may lead anywhere), refused with its line, and left where it is.
TEST_F(SettingsFiles, WhatIsNotARegularFileIsRefusedAtOnceWithItsLine) {
  struct Kind {
    std::string name;
    std::string why;
    std::function<void(const fs::path& at, const Reader&)> make;
    std::function<bool(const fs::path&)> still_there;
  };
  const Kind kinds[] = {
      {"a named pipe", "a named pipe",
       [](const fs::path& at, const Reader&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const fs::path& at) { return fs::is_fifo(fs::symlink_status(at)); }},
      {"a symbolic link", "a symbolic link",
       [this](const fs::path& at, const Reader& r) {
         const fs::path outside = home_.root() / ("outside-" + r.file);
         write_file(outside, r.good);
         fs::create_symlink(outside, at);
       },
       [](const fs::path& at) { return fs::is_symlink(fs::symlink_status(at)); }},
      {"a folder", "a folder", [](const fs::path& at, const Reader&) { fs::create_directory(at); },
       [](const fs::path& at) { return fs::is_directory(fs::symlink_status(at)); }},
  };
  for (const auto& reader : readers()) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(reader.file + " as " + kind.name);
      data_dirs::set_current_account(reader.file + "-" + kind.name);
      const fs::path path = reader.path();
      fs::create_directories(path.parent_path());
      fs::remove_all(path);  // what the last case left in the data folder's own files
      kind.make(path, reader);
      LogLines log;
      // On a thread of its own, so that a reader that waits fails the case instead of the run:
      // a writer then lets it go.
      auto done = std::make_shared<std::promise<bool>>();
      auto answer = done->get_future();
      std::thread([&reader, done] { done->set_value(reader.reads_default()); }).detach();
      if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waits on it";
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        answer.wait();
        continue;
      }
      EXPECT_TRUE(answer.get());
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"[" + reader.area + "] " + reader.file +
                                         " cannot be used (" + kind.why + "); using " +
                                         reader.instead + ", and the file is left as it is"});
      EXPECT_TRUE(kind.still_there(path));
    }
  }
}

// The session is the account: a file that anyone else may read, or another user's file, is not
// used and not narrowed behind the user's back (they may have shared it on purpose).
TEST_F(SettingsFiles, ASessionFileOpenToOthersOrOfAnotherUserSignsOutWithItsLine) {
  const fs::path session = data_dirs::app_data_dir() / "session";
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::string why;
  };
  const Case cases[] = {
      {"readable by all", 0644, ::geteuid(), "open to other users, mode 0644"},
      {"readable by the group", 0640, ::geteuid(), "open to other users, mode 0640"},
      {"another user's", 0600, ::geteuid() + 1, "owned by another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != ::geteuid() && ::geteuid() != 0) {
      GTEST_SKIP() << "only the superuser can give a file away";
    }
    fs::remove(session);
    write_file(session, "tok_abc");
    ASSERT_EQ(::chmod(session.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(session.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    LogLines log;
    EXPECT_EQ(backend::read_session_token(session), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[backend] session cannot be used (" + c.why +
                                                    "); using the signed-out state, and the file "
                                                    "is left as it is"});
    struct stat after {};
    ASSERT_EQ(::stat(session.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_uid, c.owner);
  }
  // The user's own 0600 file is the session.
  fs::remove(session);
  write_file(session, "tok_abc");
  fs::permissions(session, fs::perms(0600));
  EXPECT_EQ(backend::read_session_token(session), std::optional<std::string>("tok_abc"));
}

TEST_F(SettingsFiles, UsableMissingAndBlankFilesSayNothing) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.file);
    data_dirs::set_current_account(reader.file + "-usable");
    const fs::path path = reader.path();
    LogLines log;
    write_file(path, reader.good);
    EXPECT_FALSE(reader.reads_default());
    fs::remove(path);
    EXPECT_TRUE(reader.reads_default());
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
  // The plain-text files read blank as their default, as they always have.
  for (const auto& reader : readers()) {
    if (reader.json) continue;
    SCOPED_TRACE(reader.file + " blank");
    data_dirs::set_current_account(reader.file + "-blank");
    write_file(reader.path(), " \n");
    LogLines log;
    EXPECT_TRUE(reader.reads_default());
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
}

TEST(SettingsFileReader, ReadsAtMostOneByteOverTheBound) {
  test::TempHome home;
  const fs::path path = home.root() / "f";
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool usable;
  };
  for (const Case& c : {Case{0, 0, true}, Case{4, 4, true}, Case{5, 4, false},
                        Case{100'000, 65'536, false}, Case{65'536, 65'536, true}}) {
    SCOPED_TRACE(std::to_string(c.size) + " of " + std::to_string(c.limit));
    write_file(path, std::string(c.size, 'x'));
    auto text = core::read_settings_file(path, c.limit);
    if (c.usable) {
      ASSERT_TRUE(text);
      ASSERT_TRUE(*text);
      EXPECT_EQ((*text)->size(), c.size);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), "larger than " + std::to_string(c.limit) + " bytes");
    }
  }
  // A device is no settings file: refused before a byte is read.
  auto endless = core::read_settings_file("/dev/zero", 1024);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "not a regular file");
  auto missing = core::read_settings_file(home.root() / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto folder = core::read_settings_file(home.root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "a folder");
}

}  // namespace
