/*
 * Keeps the running flag, the count of accepted runs and the latched stop as atomics, so a stop
 * can be requested without waiting for the agent lock.
 */
#include "app/app_state.h"

namespace app {

AppState::AppState(std::shared_ptr<std::atomic<bool>> running)
    : agent_lock_(std::make_shared<rt::AsyncMutex>()), running_(std::move(running)) {}

void AppState::request_stop() {
  running_->store(false, std::memory_order_release);
  // With no accepted run nothing is latched.
  if (active_runs_.load(std::memory_order_acquire) > 0) {
    stop_latched_.store(true, std::memory_order_release);
  }
}

void AppState::run_accepted() {
  active_runs_.fetch_add(1, std::memory_order_acq_rel);
}

void AppState::run_returned() {
  active_runs_.fetch_sub(1, std::memory_order_acq_rel);
  stop_latched_.store(false, std::memory_order_release);
}

}  // namespace app
