// Every small file the program keeps for itself, read through its module's own reader when it is
// cut short, grown past the bound, nested too deep or not what it should be: the reader gives the
// default, says so in one log line that names the file, and leaves the file as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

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

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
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
  // A device that never ends is read only to the bound.
  auto endless = core::read_settings_file("/dev/zero", 1024);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "larger than 1024 bytes");
  auto missing = core::read_settings_file(home.root() / "none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto folder = core::read_settings_file(home.root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "a folder");
}

}  // namespace
