#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace core {

namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;
using namespace asio::experimental::awaitable_operators;

// A descriptor closed when it goes out of scope unless released.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A write to a pipe whose reader has gone must fail with EPIPE instead of killing the program.
// Children get SIGPIPE back at its default (see spawn_child).
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Spawned {
  pid_t pid = -1;
  Fd pidfd;
  Fd stdin_write, stdout_read, stderr_read;  // this side's ends; invalid when not piped
};

std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (overrides.find(std::string(name)) == overrides.end()) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's C objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

Result<Spawned> spawn_child(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv.front().empty()) {
    return fail("Failed to start process: no program given");
  }
  const std::string& program = options.argv.front();
  auto start_error = [&](const std::string& reason) {
    return fail("Failed to start " + program + ": " + reason);
  };
  if (options.working_folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.working_folder, ec)) {
      return start_error("working folder " + options.working_folder->string() + " does not exist");
    }
  }
  ignore_sigpipe_once();

  SpawnSetup setup;
  Spawned spawned;
  Pipe in, out, err;
  // Standard streams: a pipe when fed or captured, otherwise /dev/null (never this program's).
  if (options.stdin_data) {
    auto p = make_pipe();
    if (!p) return start_error(p.error().message());
    in = std::move(*p);
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::pair<bool, Pipe*> outputs[] = {{options.capture_stdout, &out},
                                            {options.capture_stderr, &err}};
  for (int target = 1; target <= 2; ++target) {
    const auto& [capture, pipe] = outputs[target - 1];
    if (capture) {
      auto p = make_pipe();
      if (!p) return start_error(p.error().message());
      *pipe = std::move(*p);
      posix_spawn_file_actions_adddup2(&setup.actions, pipe->write.get(), target);
    } else {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
  }
  if (options.working_folder) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_folder->c_str());
  }
  // Descriptors opened without O_CLOEXEC (by us or a library) must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Own process group (so the whole tree can be killed), SIGPIPE back at its default, and no
  // blocked signals.
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &mask);

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = child_environment(options.environment);
  auto argv_c = c_strings(argv);
  auto env_c = c_strings(env);
  const int rc = posix_spawnp(&spawned.pid, program.c_str(), &setup.actions, &setup.attr,
                              argv_c.data(), env_c.data());
  if (rc != 0) return start_error(std::strerror(rc));

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    ::kill(-spawned.pid, SIGKILL);
    ::waitpid(spawned.pid, nullptr, 0);
    return start_error(std::string("pidfd_open: ") + std::strerror(error));
  }
  spawned.pidfd = Fd(pidfd);
  spawned.stdin_write = std::move(in.write);
  spawned.stdout_read = std::move(out.read);
  spawned.stderr_read = std::move(err.read);
  return spawned;
}

// Kills the child's process group and reaps the child unless its exit was collected. The
// group is killed before the child is reaped: while the child is unreaped its id cannot be
// reused, so the signal cannot reach a stranger's group.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      // Dying takes a moment; reap it off this thread so no io thread waits for it.
      std::thread([pid = pid_] { ::waitpid(pid, nullptr, 0); }).detach();
    }
  }
  void collected() { pid_ = -1; }

 private:
  pid_t pid_;
};

void append_capped(CapturedOutput& into, std::optional<std::size_t> limit, const char* data,
                   std::size_t n) {
  std::size_t keep = n;
  if (limit) keep = std::min(n, *limit - std::min(*limit, into.bytes.size()));
  into.bytes.append(data, keep);
  into.dropped += n - keep;
}

asio::awaitable<void> feed(stream_descriptor& pipe, const std::string& data) {
  if (!pipe.is_open()) co_return;
  auto [ec, written] =
      co_await asio::async_write(pipe, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  pipe.close();
  // A child that exits without reading all its input is not an error of ours.
  if (ec && ec != asio::error::broken_pipe) throw boost::system::system_error(ec);
}

asio::awaitable<void> drain(stream_descriptor& pipe, std::optional<std::size_t> limit,
                            CapturedOutput& into) {
  if (!pipe.is_open()) co_return;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto [ec, n] =
        co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    append_capped(into, limit, buffer.data(), n);
    if (ec == asio::error::eof) co_return;
    if (ec) throw boost::system::system_error(ec);
  }
}

asio::awaitable<void> wait_for_exit(stream_descriptor& pidfd) {
  // A pidfd becomes readable when the process exits.
  co_await pidfd.async_wait(stream_descriptor::wait_read, asio::use_awaitable);
}

// Lets the reads go on until the child's exit ends the wait.
asio::awaitable<void> forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

// Reads what a pipe holds now, without waiting for more.
void collect_written(stream_descriptor& pipe, std::optional<std::size_t> limit,
                     CapturedOutput& into) {
  if (!pipe.is_open()) return;
  pipe.non_blocking(true);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = pipe.read_some(asio::buffer(buffer), ec);
    append_capped(into, limit, buffer.data(), n);
    if (ec == asio::error::eof) {
      pipe.close();
      return;
    }
    if (ec) return;  // would block: the rest belongs to whatever is still running
  }
}

// Reads and drops whatever the child's background processes write until the last of them
// closes the pipes.
void discard_later_output(stream_descriptor& out, stream_descriptor& err) {
  std::vector<int> fds;
  for (stream_descriptor* pipe : {&out, &err}) {
    if (!pipe->is_open()) continue;
    const int fd = pipe->release();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fds.push_back(fd);
  }
  if (fds.empty()) return;
  std::thread([fds] {
    std::vector<pollfd> polled;
    for (int fd : fds)
      polled.push_back(pollfd{fd, POLLIN, 0});
    std::array<char, 16 * 1024> buffer;
    while (!polled.empty()) {
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (std::size_t i = 0; i < polled.size();) {
        const ssize_t n =
            polled[i].revents != 0 ? ::read(polled[i].fd, buffer.data(), buffer.size()) : 1;
        if (n > 0 || (n < 0 && errno == EINTR)) {
          ++i;
          continue;
        }
        ::close(polled[i].fd);
        polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (const pollfd& p : polled)
      ::close(p.fd);
  }).detach();
}

// The text of an exception from the concurrent reads and writes; when several failed, the first.
std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const asio::multiple_exceptions& e) {
    return describe(e.first_exception());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

stream_descriptor adopt(const asio::any_io_executor& executor, Fd& fd) {
  stream_descriptor d(executor);
  if (fd.get() >= 0) d.assign(fd.release());
  return d;
}

}  // namespace

asio::awaitable<Result<ProcessExit>> async_run_process(ProcessOptions options) {
  auto spawned = spawn_child(options);
  if (!spawned) co_return std::unexpected(spawned.error());
  ChildGuard guard(spawned->pid);

  const auto executor = co_await asio::this_coro::executor;
  stream_descriptor in = adopt(executor, spawned->stdin_write);
  stream_descriptor out = adopt(executor, spawned->stdout_read);
  stream_descriptor err = adopt(executor, spawned->stderr_read);
  stream_descriptor pidfd = adopt(executor, spawned->pidfd);

  ProcessExit result;
  static const std::string kNoInput;
  const std::string& input = options.stdin_data ? *options.stdin_data : kNoInput;
  std::exception_ptr failure;
  try {
    if (options.end_at_exit) {
      co_await (feed(in, input) && (wait_for_exit(pidfd) ||
                                    (drain(out, options.capture_limit, result.out) &&
                                     drain(err, options.capture_limit, result.err) && forever())));
      // The child has exited, so everything it wrote is in the pipes already.
      collect_written(out, options.capture_limit, result.out);
      collect_written(err, options.capture_limit, result.err);
      discard_later_output(out, err);
    } else {
      co_await (feed(in, input) && drain(out, options.capture_limit, result.out) &&
                drain(err, options.capture_limit, result.err) && wait_for_exit(pidfd));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The guard kills the group on the way out.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return fail("Process cancelled");
    co_return fail("Process I/O failed: " + describe(failure));
  }

  int status = 0;
  if (::waitpid(spawned->pid, &status, 0) != spawned->pid) {
    co_return fail(std::string("waitpid: ") + std::strerror(errno));
  }
  guard.collected();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  co_return result;
}

Result<ProcessExit> run_process(const ProcessOptions& options) {
  asio::io_context context;
  std::optional<Result<ProcessExit>> outcome;
  asio::co_spawn(context, async_run_process(options),
                 [&](std::exception_ptr failure, Result<ProcessExit> r) {
                   if (failure) {
                     outcome = fail("Process failed unexpectedly");
                   } else {
                     outcome = std::move(r);
                   }
                 });
  context.run();
  if (!outcome) return fail("Process failed unexpectedly");
  return std::move(*outcome);
}

}  // namespace core
