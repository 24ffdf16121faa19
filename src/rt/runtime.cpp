/*
 * Runs coroutines on a set of io threads and slow work on a separate blocking pool, with one
 * shared instance built on first use. Blocking items complete onto the io pool, which is why
 * stopping follows a fixed order.
 */
#include "rt/runtime.h"

#include <algorithm>

#include "core/log.h"

namespace rt {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : io_(static_cast<int>(std::max<std::size_t>(options.io_threads, 1))),
      blocking_(std::max<std::size_t>(options.blocking_threads, 1)) {
  // Held work keeps run() from returning while nothing is queued.
  work_.emplace(io_.get_executor());
  for (std::size_t i = 0; i < std::max<std::size_t>(options.io_threads, 1); ++i) {
    io_threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  // Later calls do nothing, so an explicit stop before destruction is fine. An io thread must not
  // call this, as it would join itself.
  std::call_once(stopped_, [this] {
    work_.reset();
    io_.stop();
    for (auto& thread : io_threads_)
      thread.join();
    blocking_.stop();
    blocking_.join();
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
