/*
 * Keeps emitted events in one list under a mutex; deliver() appends and wakes waiters, while the
 * readers hand out copies, so a test can inspect them as more arrive.
 */
#include "support/recording_event_sink.h"

namespace test {

bridge::EmitResult RecordingEventSink::deliver(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    // The planned failure is used up by one emission, which is neither recorded nor announced to
    // waiters.
    if (fail_next_) {
      std::string error = std::move(*fail_next_);
      fail_next_.reset();
      return std::unexpected(std::move(error));
    }
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
  return {};
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingEventSink::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    out.push_back(e.name);
  return out;
}

std::vector<std::string> RecordingEventSink::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

std::size_t RecordingEventSink::count(std::string_view name) const {
  return payloads(name).size();
}

std::optional<std::string> RecordingEventSink::wait_for(std::string_view name, std::size_t count,
                                                        std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The condition is checked before waiting, so events recorded earlier count. Each check recounts
  // from the start: with count 2, the second match's payload is returned. A count of 0 matches
  // nothing and runs to the bound.
  changed_.wait_for(lock, bound, [&] {
    std::size_t seen = 0;
    for (const auto& e : events_) {
      if (e.name == name && ++seen == count) {
        found = e.payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

void RecordingEventSink::fail_next(std::string error) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(error);
}

void RecordingEventSink::clear() {
  // Earlier events no longer count towards a later wait_for; a pending fail_next stays.
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace test
