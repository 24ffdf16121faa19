#include "agent/stop.h"

namespace agent {
namespace {

asio::awaitable<void> stop_session(const std::optional<SpeechStop>& target,
                                   std::chrono::steady_clock::duration limit) {
  if (!target) co_return;
  if (target->stop) {
    try {
      // The result, a transcript or the time-out, is never used.
      (void)co_await rt::with_timeout(limit, target->stop());
    } catch (const std::exception&) {
      // A failing stop must not keep the later sessions from being stopped.
    }
  }
  if (target->reset) target->reset();
}

}  // namespace

asio::awaitable<void> wait_for_stop(const std::atomic<bool>& running, core::Clock& clock) {
  return rt::wait_for_clear(running, clock, kStopPollInterval);
}

asio::awaitable<void> stop_active_work(ActiveWork work,
                                       std::chrono::steady_clock::duration session_limit) {
  if (work.running) work.running->store(false);
  co_await stop_session(work.voice, session_limit);
  co_await stop_session(work.push_to_talk, session_limit);
  co_await stop_session(work.dictation, session_limit);
}

}  // namespace agent
