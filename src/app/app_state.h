// The state through which commands, shortcuts and the updater reach the one run of the process:
// the agent lock (held by a run for its whole length) and the shared running flag.
#pragma once

#include <atomic>
#include <memory>

#include "rt/mutex.h"

namespace app {

class AppState {
 public:
  explicit AppState(std::shared_ptr<std::atomic<bool>> running);

  // The agent lock: a run task holds it from before its start checks until the run returned.
  rt::AsyncMutex& agent_lock() const { return *agent_lock_; }
  const std::shared_ptr<std::atomic<bool>>& running() const { return running_; }

  bool is_running() const { return running_->load(std::memory_order_acquire); }

  // Clears the running flag. While a run has been accepted and has not returned, the stop is
  // also latched: a run that has not raised the flag yet would otherwise raise it afterwards and
  // go on as if nobody had pressed stop.
  void request_stop();

  // A run was accepted (before its task is spawned) / its run returned. A return also drops a
  // latched stop, so that a stop meant for one run never reaches the next.
  void run_accepted();
  void run_returned();

  // Whether a latched stop waits for the run to raise its flag; take_latched_stop clears it.
  bool stop_latched() const { return stop_latched_.load(std::memory_order_acquire); }
  bool take_latched_stop() { return stop_latched_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::shared_ptr<rt::AsyncMutex> agent_lock_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::atomic<int> active_runs_{0};
  std::atomic<bool> stop_latched_{false};
};

}  // namespace app
