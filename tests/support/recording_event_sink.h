// An EventSink that records every event in order, for tests. Thread-safe: code under test may
// emit from any thread while the test waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"

namespace test {

struct RecordedEvent {
  std::string name;
  std::string payload;  // the JSON text as emitted
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingEventSink final : public bridge::EventSink {
 public:
  std::vector<RecordedEvent> events() const;
  std::vector<std::string> names() const;
  // Payloads of the events called `name`, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  std::size_t count(std::string_view name) const;

  // Waits until at least `count` events called `name` have been recorded, at most `bound`
  // (real time; code under test normally emits within milliseconds). Returns the payload of the
  // `count`-th such event, or none when the bound passed.
  std::optional<std::string> wait_for(std::string_view name, std::size_t count = 1,
                                      std::chrono::milliseconds bound = std::chrono::seconds(10));

  // The next emission fails with `error` and is not recorded.
  void fail_next(std::string error = "emit failed");
  void clear();

 protected:
  bridge::EmitResult deliver(std::string_view event, std::string payload_json) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::optional<std::string> fail_next_;
};

}  // namespace test
