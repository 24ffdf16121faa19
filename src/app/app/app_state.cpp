#include "app/app_state.h"
#include "rt/mutex.h"
#include "rt/stop.h"

#include <algorithm>

namespace app {

AppState::AppState(std::shared_ptr<std::atomic<bool>> running)
    : agent_lock_(std::make_shared<rt::AsyncMutex>()), running_(std::move(running)) {}

void AppState::request_stop() {
  std::vector<rt::StopSource> admitted;
  {
    std::lock_guard lock(mutex_);
    admitted = admitted_;
  }
  // Signalled before the flag is cleared: a run raises the flag and then looks at its stop, so
  // either it sees the stop or the flag is cleared after it was raised.
  for (const auto& stop : admitted)
    stop.request_stop();
  running_->store(false, std::memory_order_release);
}

rt::StopSource AppState::run_accepted() {
  rt::StopSource stop;
  std::lock_guard lock(mutex_);
  admitted_.push_back(stop);
  return stop;
}

void AppState::run_returned(const rt::StopSource& stop) {
  std::lock_guard lock(mutex_);
  std::erase(admitted_, stop);
}

bool AppState::try_begin_install() {
  std::lock_guard lock(mutex_);
  if (installing_ || !admitted_.empty() || running_->load(std::memory_order_acquire)) return false;
  installing_ = true;
  return true;
}

void AppState::end_install() {
  std::lock_guard lock(mutex_);
  installing_ = false;
}

std::optional<rt::StopSource> AppState::admit_run() {
  std::lock_guard lock(mutex_);
  if (installing_) return std::nullopt;
  rt::StopSource stop;
  admitted_.push_back(stop);
  return stop;
}

}  // namespace app
