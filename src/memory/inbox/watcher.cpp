/*
 * Polls the inbox on a background thread and hands claimed tasks to a callback. spawn_watcher
 * starts run, which alternates between sleeping and pass; pass either answers the ready tasks with
 * the backend error or claims one for the front end. The slot in the shared InboxState is filled
 * before the callback and emptied by finish. swept_accounts_ has no lock, so pass must not run on
 * two threads at once.
 */
#include "inbox/watcher.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "data_dirs/account.h"
#include "inbox/claim.h"
#include "inbox/opt_in.h"
#include "inbox/result.h"

namespace inbox {

Watcher::Watcher(std::shared_ptr<InboxState> state,
                 std::shared_ptr<const std::atomic<bool>> running, TaskCallback on_task,
                 core::Clock& clock)
    : state_(std::move(state)),
      running_(std::move(running)),
      on_task_(std::move(on_task)),
      clock_(clock) {}

void Watcher::pass() {
  if (!accepting_tasks()) return;
  auto account = data_dirs::current_account();
  if (!account) return;
  auto paths = InboxPaths::for_account(*account);
  if (!paths) return;

  // insert reports true only when the account is new to the set. The sweep has to come before this
  // account's first claim, or it would answer a freshly claimed file as interrupted.
  if (swept_accounts_.insert(*account).second) fail_interrupted(*paths, clock_);

  // The page stays on its sign-in card and never listens while it cannot check the session: the
  // tasks would wait unanswered for as long as that lasts.
  if (auto error = state_->current_backend_error()) {
    answer_unrun(*paths, *error);
    return;
  }

  if (running_->load() || !state_->listener_ready.load()) return;
  {
    // The lock is dropped before claim_next, so file work does not hold up finish. This relies on
    // nobody else filling the slot in between.
    std::lock_guard lock(state_->slot_mutex);
    if (state_->slot) return;
  }

  auto task = claim_next(*paths, clock_);
  if (!task) return;
  core::log("inbox", "Picked up {}", task->task_id);
  {
    // Filled before the callback, so a finish that arrives while the callback is still running
    // finds the task.
    std::lock_guard lock(state_->slot_mutex);
    state_->slot = InFlight{.task_id = task->task_id, .paths = *paths};
  }

  if (on_task_(*task)) return;
  // If the task was already finished during the callback, finish gives nothing and no second
  // result is written.
  if (auto claimed_paths = state_->finish(task->task_id)) {
    (void)write_result(*claimed_paths, task->task_id,
                       TaskResult{.outcome = "error",
                                  .reason = "not_started",
                                  .summary = std::string(kNotStartedSummary),
                                  .conversation_id = std::nullopt},
                       clock_);
  }
}

void Watcher::answer_unrun(const InboxPaths& paths, const std::string& error) {
  // The slot is not used here, as these tasks never reach the front end.
  while (auto task = claim_next(paths, clock_)) {
    core::log("inbox", "Not running {}: {}", task->task_id, error);
    (void)write_result(
        paths, task->task_id,
        TaskResult{.outcome = "error",
                   .reason = "not_started",
                   .summary = fmt::format(fmt::runtime(kBackendUnreachableSummary), error),
                   .conversation_id = std::nullopt},
        clock_);
  }
}

void Watcher::run(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  while (true) {
    {
      std::unique_lock lock(mutex);
      // The predicate is constantly false, so a spurious wake-up does not cut the sleep short;
      // only the timeout or a stop request ends it.
      woken.wait_for(lock, stop, clock_.begin_sleep(kPollInterval), [] { return false; });
    }
    if (stop.stop_requested()) return;
    try {
      pass();
    } catch (const std::exception& e) {
      // A failing pass must not end the thread: the next pass comes as usual.
      core::log("inbox", "Inbox pass failed: {}", e.what());
    }
  }
}

std::jthread spawn_watcher(std::shared_ptr<InboxState> state,
                           std::shared_ptr<const std::atomic<bool>> running, TaskCallback on_task,
                           core::Clock& clock) {
  try {
    // The lambda shares ownership of the watcher, but the clock is held by reference and must
    // outlive the thread.
    return std::jthread([watcher = std::make_shared<Watcher>(std::move(state), std::move(running),
                                                             std::move(on_task), clock)](
                            std::stop_token stop) { watcher->run(std::move(stop)); });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace inbox
