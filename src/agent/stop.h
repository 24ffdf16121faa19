// Cooperative stopping. Whoever wants a run to stop clears the shared running flag; the run
// notices it at its next check or through the stop waiter of the step it is awaiting, which is
// then cancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "rt/rt.h"

namespace agent {

namespace asio = boost::asio;

// How often the stop waiter looks at the running flag; a stop reaches a raced step within this.
inline constexpr std::chrono::milliseconds kStopPollInterval{100};

// Completes once `running` reads false, looking at it at once and then every kStopPollInterval.
asio::awaitable<void> wait_for_stop(const std::atomic<bool>& running,
                                    core::Clock& clock = core::real_clock());

// Races one long step of a run against wait_for_stop: the step's own result, or rt::Stopped when
// the flag was cleared first, in which case the step is cancelled.
template <class T>
asio::awaitable<std::expected<T, rt::Stopped>> unless_stopped(
    const std::atomic<bool>& running, asio::awaitable<T> step,
    core::Clock& clock = core::real_clock()) {
  return rt::unless_stopped(std::move(step), running, clock, kStopPollInterval);
}

// A speech session as the stop sees it: how to stop it (its result is discarded) and what to
// reset in its state afterwards (the current session id, and for push-to-talk the pending
// screenshot and mode).
struct SpeechStop {
  std::function<asio::awaitable<void>()> stop;
  std::function<void()> reset;
};

// What stop_active_work reaches. A member left empty is state that is not managed and is skipped.
struct ActiveWork {
  std::shared_ptr<std::atomic<bool>> running;
  std::optional<SpeechStop> voice;
  std::optional<SpeechStop> push_to_talk;
  std::optional<SpeechStop> dictation;
};

// A session stop that has not ended after this long is abandoned.
inline constexpr std::chrono::seconds kSessionStopLimit{3};

// Stops whatever is running: clears the running flag, then stops the hands-free voice session,
// push-to-talk and dictation one after another, each bounded by `session_limit`, resetting each
// state after its stop (also after an abandoned one). It neither takes the agent lock nor waits
// for the run to end.
asio::awaitable<void> stop_active_work(
    ActiveWork work, std::chrono::steady_clock::duration session_limit = kSessionStopLimit);

}  // namespace agent
