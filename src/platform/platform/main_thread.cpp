#include "platform/main_thread.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace platform {

void MainThread::run_and_wait(std::function<void()> work) {
  if (is_current()) {
    work();
    return;
  }
  // Shared with the posted work, which may outlive this call once it gave up waiting; the lock
  // keeps the work from starting after that, or the caller from leaving while it runs.
  struct Waiting {
    std::mutex mutex;
    bool abandoned = false;
    std::promise<void> done;
  };
  auto waiting = std::make_shared<Waiting>();
  auto finished = waiting->done.get_future();
  post([waiting, work = std::move(work)] {
    std::lock_guard lock(waiting->mutex);
    if (waiting->abandoned) return;
    work();
    waiting->done.set_value();
  });
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!ended()) continue;
    std::lock_guard lock(waiting->mutex);
    if (finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
    waiting->abandoned = true;
    return;
  }
}

}  // namespace platform
