// Starts the real program on a private X server and checks, from outside, that its windows exist
// but none is shown, and, through the check it runs in its main page when asked
// (MARROWLIGHT_SHELL_PROBE), that the page rendered under its content policy (the sign-in card,
// as no account is signed in), that a command
// sent from the page came back with its reply and an unknown one with its error text.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fake_backend.h"
#include "support/fake_backend_onboarding.h"
#include "support/run_command.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// For the tests that time the program's exit: in a sanitized build the leak check at exit takes
// a good part of a second in a process of this size, and the bound is the program's own.
const std::pair<std::string, std::string> kNoLeakCheckAtExit{"ASAN_OPTIONS", "detect_leaks=0"};

class ShellProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Xvfb picks a free display number and writes it to the pipe. It never resets: a reset
    // rebuilds its listeners, and a client connecting meanwhile is refused.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    xvfb_ = test::start_child({.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24",
                                        "-nolisten", "tcp", "-noreset"},
                               .fd3 = fds[1]});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  void SetUp() override { start_program({}); }

  // Starts the program in the test's home with the page check named by `probe`, and `environment`
  // on top of the test's own.
  void start_program(const std::vector<std::pair<std::string, std::string>>& environment,
                     const std::string& probe = "1") {
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
    ASSERT_TRUE(fs::exists(program)) << program;
    output_ = home_.root() / "program.out";
    std::vector<std::pair<std::string, std::string>> variables = {
        {"DISPLAY", display_}, {"MARROWLIGHT_SHELL_PROBE", probe}};
    variables.insert(variables.end(), environment.begin(), environment.end());
    program_ = test::start_child({.argv = {"dbus-run-session", "--", program.string()},
                                  .environment = std::move(variables),
                                  .output = output_,
                                  .own_group = true});
  }

  void TearDown() override {
    if (program_ > 0) {
      ::kill(-program_, SIGTERM);
      ::waitpid(program_, nullptr, 0);
    }
    if (openbox_ > 0) {
      // Bounded: openbox was seen to hang in Xlib on its way out (its display lock taken twice
      // while it read an event), and a test must not wait on it for ever.
      ::kill(openbox_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(openbox_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::waitpid(openbox_, &status, WNOHANG) == 0) {
        ::kill(openbox_, SIGKILL);
        ::waitpid(openbox_, nullptr, 0);
      }
    }
  }

  // A window manager on the test's display, for the tests whose windows it frames or focuses.
  void start_openbox() {
    openbox_ = test::start_child({.argv = {"openbox", "--sm-disable"},
                                  .environment = {{"DISPLAY", display_}},
                                  .output = "/dev/null"});
    for (int i = 0; i < 200 && test::run_command("DISPLAY=" + display_ +
                                                 " xprop -root _NET_SUPPORTING_WM_CHECK")
                                       .output.find("window id") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The program's "[shell] probe: " line (or another probe's), waiting a generous bound for the
  // page to load.
  std::string probe_findings(const std::string& marker = "[shell] probe: ") {
    for (int i = 0; i < 1200; ++i) {
      const std::string out = read_file(output_);
      if (auto at = out.find(marker); at != std::string::npos) {
        auto end = out.find('\n', at);
        if (end != std::string::npos)
          return out.substr(at + marker.size(), end - at - marker.size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no probe line; program output:\n" << read_file(output_);
    return {};
  }

  // Map state of each top-level window with a title of the program, by title.
  std::vector<std::pair<std::string, std::string>> program_windows() {
    std::vector<std::pair<std::string, std::string>> windows;
    const std::string tree =
        test::run_command("xwininfo -display " + display_ + " -root -children").output;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
      const auto open = line.find('"');
      if (line.find("0x") == std::string::npos || open == std::string::npos) continue;
      const auto close = line.find('"', open + 1);
      const std::string title = line.substr(open + 1, close - open - 1);
      if (title.find("Marrowlight") == std::string::npos &&
          title.find("marrowlight-computer-border") == std::string::npos) {
        continue;
      }
      std::istringstream fields(line);
      std::string id;
      fields >> id;
      const std::string info =
          test::run_command("xwininfo -display " + display_ + " -id " + id).output;
      const auto state = info.find("Map State: ");
      windows.emplace_back(title,
                           state == std::string::npos
                               ? "unknown"
                               : info.substr(state + 11, info.find('\n', state) - state - 11));
    }
    std::sort(windows.begin(), windows.end());
    return windows;
  }

  // "x,y widthxheight" of the main window on the root window, once the program has shown it (as
  // generous a bound as the probes'). The bar shows at its compact size until its page asks for
  // its own window: main_window_geometry_becomes waits for that.
  std::string main_window_geometry() {
    std::string geometry;
    for (int i = 0; i < 1200; ++i) {
      const std::string info = test::run_command("xwininfo -display " + display_ +
                                                 " -name 'Marrowlight Computer' 2>/dev/null")
                                   .output;
      auto field = [&info](const std::string& name) {
        const auto at = info.find(name);
        return at == std::string::npos
                   ? std::string("?")
                   : info.substr(at + name.size(), info.find('\n', at) - at - name.size());
      };
      if (field("Map State: ") == "IsViewable") {
        geometry = field("Absolute upper-left X:  ") + "," + field("Absolute upper-left Y:  ") +
                   " " + field("Width: ") + "x" + field("Height: ");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return geometry;
  }

  // The main window's geometry once it is `want`, or as it is when the same bound has passed.
  std::string main_window_geometry_becomes(const std::string& want) {
    std::string now;
    for (int i = 0; i < 1200; ++i) {
      now = main_window_geometry();
      if (now == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return now;
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  // A session and a current account "acct-7" as a sign-in leaves them; the program's data folder.
  fs::path sign_in() {
    const fs::path data = home_.data_home() / "com.marrowlight.computer";
    fs::create_directories(data / "users" / "acct-7");
    write(data / "session", "tok-run-check");
    write(data / "active-account", "acct-7");
    return data;
  }

  // Waits (bounded) until the program's output holds `text`.
  bool output_shows(const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (read_file(output_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
  test::TempHome home_;
  fs::path output_;
  pid_t program_ = -1;
  pid_t openbox_ = -1;  // when the test started a window manager
};

// The main window is the floating bar: the sign-in card asks for its size and place, and it shows
// 10 units in from the screen's top-right corner. Every other window stays hidden.
TEST_F(ShellProgram, StartsWithOnlyTheBarShownAndAnswersCommandsFromItsPage) {
  EXPECT_EQ(
      probe_findings(),
      R"({"view":"main","signInTitle":"Sign in to Marrowlight Computer","reply":false,"runMode":"computer","runModeEvent":"browser",)"
      R"("unknownCommand":"Command no_such_command not found","blockedFetch":"connect-src"})");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Marrowlight Computer", "IsViewable"},
      {"Marrowlight Dictation", "IsUnMapped"},
      {"Marrowlight Voice", "IsUnMapped"},
      {"marrowlight-computer-border", "IsUnMapped"},
  };
  EXPECT_EQ(program_windows(), expected);
  EXPECT_EQ(main_window_geometry_becomes("910,10 360x340"), "910,10 360x340");

  // The hidden border window has drawn its four breathing edge glows and lets clicks through.
  // It is composited, as the voice panel is: WebGL works there, though the main page is not.
  EXPECT_EQ(probe_findings("[shell] border probe: "),
            R"({"view":"border","glows":["breathe","breathe","breathe","breathe"],)"
            R"("clicksThrough":true,"webgl":true})");
}

// The page shows the border and the voice panel, and shows and hides the dictation panel, through
// the panel commands.
class ShellPanels : public ShellProgram {
 protected:
  void SetUp() override { start_program({}, "panels"); }
};

TEST_F(ShellPanels, PanelCommandsShowAndHideTheirWindows) {
  EXPECT_EQ(probe_findings(),
            R"({"border":null,"voice":null,"dictation":[null,null],"voiceRunning":false})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Marrowlight Computer", "IsViewable"},  // the sign-in card
      {"Marrowlight Dictation", "IsUnMapped"},
      {"Marrowlight Voice", "IsViewable"},
      {"marrowlight-computer-border", "IsViewable"},
  };
  // The X server maps and unmaps a moment after the replies.
  for (int i = 0; i < 100 && program_windows() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(program_windows(), expected);
}

// The processes of the program's group (WebKit's helpers included) by command name.
std::vector<std::pair<std::string, pid_t>> group_processes(pid_t group) {
  std::vector<std::pair<std::string, pid_t>> processes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0, process_group = 0;
    rest >> state >> parent >> process_group;
    if (process_group == group)
      processes.emplace_back(stat.substr(open + 1, close - open - 1),
                             std::stoi(entry.path().filename().string()));
  }
  std::sort(processes.begin(), processes.end());
  return processes;
}

std::vector<std::string> group_commands(pid_t group) {
  std::vector<std::string> names;
  for (const auto& [name, pid] : group_processes(group))
    names.push_back(name);
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST_F(ShellProgram, FourWindowsShareOneWebProcessAndKeepWebDataInThePrivateFolders) {
  ASSERT_FALSE(probe_findings().empty());
  ASSERT_FALSE(probe_findings("[shell] border probe: ").empty());
  const auto names = group_commands(program_);
  // The kernel keeps the first 15 bytes of a command name.
  EXPECT_EQ(std::count(names.begin(), names.end(), "WebKitWebProces"), 1)
      << testing::PrintToString(names);

  // The image library and its ~35 format libraries are loaded at the first image, not at start.
  pid_t program = 0;
  for (const auto& [name, pid] : group_processes(program_))
    if (name == "marrowlight-com") program = pid;
  ASSERT_GT(program, 0) << testing::PrintToString(names);
  const std::string maps = read_file("/proc/" + std::to_string(program) + "/maps");
  ASSERT_NE(maps.find("libgtk-3.so"), std::string::npos);
  EXPECT_EQ(maps.find("libvips.so"), std::string::npos);

  const fs::path data = home_.data_home() / "com.marrowlight.computer";
  const fs::path cache = home_.cache_home() / "com.marrowlight.computer";
  for (const auto& folder : {data, data / "webkit", cache, cache / "webkit"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  // Not WebKit's default folders, named after the executable.
  EXPECT_FALSE(fs::exists(home_.data_home() / "marrowlight-computer"));
  EXPECT_FALSE(fs::exists(home_.cache_home() / "marrowlight-computer"));
}

// The pages' web process dies (as a crash would end it): each page that was loaded loads again in
// a new one, rather than leaving its window blank for good.
TEST_F(ShellProgram, PagesLoadAgainWhenTheirWebProcessDies) {
  ASSERT_FALSE(probe_findings().empty());
  ASSERT_FALSE(probe_findings("[shell] border probe: ").empty());
  pid_t web_process = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    if (stat.find("(WebKitWebProces)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    pid_t parent = 0, process_group = 0;
    rest >> state >> parent >> process_group;
    if (process_group == program_) web_process = std::stoi(entry.path().filename().string());
  }
  ASSERT_GT(web_process, 0);
  ASSERT_EQ(::kill(web_process, SIGKILL), 0);

  EXPECT_EQ(probe_findings("[shell] the main window's page "), "crashed; loading it again");
  EXPECT_EQ(probe_findings("[shell] the border window's page "), "crashed; loading it again");
  EXPECT_EQ(probe_findings("[shell] the main window's page is"), " back");
  EXPECT_EQ(probe_findings("[shell] the border window's page is"), " back");
}

TEST_F(ShellProgram, AtExitAsksTheAgentsChromeToQuit) {
  // Stands in for the agent's Chrome: a process whose arguments name the account's profile
  // folder, blocked reading a pipe that the test keeps open.
  const fs::path profile = home_.data_home() / "com.marrowlight.computer" / "chrome-profile";
  const std::string profile_argument = "--user-data-dir=" + profile.string();
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const pid_t chrome = test::start_child(
      {.argv = {"bash", "-c", "read -r -t 60 line", "fake-chrome", profile_argument},
       .input_fd = input[0],
       .own_group = true});
  ::close(input[0]);

  // Once the page has run its check the program is fully started; then it is told to quit.
  ASSERT_FALSE(probe_findings().empty());
  ::kill(-program_, SIGTERM);

  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; ++i) {
    ended = ::waitpid(chrome, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(input[1]);
  if (ended == 0) {
    ::kill(chrome, SIGKILL);
    ::waitpid(chrome, &status, 0);
    FAIL() << "the stand-in Chrome was not asked to quit; program output:\n" << read_file(output_);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(output_shows("[browser] Quitting Chrome (pid " + std::to_string(chrome) + ") using " +
                           profile.string() + "\n"))
      << read_file(output_);
}

// Every way of quitting ends the signed-in, fully started program within a second when nothing
// runs.
class ProgramQuit : public ShellProgram,
                    public ::testing::WithParamInterface<std::pair<const char*, int>> {
 protected:
  void SetUp() override {
    sign_in();
    onboarding_.keep_setup_done();
    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    start_program({{"MARROWLIGHT_API_URL", backend_.url()}, kNoLeakCheckAtExit});
  }

  // The program itself, under the session bus it was started in.
  pid_t program_pid() {
    for (int i = 0; i < 200; ++i) {
      const std::string pid =
          test::run_command("pgrep -P " + std::to_string(program_) + " -x marrowlight-com").output;
      if (!pid.empty()) return static_cast<pid_t>(std::atoi(pid.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
};

TEST_P(ProgramQuit, EndsWithinASecond) {
  const auto [how, signal] = GetParam();
  ASSERT_FALSE(probe_findings().empty());  // fully started: its page ran its check
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0) << read_file(output_);
  const auto asked = std::chrono::steady_clock::now();
  if (signal != 0) {
    ::kill(pid, signal);
  } else {
    ASSERT_EQ(std::system(("DISPLAY=" + display_ + " xdotool key super+shift+q").c_str()), 0);
  }
  auto took = std::chrono::milliseconds::max();
  for (int i = 0; i < 1000; ++i) {
    if (::kill(pid, 0) != 0) {
      took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - asked);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(took, std::chrono::seconds(1)) << how << " took " << took.count() << " ms\n"
                                           << read_file(output_);
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramQuit,
                         ::testing::Values(std::pair<const char*, int>{"SIGTERM", SIGTERM},
                                           std::pair<const char*, int>{"SIGINT", SIGINT},
                                           std::pair<const char*, int>{"the quit chord", 0}),
                         [](const auto& info) {
                           return std::string(info.param.second == SIGTERM  ? "Sigterm"
                                              : info.param.second == SIGINT ? "Sigint"
                                                                            : "QuitChord");
                         });

// The whole run path in the real program: a task file handed in through the inbox is claimed,
// the page's inbox runner submits it through the run flow, the run asks the scripted model (the
// fake backend), runs its shell call, and ends; the page shows the cards and the run-ended summary,
// and the result file lands in the outbox.
class ProgramRun : public ShellProgram {
 protected:
  static std::string sse(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

  void SetUp() override {
    const fs::path data = sign_in();
    onboarding_.keep_setup_done();
    write(data / "users" / "acct-7" / "accept-external-tasks.json", R"({"enabled":true})");
    // Browser mode: the desktop's own control is not built into this program yet.
    write(data / "users" / "acct-7" / "run-mode", "browser");
    const fs::path task = home_.home() / ".marrowlight-computer" / "inbox" / "note.txt";
    fs::create_directories(task.parent_path());
    write(task, "Check the shell and say so.");
    // Old enough to count as completely written.
    fs::last_write_time(task, fs::file_time_type::clock::now() - std::chrono::minutes(1));

    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    backend_.on("POST", "/api/computer/decide", [this](const test::RecordedRequest&) {
      before_decision();
      return test::Reply{.body = decision()};
    });
    backend_.on("POST", "/api/computer/messages", [this](const test::RecordedRequest&) {
      std::lock_guard lock(mutex_);
      const bool first = model_calls_++ == 0;
      const std::string reply =
          first
              ? sse(R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})") +
                    sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"call-1","name":"bash","input":{}}})") +
                    sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"command\": \"echo shell-ok\"}"}})") +
                    sse(R"({"type":"content_block_stop","index":0})") +
                    sse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") +
                    sse(R"({"type":"message_stop"})")
              : sse(R"({"type":"message_start","message":{"usage":{"input_tokens":9,"output_tokens":2}}})") +
                    sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
                    sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The shell answered.\n\nNot done: the fax."}})") +
                    sse(R"({"type":"content_block_stop","index":0})") +
                    sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
                    sse(R"({"type":"message_stop"})");
      return test::Reply{.headers = {{"Content-Type", "text/event-stream"}}, .body = reply};
    });
    start_program({{"MARROWLIGHT_API_URL", backend_.url()}}, "run");
  }

  // The reviewer's answer: here it lets the shell call run without asking.
  virtual std::string decision() const { return R"({"choice":"execute","confidence":0.97})"; }
  // Runs on the fake backend's thread before the reviewer answers.
  virtual void before_decision() {}

  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
  std::mutex mutex_;
  int model_calls_ = 0;
  // Runs on the fake backend's thread before each model reply.
  std::function<void()> before_reply_;
};

// The reviewer asks the user; under a window manager, the approval card takes the keyboard where
// the window is, so Enter alone allows the shell call.
class ProgramApproval : public ProgramRun {
 protected:
  void SetUp() override {
    start_openbox();
    ProgramRun::SetUp();
  }
  void TearDown() override {
    ProgramRun::TearDown();
    let_answer();
    if (other_ > 0) {
      ::kill(other_, SIGTERM);
      ::waitpid(other_, nullptr, 0);
    }
  }
  std::string decision() const override { return R"({"choice":"ask_user","confidence":0.4})"; }
  // The reviewer answers once the test has put another window in front.
  void before_decision() override {
    std::unique_lock lock(gate_mutex_);
    asked_ = true;
    gate_.notify_all();
    gate_.wait_for(lock, std::chrono::seconds(30), [this] { return answer_; });
  }
  bool wait_asked() {
    std::unique_lock lock(gate_mutex_);
    return gate_.wait_for(lock, std::chrono::seconds(60), [this] { return asked_; });
  }
  void let_answer() {
    std::lock_guard lock(gate_mutex_);
    answer_ = true;
    gate_.notify_all();
  }
  std::string xdotool(const std::string& arguments) {
    return test::run_command("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null")
        .output;
  }

  pid_t other_ = -1;
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool asked_ = false;
  bool answer_ = false;
};

TEST_F(ProgramApproval, EnterOnAFreshApprovalCardAllows) {
  ASSERT_TRUE(wait_asked()) << read_file(output_);
  // Meanwhile the user works in another program.
  other_ = test::start_child(
      {.argv = {"xmessage", "-name", "other", "-geometry", "300x100+100+500", "another program"},
       .environment = {{"DISPLAY", display_}}});
  std::string other;
  for (int i = 0; i < 200 && other.empty(); ++i) {
    other = xdotool("search --onlyvisible --classname '^other$'");
    if (other.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(other.empty());
  xdotool("windowactivate --sync " + other);
  ASSERT_EQ(xdotool("getactivewindow"), other);
  let_answer();
  // The card asks: the main window takes the keyboard, without anyone clicking it.
  std::string main_window, active;
  for (int i = 0; i < 200; ++i) {
    main_window = xdotool("search --onlyvisible --name '^Marrowlight Computer$'");
    active = xdotool("getactivewindow");
    if (!active.empty() && active == main_window) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(active, main_window) << read_file(output_);
  xdotool("key Return");
  const std::string findings = probe_findings();
  EXPECT_NE(findings.find(R"("bash: $echo shell-okexit 0output shell-ok")"), std::string::npos)
      << findings << "\n"
      << read_file(output_);
}

// A computer-mode run whose one computer call holds the left button (and Shift, when asked)
// across a row of waits.
class ProgramComputerCall : public ShellProgram {
 protected:
  static std::string sse(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

  void start_call(bool hold_shift) {
    std::string waits;
    for (int i = 0; i < 30; ++i)
      waits += R"(,{\"action\":\"wait\"})";
    start_call_with(std::string(R"({\"actions\":[)") +
                        (hold_shift ? R"({\"action\":\"hold_key\",\"key\":\"shift\"},)" : "") +
                        R"({\"action\":\"left_mouse_down\",\"coordinate\":[100,700]})" + waits +
                        "]}",
                    true);
  }

  // The model's first reply is one computer call with `input` (escaped for a JSON string); its
  // later replies repeat it, or end the run when `repeat` is false.
  void start_call_with(const std::string& input, bool repeat) {
    const fs::path data = sign_in();
    onboarding_.keep_setup_done();
    write(data / "users" / "acct-7" / "accept-external-tasks.json", R"({"enabled":true})");
    write(data / "users" / "acct-7" / "run-mode", "computer");
    const fs::path task = home_.home() / ".marrowlight-computer" / "inbox" / "hold.txt";
    fs::create_directories(task.parent_path());
    write(task, "Hold shift and the button for a while.");
    fs::last_write_time(task, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    backend_.on("POST", "/api/computer/decide",
                test::Reply{.body = R"({"choice":"execute","confidence":0.97})"});
    const std::string reply =
        sse(R"({"type":"message_start","message":{"usage":{"input_tokens":5,"output_tokens":1}}})") +
        sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"call-1","name":"computer","input":{}}})") +
        sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" +
            input + R"("}})") +
        sse(R"({"type":"content_block_stop","index":0})") +
        sse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") +
        sse(R"({"type":"message_stop"})");
    const std::string done =
        sse(R"({"type":"message_start","message":{"usage":{"input_tokens":9,"output_tokens":2}}})") +
        sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
        sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Done."}})") +
        sse(R"({"type":"content_block_stop","index":0})") +
        sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})") +
        sse(R"({"type":"message_stop"})");
    backend_.on("POST", "/api/computer/messages",
                [this, reply, done, repeat](const test::RecordedRequest&) {
                  if (before_reply_) before_reply_();
                  std::lock_guard lock(mutex_);
                  const bool first = model_calls_++ == 0;
                  return test::Reply{.headers = {{"Content-Type", "text/event-stream"}},
                                     .body = first || repeat ? reply : done};
                });
    start_program({{"MARROWLIGHT_API_URL", backend_.url()}, kNoLeakCheckAtExit}, "run");
  }

  pid_t program_pid() {
    for (int i = 0; i < 200; ++i) {
      const std::string pid =
          test::run_command("pgrep -P " + std::to_string(program_) + " -x marrowlight-com").output;
      if (!pid.empty()) return static_cast<pid_t>(std::atoi(pid.c_str()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // Keys the server has down, and whether any pointer button is down.
  static std::pair<int, bool> held() {
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) return {-1, false};
    const auto now = held_on(display);
    XCloseDisplay(display);
    return now;
  }
  static std::pair<int, bool> held_on(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    int down = 0;
    for (char k : keys)
      down += __builtin_popcount(static_cast<unsigned char>(k));
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {down, (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0};
  }

  // Waits until the call holds what it was asked to, and a little longer, into its waits.
  bool holding(std::pair<int, bool> expected) {
    bool now = false;
    for (int i = 0; i < 1200 && !now; ++i) {
      now = held() == expected;
      if (!now) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!now) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return held() == expected;
  }

  // Sends the stop chord and waits up to 5 s for every key and button to come up: whether they
  // did, and how long it took from the moment the server had the chord (the time the test takes
  // to start a program and to connect is not the program's).
  std::pair<bool, std::chrono::milliseconds> stop_by_shortcut() {
    Display* display = XOpenDisplay(display_.c_str());
    EXPECT_NE(display, nullptr);
    if (display == nullptr) return {false, std::chrono::milliseconds::max()};
    const KeySym chord[] = {XK_Super_L, XK_Shift_L, XK_s};
    for (KeySym key : chord)
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    for (auto key = std::rbegin(chord); key != std::rend(chord); ++key)
      XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
    XSync(display, False);
    const auto asked = std::chrono::steady_clock::now();
    bool released = false;
    for (int i = 0; i < 500 && !released; ++i) {
      released = held_on(display) == std::pair(0, false);
      if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    XCloseDisplay(display);
    return {released, took};
  }

  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
  std::mutex mutex_;
  int model_calls_ = 0;
  // Runs on the fake backend's thread before each model reply.
  std::function<void()> before_reply_;
};

// The program is told to quit while Shift and the button are held.
class ProgramComputerQuit : public ProgramComputerCall, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { start_call(true); }
};

// The stop shortcut is pressed while the button is held (a held modifier would change the
// chord, so the call holds none). Under a window manager, whose frame around the bar the
// click-through has to get past, and the program survives giving the frame its clicks back.
class ProgramComputerStop : public ProgramComputerCall {
 protected:
  void SetUp() override {
    start_openbox();
    start_call(false);
  }
};

// The model presses and holds the button on a combo box of GTK's widget factory: the combo box
// pops up its menu, which takes the whole keyboard, so no chord grabbed by another program
// reaches it. The stop shortcut still ends the run, as stopped, and lets go.
class ProgramComputerStopInAGrab : public ProgramComputerCall {
 protected:
  void SetUp() override {
    start_openbox();
    factory_ = test::start_child({.argv = {"gtk3-widget-factory"},
                                  .environment = {{"DISPLAY", display_}},
                                  .output = "/dev/null"});
    bool shown = false;
    for (int i = 0; i < 1200 && !shown; ++i) {
      shown = !test::run_command("DISPLAY=" + display_ +
                                 " xdotool search --onlyvisible --class widget-factory 2>/dev/null")
                   .output.empty();
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(shown) << "the widget factory did not show its window";
    // The "Left" combo box of the linked row, on the factory's first page.
    std::string waits;
    for (int i = 0; i < 30; ++i)
      waits += R"(,{\"action\":\"wait\"})";
    start_call_with(
        R"({\"actions\":[{\"action\":\"left_mouse_down\",\"coordinate\":[75,298]})" + waits + "]}",
        true);
  }
  void TearDown() override {
    if (factory_ > 0) {
      ::kill(factory_, SIGTERM);
      ::waitpid(factory_, nullptr, 0);
    }
    ProgramComputerCall::TearDown();
  }
  // Whether some client holds the whole keyboard now: a grab of our own is then refused.
  static bool keyboard_held_elsewhere() {
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) return false;
    const int result = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return result == AlreadyGrabbed;
  }
  pid_t factory_ = -1;
};

// The model clicks where the bar is, right after a readiness question's capture hid the bar and
// showed it again (the window manager then gives it a new frame): the click reaches the app
// below, the GTK fixture's grid, whose "Top right" button lies under the bar.
class ProgramComputerClick : public ProgramComputerCall {
 protected:
  void SetUp() override {
    start_openbox();
    start_grid();
    start_call_with(R"({\"actions\":[{\"action\":\"wait\"},{\"action\":\"left_click\",)"
                    R"(\"coordinate\":[1090,180]}]})",
                    false);
  }
  void start_grid() {
    grid_out_ = home_.root() / "grid.out";
    grid_ = test::start_child({.argv = {test::kAxFixture, "--grid"},
                               .environment = {{"DISPLAY", display_}},
                               .output = grid_out_,
                               .errors_to_output = false});
    ASSERT_TRUE(grid_says("grid shown"));
  }
  void TearDown() override {
    ProgramComputerCall::TearDown();
    if (grid_ > 0) {
      ::kill(grid_, SIGTERM);
      ::waitpid(grid_, nullptr, 0);
    }
  }
  bool grid_says(const std::string& line) {
    for (int i = 0; i < 1200; ++i) {
      std::istringstream lines(read_file(grid_out_));
      for (std::string got; std::getline(lines, got);)
        if (got == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  fs::path grid_out_;
  pid_t grid_ = -1;
};

// The user typed the task into the bar, which keeps the keyboard: the model's keys still go to
// the app it works in (the grid's entry, focused before), never into the bar.
class ProgramComputerKeys : public ProgramComputerClick {
 protected:
  void SetUp() override {
    start_openbox();
    start_grid();
    // The grid's entry has the focus in the grid window.
    ASSERT_EQ(std::system(("DISPLAY=" + display_ + " xdotool mousemove 960 600 click 1").c_str()),
              0);
    ASSERT_TRUE(grid_says("focus Grid note"));
    before_reply_ = [this] {
      std::unique_lock lock(gate_mutex_);
      asked_ = true;
      gate_.notify_all();
      gate_.wait_for(lock, std::chrono::seconds(30), [this] { return answer_; });
    };
    start_call_with(R"({\"actions\":[{\"action\":\"type\",\"text\":\"hello\"},)"
                    R"({\"action\":\"key\",\"text\":\"backspace\"}]})",
                    false);
  }
  void TearDown() override {
    let_answer();
    ProgramComputerClick::TearDown();
  }
  bool wait_asked() {
    std::unique_lock lock(gate_mutex_);
    return gate_.wait_for(lock, std::chrono::seconds(60), [this] { return asked_; });
  }
  void let_answer() {
    std::lock_guard lock(gate_mutex_);
    answer_ = true;
    gate_.notify_all();
  }
  std::string xdotool(const std::string& arguments) {
    return test::run_command("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null")
        .output;
  }
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool asked_ = false;
  bool answer_ = false;
};

TEST_F(ProgramComputerKeys, KeysGoToTheAppNotToTheFocusedBar) {
  ASSERT_TRUE(wait_asked()) << read_file(output_);
  std::string bar;
  for (int i = 0; i < 1200 && bar.empty(); ++i) {
    bar = xdotool("search --onlyvisible --name '^Marrowlight Computer$'");
    if (bar.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(bar.empty());
  xdotool("windowactivate --sync " + bar);
  ASSERT_EQ(xdotool("getactivewindow"), bar);
  let_answer();
  EXPECT_TRUE(grid_says("entry Grid note: hell")) << read_file(grid_out_) << read_file(output_);
  EXPECT_NE(xdotool("getactivewindow"), bar);
}

TEST_F(ProgramComputerClick, AClickWhereTheBarIsReachesTheAppBelow) {
  // The bar, kept above, covers the point of the click (model points are root pixels here) once
  // its page has asked for the sign-in card's window.
  const std::string bar = main_window_geometry_becomes("910,10 360x340");
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(bar.c_str(), "%d,%d %dx%d", &x, &y, &width, &height), 4) << bar;
  ASSERT_TRUE(x <= 1090 && 1090 < x + width && y <= 180 && 180 < y + height) << bar;
  EXPECT_TRUE(grid_says("clicked Top right")) << read_file(grid_out_) << read_file(output_);
}

TEST_F(ProgramComputerStop, TheStopShortcutEndsTheCallAndLetsGoWithinASecond) {
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0) << read_file(output_);
  ASSERT_TRUE(holding({0, true})) << read_file(output_);
  const auto [released, took] = stop_by_shortcut();
  EXPECT_TRUE(released) << read_file(output_);
  EXPECT_LT(took, std::chrono::seconds(1)) << took.count() << " ms\n" << read_file(output_);
  EXPECT_TRUE(output_shows("Stop requested via shortcut")) << read_file(output_);
  EXPECT_EQ(::kill(pid, 0), 0) << "the program ended";
}

TEST_F(ProgramComputerStopInAGrab, TheStopShortcutEndsTheRunWhileTheAppHoldsTheKeyboard) {
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0) << read_file(output_);
  ASSERT_TRUE(holding({0, true})) << read_file(output_);
  ASSERT_TRUE(keyboard_held_elsewhere()) << "the combo box did not take the keyboard";
  const auto [released, took] = stop_by_shortcut();
  EXPECT_TRUE(released) << read_file(output_);
  EXPECT_LT(took, std::chrono::seconds(1)) << took.count() << " ms\n" << read_file(output_);
  EXPECT_TRUE(output_shows("Stop requested via shortcut")) << read_file(output_);
  // The task's result says the run was stopped, not that it completed.
  const fs::path outbox = home_.home() / ".marrowlight-computer" / "outbox";
  std::string result;
  for (int i = 0; i < 200 && result.empty(); ++i) {
    if (fs::exists(outbox)) {
      for (const auto& entry : fs::recursive_directory_iterator(outbox))
        if (entry.path().filename().string().starts_with("hold-")) result = read_file(entry.path());
    }
    if (result.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(result.find(R"("outcome": "stopped")"), std::string::npos) << result;
  EXPECT_EQ(::kill(pid, 0), 0) << "the program ended";
}

TEST_P(ProgramComputerQuit, NothingStaysHeldAndTheProgramEndsInTime) {
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0) << read_file(output_);
  ASSERT_TRUE(holding({1, true})) << read_file(output_);
  const auto asked = std::chrono::steady_clock::now();
  ::kill(pid, GetParam());
  auto took = std::chrono::milliseconds::max();
  for (int i = 0; i < 1000; ++i) {
    if (::kill(pid, 0) != 0) {
      took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - asked);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(took, std::chrono::seconds(1)) << took.count() << " ms\n" << read_file(output_);
  EXPECT_EQ(held(), std::pair(0, false)) << read_file(output_);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramComputerQuit, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(ProgramRun, AnInboxTaskRunsThroughThePageToItsSummaryAndResultFile) {
  // The shell card comes done with its command, exit badge and output; the reply's unfinished
  // part makes the run partial, which the summary says with its Continue.
  EXPECT_EQ(
      probe_findings(),
      R"({"items":["user: Check the shell and say so.",)"
      R"("info: Working in Marrowlight's own Chrome window. When a site needs you to sign in, )"
      R"(I'll pause and show you the window so you can sign in once; it stays signed in for )"
      R"(later tasks.","bash: $echo shell-okexit 0output shell-ok",)"
      R"("info: The shell answered. Not done: the fax."],"pending":0,"outcome":"partial",)"
      R"("summary":"Partly done — see what's left aboveContinue Save as routine"})")
      << read_file(output_);

  const fs::path outbox = home_.home() / ".marrowlight-computer" / "outbox";
  std::string result;
  for (int i = 0; i < 200 && result.empty(); ++i) {
    for (const auto& entry : fs::recursive_directory_iterator(outbox))
      if (entry.path().filename().string().starts_with("note-")) result = read_file(entry.path());
    if (result.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(result.find(R"("outcome": "partial")"), std::string::npos) << result;
  EXPECT_NE(result.find(R"("summary": "The shell answered.\n\nNot done: the fax.")"),
            std::string::npos)
      << result;
}

// Spoken replies play through the program's own web view: its media stack decodes MPEG audio and
// plays into the sound server. The clip is made here (a second of a 440 Hz tone) and handed to the
// page through the backend bridge; what reaches the speaker is recorded from its monitor.
class ProgramSpeech : public ShellProgram {
 protected:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs scripts/with-pulse --sink";
    sign_in();
    const fs::path clip = home_.root() / "clip.mp3";
    ASSERT_EQ(std::system(("gst-launch-1.0 -q audiotestsrc num-buffers=43 freq=440 ! "
                           "audioconvert ! lamemp3enc ! filesink location=" +
                           clip.string())
                              .c_str()),
              0);
    const std::string audio = core::base64_encode(read_file(clip));
    backend_.on("GET", "/api/computer/test-clip",
                test::Reply{.body = R"({"audio":")" + audio + R"("})"});
    recorded_ = home_.root() / "speaker.raw";
    recorder_ = test::start_child({.argv = {"parec", "--device=speaker.monitor", "--format=s16le",
                                            "--channels=1", "--rate=16000"},
                                   .output = recorded_,
                                   .errors_to_output = false});
    start_program({{"MARROWLIGHT_API_URL", backend_.url()}}, "speech");
  }

  void TearDown() override {
    stop_recording();
    ShellProgram::TearDown();
  }

  void stop_recording() {
    if (recorder_ <= 0) return;
    ::kill(recorder_, SIGTERM);
    ::waitpid(recorder_, nullptr, 0);
    recorder_ = -1;
  }

  // How long the speaker played something louder than a whisper, in seconds.
  double loud_seconds() {
    const std::string raw = read_file(recorded_);
    std::size_t loud = 0;
    for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
      std::int16_t sample;
      std::memcpy(&sample, raw.data() + at, sizeof sample);
      if (std::abs(sample) > 3000) ++loud;
    }
    return static_cast<double>(loud) / 16000.0;
  }

  test::FakeBackend backend_;
  fs::path recorded_;
  pid_t recorder_ = -1;
};

TEST_F(ProgramSpeech, AnMpegClipPlaysToItsEndIntoTheSoundServer) {
  EXPECT_EQ(probe_findings(), R"({"outcome":"ended","seconds":1})") << read_file(output_);
  stop_recording();
  // A sine wave spends about four fifths of its time above a tenth of its peak.
  EXPECT_GT(loud_seconds(), 0.5);
}

// The setup guide's demo video plays in the program's own web view, whose media stack loads
// nothing from the program's scheme and decodes with GStreamer's base and good plugins only.
class ProgramDemoVideo : public ShellProgram {
 protected:
  void SetUp() override {
    sign_in();
    // No record of this computer's setup: the guide opens on its Welcome step.
    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    start_program({{"MARROWLIGHT_API_URL", backend_.url()}}, "demo");
  }

  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
};

TEST_F(ProgramDemoVideo, TheWelcomeStepPlaysItsDemoVideo) {
  EXPECT_EQ(probe_findings(), R"({"outcome":"playing","muted":true,"loop":true,"wide":1.6})")
      << read_file(output_);
}

// Files dropped on the main window from another program reach its page: the program takes the
// drop natively (the web view gives a page no paths), and the page's composer shows a chip per
// file. The drag comes from a small GTK window of the test's own, driven with xdotool.
class ProgramDrop : public ShellProgram {
 protected:
  void SetUp() override {
    sign_in();
    onboarding_.keep_setup_done();
    backend_.on("GET", "/api/computer/me",
                test::Reply{.body = R"({"user":{"id":"acct-7"},"model":{"id":"model-1"}})"});
    start_program({{"MARROWLIGHT_API_URL", backend_.url()}}, "drop");
  }

  void TearDown() override {
    if (source_ > 0) {
      ::kill(source_, SIGTERM);
      ::waitpid(source_, nullptr, 0);
    }
    ShellProgram::TearDown();
  }

  // A later start asks the running program for its main window, as the user would.
  void ask_for_main_window() {
    const fs::path program =
        fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
    const pid_t second = test::start_child({.argv = {program.string()},
                                            .environment = {{"DISPLAY", display_}},
                                            .output = home_.root() / "second.out",
                                            .append = true});
    for (int i = 0; i < 600; ++i) {
      if (::waitpid(second, nullptr, WNOHANG) == second) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
    ADD_FAILURE() << "the second start did not end: " << read_file(home_.root() / "second.out");
  }

  std::string xdotool(const std::string& arguments) {
    return test::run_command("DISPLAY=" + display_ + " xdotool " + arguments + " 2>/dev/null")
        .output;
  }

  // The centre of the main window once it is shown, where it is now (the page resizes and
  // places it as its view changes).
  std::optional<std::pair<int, int>> main_window_centre() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream ids(xdotool("search --onlyvisible --name '^Marrowlight Computer$'"));
      std::string id;
      if (ids >> id) {
        std::istringstream shell(xdotool("getwindowgeometry --shell " + id));
        int x = 0, y = 0, width = 0, height = 0;
        for (std::string line; std::getline(shell, line);) {
          std::sscanf(line.c_str(), "X=%d", &x);
          std::sscanf(line.c_str(), "Y=%d", &y);
          std::sscanf(line.c_str(), "WIDTH=%d", &width);
          std::sscanf(line.c_str(), "HEIGHT=%d", &height);
        }
        if (width > 0) return std::pair{x + width / 2, y + height / 2};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  void start_source(const std::vector<std::string>& paths) {
    source_out_ = home_.root() / "source.out";
    std::vector<std::string> argv = {test::kDragSource, "100", "600"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    source_ = test::start_child({.argv = std::move(argv),
                                 .environment = {{"DISPLAY", display_}},
                                 .output = source_out_,
                                 .errors_to_output = false});
  }

  // Repeats `nudge` until the drag source has said `line`, within a bound of clock time.
  bool source_says(const std::string& line, const std::function<void()>& nudge) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (read_file(source_out_).find(line + "\n") != std::string::npos) return true;
      nudge();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  test::FakeBackend backend_;
  test::FakeOnboardingBackend onboarding_{backend_};
  pid_t source_ = -1;
  fs::path source_out_;
};

TEST_F(ProgramDrop, FilesDraggedFromAnotherProgramBecomeAttachmentChips) {
  const fs::path first = home_.root() / "Lab results.pdf";
  const fs::path second = home_.root() / "referral.png";
  write(first, "%PDF");
  write(second, "png");

  // The program has claimed its place once its backend session is loaded.
  ASSERT_TRUE(output_shows("[backend] api url")) << read_file(output_);
  ask_for_main_window();
  ASSERT_TRUE(output_shows("another start asked to show the window")) << read_file(output_);
  ASSERT_TRUE(main_window_centre()) << read_file(output_);

  ASSERT_TRUE(output_shows("[frontend] drop target ready")) << read_file(output_);
  start_source({first.string(), second.string()});
  ASSERT_TRUE(source_says("ready", [] {})) << read_file(source_out_);
  // Press on the source and move far enough for GTK to start a drag.
  xdotool("mousemove 160 640 mousedown 1");
  int step = 0;
  ASSERT_TRUE(source_says("begin", [&] {
    ++step;
    xdotool("mousemove " + std::to_string(160 + 4 * (step % 10)) + " " +
            std::to_string(640 + 4 * (step % 10)));
  })) << read_file(source_out_);
  // Over the main window until it accepts the files, then release.
  ASSERT_TRUE(source_says("accepted",
                          [&] {
                            ++step;
                            const auto centre = main_window_centre();
                            if (!centre) return;
                            xdotool("mousemove " + std::to_string(centre->first + step % 3) + " " +
                                    std::to_string(centre->second));
                          }))
      << read_file(source_out_) << read_file(output_);
  xdotool("mouseup 1");
  ASSERT_TRUE(source_says("end", [] {}));

  EXPECT_EQ(probe_findings(), R"({"ringShown":true,"ringNow":false,"chips":[")" + first.string() +
                                  R"(",")" + second.string() + R"("]})")
      << read_file(output_);
}

// A backend address that is not one stops the program before it does anything: it never falls
// back to the built-in address, which would then receive the session's token. The message names
// the variable and quotes nothing of the value (it may hold a password).
TEST(ProgramStart, ABackendAddressThatIsNoAddressStopsItWithStatus101) {
  test::TempHome home;
  const fs::path program =
      fs::read_symlink("/proc/self/exe").parent_path() / "marrowlight-computer";
  const fs::path output = home.root() / "program.out";
  const pid_t child = test::start_child({.argv = {program.string()},
                                         .environment = {{"MARROWLIGHT_API_URL", "http://bad host"},
                                                         {"XDG_RUNTIME_DIR", home.root().string()},
                                                         {"DISPLAY", ""}},
                                         .output = output});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << read_file(output);
  EXPECT_EQ(WEXITSTATUS(status), 101) << read_file(output);
  EXPECT_EQ(read_file(output), "[app] MARROWLIGHT_API_URL is not a web address\n");
  // Nothing was made: no instance lock, no data folder.
  EXPECT_FALSE(fs::exists(home.data_home() / "com.marrowlight.computer"));
}

}  // namespace
