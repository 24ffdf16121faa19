// The state through which commands, shortcuts and the updater reach the one run of the process:
// the agent lock (held by a run for its whole length), the stop source of each admitted run and
// the shared running flag.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "rt/mutex.h"
#include "rt/stop.h"
#include "updater/run_gate.h"

namespace app {

class AppState final : public updater::RunGate {
 public:
  explicit AppState(std::shared_ptr<std::atomic<bool>> running);

  // The agent lock: a run task holds it from before its start checks until the run returned.
  rt::AsyncMutex& agent_lock() const { return *agent_lock_; }
  const std::shared_ptr<std::atomic<bool>>& running() const { return running_; }

  bool is_running() const override { return running_->load(std::memory_order_acquire); }

  // Signals the stop of every run admitted and not yet returned, then clears the running flag. A
  // run that has not raised the flag yet finds its stop signalled when it does, so a stop pressed
  // while a run starts is not lost.
  void request_stop();

  // Admits a run (before its task is spawned): the run's own stop source, which request_stop
  // reaches until the run returned. A stop never reaches a run admitted after it.
  rt::StopSource run_accepted();
  void run_returned(const rt::StopSource& stop);

  // An update install and a run shut each other out. The install begins only while no run is
  // running or admitted; while it lasts, admit_run admits none (and nothing was admitted).
  bool try_begin_install() override;
  void end_install() override;
  std::optional<rt::StopSource> admit_run();

 private:
  std::shared_ptr<rt::AsyncMutex> agent_lock_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::mutex mutex_;
  std::vector<rt::StopSource> admitted_;
  bool installing_ = false;
};

}  // namespace app
