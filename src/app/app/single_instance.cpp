#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/file.h"
#include "core/log.h"
#include "data_dirs/paths.h"
#include "rt/runtime.h"

namespace app {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

constexpr std::string_view kShowRequest = "show\n";

std::unexpected<core::Error> os_failure(std::string_view what, int error) {
  return core::fail(std::string(what) + ": " + std::system_category().message(error));
}

// A Unix socket address for `path`, or none when the path is too long for one.
std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// The later start's side: true when the running copy took the request.
bool ask_to_show(const std::filesystem::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
              ::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(kShowRequest.size());
  ::close(fd);
  return sent;
}

// The first copy's socket, bound and listening at once so that a start in the meantime is
// queued rather than refused; made the user's alone before anyone can connect to it.
int bind_socket(const std::filesystem::path& socket_path) {
  auto address = socket_address(socket_path);
  if (!address) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The lock is held, so a socket file left there is a dead copy's.
  ::unlink(socket_path.c_str());
  const mode_t old_umask = ::umask(0177);  // the socket file comes out 0600
  const bool bound =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
  ::umask(old_umask);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct SingleInstance::State {
  int lock_fd = -1;
  int socket_fd = -1;  // until listen() hands it to the acceptor
  std::filesystem::path socket_path;
  std::unique_ptr<local::acceptor> acceptor;  // used on its own strand only
  asio::any_io_executor strand;
};

struct InstanceClaim {
  static std::unique_ptr<SingleInstance> make(int lock_fd, std::filesystem::path socket_path) {
    auto state = std::make_shared<SingleInstance::State>();
    state->lock_fd = lock_fd;
    // Without the socket this copy still runs alone; later starts just cannot reach it.
    state->socket_fd = bind_socket(socket_path);
    state->socket_path = std::move(socket_path);
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
  }
};

SingleInstance::SingleInstance(std::shared_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() {
  if (state_->acceptor) {
    // Closed on the strand the accept loop runs on, which then ends and lets the state go.
    asio::post(state_->strand, [state = state_] {
      boost::system::error_code ignored;
      state->acceptor->close(ignored);
    });
  }
  if (state_->socket_fd >= 0) ::close(state_->socket_fd);
  ::unlink(state_->socket_path.c_str());
  // Closing the file releases the lock.
  ::close(state_->lock_fd);
}

namespace {

asio::awaitable<void> answer(local::socket peer, std::function<void()> on_show) {
  asio::streambuf request(64);
  boost::system::error_code ec;
  auto reading =
      asio::async_read_until(peer, request, '\n', asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(reading);
  if (ec) co_return;
  std::string line(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
  if (line.starts_with(kShowRequest)) on_show();
}

asio::awaitable<void> accept_loop(local::acceptor& acceptor, std::function<void()> on_show) {
  for (;;) {
    boost::system::error_code ec;
    auto accepting = acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    local::socket peer = co_await std::move(accepting);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      continue;
    }
    core::log("app", "another start asked to show the window");
    auto answering = answer(std::move(peer), on_show);
    co_await std::move(answering);
  }
}

}  // namespace

void SingleInstance::listen(rt::Runtime& runtime, std::function<void()> on_show) {
  if (state_->socket_fd < 0 || state_->acceptor) return;
  state_->strand = runtime.new_strand();
  auto acceptor = std::make_unique<local::acceptor>(state_->strand);
  boost::system::error_code ec;
  acceptor->assign(local(), state_->socket_fd, ec);
  if (ec) return;
  state_->socket_fd = -1;
  state_->acceptor = std::move(acceptor);
  // The loop holds the state, so the acceptor lives until the loop has ended.
  auto loop = [](std::shared_ptr<State> state,
                 std::function<void()> on_show) -> asio::awaitable<void> {
    auto accepting = accept_loop(*state->acceptor, std::move(on_show));
    co_await std::move(accepting);
  };
  asio::co_spawn(state_->strand, loop(state_, std::move(on_show)), asio::detached);
}

std::filesystem::path instance_folder() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && *runtime_dir != '\0' &&
      std::filesystem::path(runtime_dir).is_absolute()) {
    return runtime_dir;
  }
  return data_dirs::app_data_dir();
}

core::Result<InstanceClaimResult> claim_instance(const std::filesystem::path& folder) {
  if (auto made = core::create_private_dirs(folder); !made) return std::unexpected(made.error());
  const auto lock_path = folder / kInstanceLockName;
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (lock_fd < 0) return os_failure("cannot open the instance lock", errno);
  const auto socket_path = folder / kInstanceSocketName;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error != EWOULDBLOCK) return os_failure("cannot take the instance lock", error);
    return InstanceClaimResult(AlreadyRunning{ask_to_show(socket_path)});
  }
  return InstanceClaimResult(InstanceClaim::make(lock_fd, socket_path));
}

}  // namespace app
