/*
 * Runs work on the main thread and waits for it to finish; a caller already there runs it
 * directly, since waiting would block the posted task.
 */
#include "platform/main_thread.h"

#include <future>

namespace platform {

void MainThread::run_and_wait(std::function<void()> work) {
  if (is_current()) {
    work();
    return;
  }
  std::promise<void> done;
  post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace platform
