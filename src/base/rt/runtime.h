// The two thread pools every asynchronous part of the program runs on: an io pool for network,
// timers and coroutines, and a separate blocking pool for work that cannot yield (accessibility,
// capture, SQLite, files, child processes). Never block an io thread; never await on the
// blocking pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace rt {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  struct Options {
    std::size_t io_threads = 2;
    std::size_t blocking_threads = 16;
  };

  Runtime();
  explicit Runtime(Options options);
  // Calls stop().
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide instance, created on first use.
  static Runtime& global();

  // Stops both pools and joins their threads (blocking work already running is waited for), then
  // destroys the handlers still queued, and with them the coroutines they would have resumed.
  // Later calls do nothing. The program calls it before its own objects go: a coroutine left
  // running into the exit handlers would use what they free.
  void stop();

  asio::io_context& io_context() { return io_; }
  asio::any_io_executor io_executor() { return io_.get_executor(); }
  // A fresh strand on the io pool: handlers of one strand never run concurrently.
  asio::any_io_executor new_strand() { return asio::make_strand(io_); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }
  // One strand on the blocking pool: work posted to it runs one item at a time, in the order
  // it was posted, never on an io thread.
  asio::any_io_executor serial_executor() { return serial_; }

 private:
  // The pools with their shutdown callable, so that stop() can destroy what is queued while the
  // runtime itself still exists.
  struct IoContext : asio::io_context {
    using asio::execution_context::shutdown;
    using asio::io_context::io_context;
  };
  struct ThreadPool : asio::thread_pool {
    using asio::execution_context::shutdown;
    using asio::thread_pool::thread_pool;
  };

  IoContext io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> io_threads_;
  ThreadPool blocking_;
  std::once_flag stopped_;
  asio::strand<asio::thread_pool::executor_type> serial_{blocking_.get_executor()};
};

namespace detail {
void log_task_failure(std::exception_ptr error);

// co_spawn needs results it can default-construct; these adapters lift that need.
template <class T>
asio::awaitable<void> discard(asio::awaitable<T> task) {
  co_await std::move(task);
}
template <class T>
asio::awaitable<std::optional<T>> lift(asio::awaitable<T> task) {
  co_return std::optional<T>(co_await std::move(task));
}
}  // namespace detail

// Runs `task` detached on its own strand of the io pool. An exception that escapes it is logged
// ("[rt] task failed: ..."), never lost and never fatal.
template <class T>
void spawn(Runtime& runtime, Task<T> task) {
  asio::co_spawn(runtime.new_strand(), detail::discard(std::move(task)),
                 [](std::exception_ptr error) {
                   if (error) detail::log_task_failure(error);
                 });
}

// Runs `task` on the io pool and blocks the calling thread until it ends, giving its value or
// rethrowing its exception. For tests, start-up and the main thread; never call it from an io
// thread (it would wait on itself).
template <class T>
T block_on(Runtime& runtime, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(runtime.new_strand(), std::move(task), asio::use_future).get();
  } else {
    return std::move(
        *asio::co_spawn(runtime.new_strand(), detail::lift(std::move(task)), asio::use_future)
             .get());
  }
}

}  // namespace rt
