// Stopping a run. Each run gets one StopSource when it is admitted; whoever stops the run
// signals it once, and every step of the run that races against its token ends at that moment
// (the step is cancelled), without polling. A stop signalled before the run got going is kept
// by the source, so the run still ends as stopped.
//
//   rt::StopSource stop;
//   auto result = co_await rt::unless_stopped(step(), stop.token());  // elsewhere:
//   stop.request_stop()
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "rt/race.h"

namespace rt {

namespace detail {
class StopState;
}

// The side of a stop source that a run and its steps hold: they can ask and wait, not signal.
class StopToken {
 public:
  // A token whose stop never comes.
  StopToken();

  bool stop_requested() const;
  // Completes once the stop is signalled (at once when it already was). Cancelling the await
  // withdraws the wait.
  asio::awaitable<void> wait() const;

 private:
  friend class StopSource;
  explicit StopToken(std::shared_ptr<detail::StopState> state);
  std::shared_ptr<detail::StopState> state_;
};

class StopSource {
 public:
  StopSource();

  // Signals the stop and wakes every waiter. True for the call that signalled it.
  bool request_stop() const;
  bool stop_requested() const;
  StopToken token() const;

  // Copies of one source are equal.
  bool operator==(const StopSource&) const = default;

 private:
  std::shared_ptr<detail::StopState> state_;
};

// Races op against the stop: op's value, or Stopped once the stop is signalled, in which case op
// is cancelled (a request in flight is aborted, a wait is withdrawn). Cleanups op needs on
// cancellation belong in scope guards inside op.
template <class T>
asio::awaitable<std::expected<T, Stopped>> unless_stopped(asio::awaitable<T> op, StopToken stop) {
  auto waiting = stop.wait();
  co_return co_await detail::race<Stopped>(std::move(op), std::move(waiting));
}

}  // namespace rt
