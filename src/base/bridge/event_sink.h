// The seam through which the core tells every window what happened: a named event with a JSON
// payload, broadcast to all windows. The shell implements it over its web views; tests record.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"

namespace bridge {

// Success, or the reason the event could not be delivered. Callers decide what a failure means;
// most log "Emit FAILED" and go on.
using EmitResult = std::expected<void, std::string>;

class EventSink {
 public:
  virtual ~EventSink();

  // Sends `event` with `payload_json` (one complete JSON value as text) to all windows. The
  // payload travels as text so that records keep their members in declared order.
  EmitResult emit(std::string_view event, std::string payload_json) {
    return deliver(event, std::move(payload_json));
  }

  // Convenience forms. They are templates so that a string literal always means JSON text and
  // never turns into a bool or a JSON string value by conversion.
  template <class J>
  requires std::same_as<J, core::OrderedJson> || std::same_as<J, core::Json> EmitResult
  emit(std::string_view event, const J& payload) {
    return deliver(event, core::to_json_text(payload));
  }
  template <std::same_as<bool> B>
  EmitResult emit(std::string_view event, B payload) {
    return deliver(event, payload ? "true" : "false");
  }

 protected:
  // What implementations provide; kept apart from emit() so that overriding it does not hide
  // the convenience forms.
  virtual EmitResult deliver(std::string_view event, std::string payload_json) = 0;
};

// Stands for the windows before they exist: commands are built first and hold this sink; once
// the windows are made they are attached, and from then on every event goes to them.
class ForwardingEventSink final : public EventSink {
 public:
  void attach(std::shared_ptr<EventSink> target);

 protected:
  EmitResult deliver(std::string_view event, std::string payload_json) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<EventSink> target_;
};

}  // namespace bridge
