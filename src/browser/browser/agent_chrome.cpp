#include "browser/agent_chrome.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>

#include "browser/agent_profile.h"
#include "browser/chrome_process.h"
#include "core/log.h"
#include "rt/time.h"

extern char** environ;

namespace browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::optional<fs::path> find_chrome(std::string_view path_list) {
  for (const auto program : kChromePrograms) {
    std::string_view rest = path_list;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) {
        const fs::path candidate = fs::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
          return candidate;
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> profile_lock_pid(const fs::path& profile) {
  std::error_code error;
  const fs::path target = fs::read_symlink(profile / "SingletonLock", error);
  if (error) return std::nullopt;
  const std::string text = target.string();
  const auto dash = text.rfind('-');
  if (dash == std::string::npos) return std::nullopt;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || text.substr(0, dash) != host)
    return std::nullopt;
  std::int32_t pid = 0;
  const char* first = text.data() + dash + 1;
  const char* last = text.data() + text.size();
  if (std::from_chars(first, last, pid).ptr != last || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<std::int32_t> profile_lock_holder(const fs::path& profile) {
  const auto pid = profile_lock_pid(profile);
  if (!pid) return std::nullopt;
  // A lock left by a Chrome that has ended names a process that is gone, a zombie, or since
  // another program: only a Chrome running on the profile holds it.
  const auto running = chrome_pids_using_profile(profile);
  if (std::ranges::find(running, *pid) == running.end()) return std::nullopt;
  return pid;
}

struct AgentChrome::State {
  std::mutex mutex;
  fs::path profile;
  std::int32_t pid = 0;  // 0 when not running
  std::shared_ptr<devtools::Connection> connection;
  std::map<std::int32_t, int> exits;  // wait status of each Chrome reaped, by pid
};

namespace {

// A descriptor moved above the standard ones and 3/4, so that the child's dup2 onto 3 and 4
// cannot overwrite a source it still needs.
int high_fd(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

struct Spawned {
  pid_t pid = -1;
  int pidfd = -1;
  int read_fd = -1;   // Chrome's answers (its fd 4)
  int write_fd = -1;  // our commands (its fd 3)
};

std::expected<Spawned, std::string> spawn_chrome(const fs::path& binary,
                                                 const std::vector<std::string>& args) {
  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(commands[0]);
    ::close(commands[1]);
    return std::unexpected(std::strerror(errno));
  }
  for (int* fd : {&commands[0], &commands[1], &answers[0], &answers[1]})
    *fd = high_fd(*fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, commands[0], 3);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 4);
  posix_spawn_file_actions_addclosefrom_np(&actions, 5);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: Chrome outlives a run, and no signal meant for our group reaches it.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);

  std::vector<std::string> argv_text = {binary.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(commands[0]);
  ::close(answers[1]);
  if (rc != 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    return std::unexpected(std::strerror(rc));
  }
  Spawned spawned{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), answers[0],
                  commands[1]};
  return spawned;
}

// Reaps the child when it exits, without anyone waiting for it, and forgets it as running.
asio::awaitable<void> reap(std::shared_ptr<AgentChrome::State> state, pid_t pid, int pidfd) {
  if (pidfd >= 0) {
    asio::posix::stream_descriptor exited(co_await asio::this_coro::executor, pidfd);
    (void)co_await exited.async_wait(asio::posix::stream_descriptor::wait_read,
                                     asio::as_tuple(asio::use_awaitable));
  }
  int status = 0;
  const bool reaped = ::waitpid(pid, &status, pidfd >= 0 ? WNOHANG : 0) == pid;
  if (reaped) {
    if (WIFEXITED(status)) {
      core::log("browser", "Marrowlight's Chrome (pid {}) exited with status {}", pid,
                WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      core::log("browser", "Marrowlight's Chrome (pid {}) ended by signal {}", pid,
                WTERMSIG(status));
    }
  }
  std::lock_guard lock(state->mutex);
  if (reaped) state->exits[pid] = status;
  if (state->pid == pid) state->pid = 0;
}

// The wait status of a Chrome that has ended, once it has been reaped, within `limit`.
asio::awaitable<std::optional<int>> exit_status(std::shared_ptr<AgentChrome::State> state,
                                                pid_t pid, std::chrono::milliseconds limit) {
  for (auto waited = std::chrono::milliseconds(0);; waited += std::chrono::milliseconds(20)) {
    {
      std::lock_guard lock(state->mutex);
      if (auto found = state->exits.find(pid); found != state->exits.end()) co_return found->second;
    }
    if (waited >= limit) co_return std::nullopt;
    auto pausing = rt::sleep_real(std::chrono::milliseconds(20));
    co_await std::move(pausing);
  }
}

}  // namespace

AgentChrome::AgentChrome(asio::any_io_executor executor, AgentChromeOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      state_(std::make_shared<State>()) {}

AgentChrome::~AgentChrome() {
  std::shared_ptr<devtools::Connection> connection;
  {
    std::lock_guard lock(state_->mutex);
    connection = std::move(state_->connection);
  }
  if (connection) connection->close();
}

std::shared_ptr<devtools::Connection> AgentChrome::connection_for(const fs::path& profile) const {
  std::lock_guard lock(state_->mutex);
  if (state_->pid == 0 || !state_->connection || !state_->connection->is_open()) return nullptr;
  if (state_->profile != profile) return nullptr;
  return state_->connection;
}

std::optional<std::int32_t> AgentChrome::pid() const {
  std::lock_guard lock(state_->mutex);
  if (state_->pid == 0) return std::nullopt;
  return state_->pid;
}

asio::awaitable<std::expected<Launched, std::string>> AgentChrome::launch(
    fs::path profile, std::vector<std::string> extra) {
  // A file left by a Chrome started with a port must not be taken for this one's; but while a
  // Chrome runs on the profile the file is that Chrome's, and stays.
  if (!profile_lock_holder(profile)) {
    std::error_code ignored;
    fs::remove(profile / kDevToolsActivePortFile, ignored);
  }

  std::vector<std::string> args = agent_chrome_args(profile);
  if (::geteuid() == 0) {
    // Chrome refuses to run as root with its sandbox; never drop it for a normal user.
    core::log("browser", "Running as root: starting Chrome without its sandbox");
    args.emplace_back("--no-sandbox");
  }
  args.insert(args.end(), extra.begin(), extra.end());
  core::log("browser", "Launching Marrowlight's Chrome with profile {}", profile.string());

  const char* path_env = std::getenv("PATH");
  const std::string path_list = options_.path_list.value_or(path_env != nullptr ? path_env : "");
  const auto binary = find_chrome(path_list);
  if (!binary) co_return std::unexpected(std::string(kInstallChromeText));
  auto spawned = spawn_chrome(*binary, args);
  if (!spawned) {
    core::log("browser", "Could not start {}: {}", binary->string(), spawned.error());
    co_return std::unexpected(std::string(kInstallChromeText));
  }
  auto connection = devtools::Connection::start(
      executor_, devtools::pipe_transport(executor_, spawned->read_fd, spawned->write_fd));
  {
    std::lock_guard lock(state_->mutex);
    if (state_->connection) state_->connection->close();
    state_->profile = profile;
    state_->pid = spawned->pid;
    state_->connection = connection;
  }
  asio::co_spawn(executor_, reap(state_, spawned->pid, spawned->pidfd), asio::detached);

  // The first answer says Chrome is up; its exit closes the pipe and ends this wait at once.
  // Every argument named: g++ 12 may destroy a temporary made in a co_await expression twice.
  std::string method = "Browser.getVersion";
  core::Json no_params = core::Json::object();
  std::string browser_session;
  auto version = co_await connection->call(std::move(method), std::move(no_params),
                                           std::move(browser_session), options_.answer_limit);
  if (!version) {
    if (version.error().kind == devtools::ErrorKind::timed_out) {
      co_return std::unexpected(std::string(kNoRemoteDebuggingText));
    }
    // Chrome hands a start on a profile that another Chrome holds to that Chrome, which opens
    // the window there, and exits normally without a word on the pipe.
    auto waiting = exit_status(state_, spawned->pid, std::chrono::seconds(2));
    const std::optional<int> status = co_await std::move(waiting);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
      const auto holder = profile_lock_holder(profile);
      if (holder && *holder != spawned->pid) {
        core::log("browser",
                  "Chrome (pid {}) already runs on the profile: opened in the running Chrome",
                  *holder);
        co_return Launched{nullptr, *holder};
      }
    }
    core::log("browser", "Chrome ended before it answered: {}", version.error().display());
    co_return std::unexpected(std::string(kInstallChromeText));
  }
  co_return Launched{connection, std::nullopt};
}

}  // namespace browser
