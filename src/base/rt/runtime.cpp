#include "rt/runtime.h"

#include <algorithm>

#include "core/log.h"
#include "rt/waiter.h"

namespace rt {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : io_(static_cast<int>(std::max<std::size_t>(options.io_threads, 1))),
      blocking_(std::max<std::size_t>(options.blocking_threads, 1)) {
  work_.emplace(io_.get_executor());
  for (std::size_t i = 0; i < std::max<std::size_t>(options.io_threads, 1); ++i) {
    io_threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  std::call_once(stopped_, [this] {
    work_.reset();
    io_.stop();
    for (auto& thread : io_threads_)
      thread.join();
    blocking_.stop();
    blocking_.join();
    // Coroutines still parked (on a channel, a mutex, a stop) are resumed into the stopped pools,
    // so that the shutdowns below destroy them with the rest of what is queued.
    asio::use_service<detail::ParkedWaiters>(blocking_).abort_all();
    asio::use_service<detail::ParkedWaiters>(io_).abort_all();
    // The blocking pool's queue first: its items complete onto the io pool.
    blocking_.shutdown();
    io_.shutdown();
  });
}

Runtime& Runtime::global() {
  static Runtime runtime;
  return runtime;
}

namespace detail {

void log_task_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    core::log_error("rt", "task failed: {}", e.what());
  } catch (...) {
    core::log_error("rt", "task failed: unknown exception");
  }
}

}  // namespace detail
}  // namespace rt
