/*
 * Runs a callable on a new POSIX thread with the requested stack size and blocks until it ends.
 * The job record stays on the caller's stack and the thread gets its address; the join keeps the
 * record alive long enough and lets the caller read the failure text without a lock.
 */
#include "core/thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

namespace core {

namespace {

struct ThreadJob {
  std::string name;
  std::function<void()> work;
  std::optional<std::string> failure;
};

void* run_job(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  // Linux allows 16 bytes with the terminator and refuses a longer name outright, so it is cut
  // first.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  // An exception leaving a thread's start function would terminate the process, so it is carried
  // back as text.
  try {
    job->work();
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::expected<void, ThreadFailure> run_on_own_thread(const std::string& name,
                                                     std::size_t stack_size,
                                                     std::function<void()> work) {
  ThreadJob job{name, std::move(work), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  if (status == 0) status = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::not_created, std::strerror(status)});
  }
  pthread_join(thread, nullptr);
  if (job.failure) {
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::work_failed, *job.failure});
  }
  return {};
}

}  // namespace core
