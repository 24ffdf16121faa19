// Stopping whatever is running: the run (through its stop source, see rt/stop.h) and the speech
// sessions.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace agent {

namespace asio = boost::asio;

// A speech session as the stop sees it: how to stop it (its result is discarded) and what to
// reset in its state afterwards (the current session id, and for push-to-talk the pending
// screenshot and mode).
struct SpeechStop {
  std::function<asio::awaitable<void>()> stop;
  std::function<void()> reset;
};

// What stop_active_work reaches. A member left empty is state that is not managed and is skipped.
struct ActiveWork {
  // Signals the stop of the run (and clears the running flag).
  std::function<void()> stop_run;
  std::optional<SpeechStop> voice;
  std::optional<SpeechStop> push_to_talk;
  std::optional<SpeechStop> dictation;
};

// A session stop that has not ended after this long is abandoned.
inline constexpr std::chrono::seconds kSessionStopLimit{3};

// Stops whatever is running: signals the run's stop, then stops the hands-free voice session,
// push-to-talk and dictation one after another, each bounded by `session_limit`, resetting each
// state after its stop (also after an abandoned one). It neither takes the agent lock nor waits
// for the run to end.
asio::awaitable<void> stop_active_work(
    ActiveWork work, std::chrono::steady_clock::duration session_limit = kSessionStopLimit);

}  // namespace agent
