#include "browser/connect.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>

#include "browser/agent_profile.h"
#include "browser/chrome_process.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "net/loopback.h"
#include "rt/runtime.h"
#include "support/fake_clock.h"
#include "support/process_watch.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The connect sequence up to the point where a real Chrome would be needed: every case here ends
// before a browser answers, so none needs a display.
class ConnectSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dirs::testing::forget_current_account();
    data_dirs::set_current_account(std::nullopt);
    core::set_log_sink([this](core::LogStream, const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    core::set_log_sink({});
    for (const pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (const int fd : stdin_pipes_)
      ::close(fd);
    data_dirs::testing::forget_current_account();
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // A folder on PATH holding one fake "chromium" script.
  std::string fake_chrome_path(const std::string& script) {
    const fs::path bin = home_.root() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "chromium") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(bin / "chromium", fs::perms(0755));
    return bin.string();
  }

  std::expected<std::unique_ptr<browser::BrowserClient>, std::string> connect(
      browser::AgentChrome& chrome, browser::ConnectOptions options = {}) {
    browser::Connector connector(chrome, options);
    return rt::block_on(runtime_, connector.connect(std::nullopt));
  }

  // Starts `args` with standard input from a pipe the test holds open, so that a shell can wait
  // on it with its `read` builtin without starting children of its own.
  pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    stdin_pipes_.push_back(fds[0]);
    stdin_pipes_.push_back(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    children_.push_back(pid);
    return pid;
  }

  test::TempHome home_;
  rt::Runtime runtime_{{.io_threads = 2, .blocking_threads = 1}};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<pid_t> children_;
  std::vector<int> stdin_pipes_;
};

TEST_F(ConnectSequence, AMissingChromeFailsAtOnceWithTheInstallText) {
  browser::AgentChrome chrome(runtime_.io_executor(), {.path_list = std::string()});
  auto connected = connect(chrome);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(),
            "Background mode needs Google Chrome. Install it from https://www.google.com/chrome/, "
            "or switch to Take over screen.");
  EXPECT_THAT(lines(), Contains("[browser] Launching Marrowlight's Chrome with profile " +
                                browser::agent_profile_dir().string()));
  // The profile folder was made, owner-only, on the way.
  EXPECT_EQ(fs::status(browser::agent_profile_dir()).permissions(), fs::perms::owner_all);
}

TEST_F(ConnectSequence, AChromeThatExitsAtOnceEndsTheWaitWithTheLaunchError) {
  // Far longer than the test may take: only the exit can end the wait.
  browser::AgentChrome chrome(runtime_.io_executor(),
                              {.answer_limit = 60s, .path_list = fake_chrome_path("exit 3")});
  const auto start = std::chrono::steady_clock::now();
  auto connected = connect(chrome);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), browser::kInstallChromeText);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(ConnectSequence, AChromeThatNeverAnswersGivesTheRemoteDebuggingText) {
  browser::AgentChrome chrome(
      runtime_.io_executor(),
      {.answer_limit = 200ms, .path_list = fake_chrome_path("while :; do sleep 1; done")});
  auto connected = connect(chrome);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(),
            "Marrowlight's Chrome started without remote debugging. Quit the Chrome window using "
            "Marrowlight's profile and try again.");
  // It was started directly, in a session of its own, with the agent's switches.
  const auto pid = chrome.pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(::getsid(*pid), *pid);
  std::ifstream cmdline("/proc/" + std::to_string(*pid) + "/cmdline");
  std::string raw((std::istreambuf_iterator<char>(cmdline)), {});
  EXPECT_THAT(raw, HasSubstr("--user-data-dir=" + browser::agent_profile_dir().string()));
  ::kill(*pid, SIGKILL);
  EXPECT_TRUE(test::wait_until([&] { return !chrome.pid().has_value(); }));  // reaped by us
}

TEST_F(ConnectSequence, AChromeThatIgnoresTermEndsWithDidNotQuitAndNoLaunch) {
  test::FakeClock clock;
  const fs::path profile = browser::agent_profile_dir();
  fs::create_directories(profile);
  // A stand-in holding the profile that traps TERM, as a hung Chrome would. It says when its
  // trap is set: a TERM before that would end it.
  const fs::path ready = home_.root() / "trap-set";
  const pid_t stubborn = spawn({"bash", "-c", "trap '' TERM; : > \"$1\"; read -r line", "chrome",
                                ready.string(), "--user-data-dir=" + profile.string()});
  ASSERT_GT(stubborn, 0);
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(ready); }));
  browser::AgentChrome chrome(runtime_.io_executor(), {.path_list = std::string()});
  browser::ConnectOptions options;
  options.client.clock = &clock;
  auto connected = connect(chrome, options);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), "Marrowlight's Chrome didn't quit. Quit it and try again.");
  EXPECT_THAT(
      lines(),
      ElementsAre(
          "[browser] Marrowlight's Chrome is running but unreachable; restarting it",
          fmt::format("[browser] Quitting Chrome (pid {}) using {}", stubborn, profile.string())));
  EXPECT_FALSE(test::process_gone(stubborn));
}

// A process of another user listening on a loopback port; its port number.
std::uint16_t listen_as_nobody(pid_t& child) {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::_exit(1);
    }
    const std::uint16_t port = ntohs(address.sin_port);
    (void)!::write(ready[1], &port, sizeof port);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  std::uint16_t port = 0;
  if (::read(ready[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(ready[0]);
  return port;
}

TEST_F(ConnectSequence, AUserBrowserWhosePortBelongsToAnotherUserIsNotTried) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  pid_t other = -1;
  const std::uint16_t port = listen_as_nobody(other);
  if (other > 0) children_.push_back(other);
  ASSERT_NE(port, 0);
  const fs::path user_profile = home_.config_home() / "chromium";
  fs::create_directories(user_profile);
  std::ofstream(user_profile / "DevToolsActivePort") << port << "\n/devtools/browser/abc\n";
  browser::AgentChrome chrome(runtime_.io_executor(), {.path_list = std::string()});
  auto connected = connect(chrome);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), browser::kInstallChromeText);  // went on to the agent profile
  const std::string endpoint = fmt::format("ws://127.0.0.1:{}/devtools/browser/abc", port);
  EXPECT_EQ(lines().at(0),
            "[browser] Not using the browser at " + endpoint + ": its port is not this user's");
  EXPECT_THAT(lines(), ::testing::Not(Contains(HasSubstr("Trying the user's Chrome"))));
}

// A DevToolsActivePort left behind by a browser that has ended: its port is free, and the log
// says that nothing listens there rather than blaming another user.
TEST_F(ConnectSequence, AUserBrowserWhosePortNobodyListensOnIsNotTried) {
  std::uint16_t port = 0;
  {
    auto listener = net::LoopbackListener::open(runtime_.io_executor());
    ASSERT_TRUE(listener);
    port = listener->port();
    listener->close();
  }
  const fs::path user_profile = home_.config_home() / "chromium";
  fs::create_directories(user_profile);
  std::ofstream(user_profile / "DevToolsActivePort") << port << "\n/devtools/browser/abc\n";
  browser::AgentChrome chrome(runtime_.io_executor(), {.path_list = std::string()});
  auto connected = connect(chrome);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(), browser::kInstallChromeText);  // went on to the agent profile
  const std::string endpoint = fmt::format("ws://127.0.0.1:{}/devtools/browser/abc", port);
  EXPECT_EQ(lines().at(0),
            "[browser] Not using the browser at " + endpoint + ": nothing listens on its port");
  EXPECT_THAT(lines(), ::testing::Not(Contains(HasSubstr("Trying the user's Chrome"))));
}

}  // namespace
