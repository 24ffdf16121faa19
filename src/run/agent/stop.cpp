#include "agent/stop.h"

#include <exception>

#include "rt/time.h"

namespace agent {
namespace {

asio::awaitable<void> stop_session(const std::optional<SpeechStop>& target,
                                   std::chrono::steady_clock::duration limit) {
  if (!target) co_return;
  if (target->stop) {
    try {
      // The result, a transcript or the time-out, is never used.
      auto stopping = target->stop();
      (void)co_await rt::with_timeout(limit, std::move(stopping));
    } catch (const std::exception&) {
      // A failing stop must not keep the later sessions from being stopped.
    }
  }
  if (target->reset) target->reset();
}

}  // namespace

asio::awaitable<void> stop_active_work(ActiveWork work,
                                       std::chrono::steady_clock::duration session_limit) {
  if (work.stop_run) work.stop_run();
  co_await stop_session(work.voice, session_limit);
  co_await stop_session(work.push_to_talk, session_limit);
  co_await stop_session(work.dictation, session_limit);
}

}  // namespace agent
