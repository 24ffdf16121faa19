#include "bridge/event_sink.h"

namespace bridge {

// Defined here so that the class's vtable lives in one object file.
EventSink::~EventSink() = default;

void ForwardingEventSink::attach(std::shared_ptr<EventSink> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

EmitResult ForwardingEventSink::deliver(std::string_view event, std::string payload_json) {
  std::shared_ptr<EventSink> target;
  {
    std::lock_guard lock(mutex_);
    target = target_;
  }
  if (!target) return std::unexpected(std::string("the windows are not open yet"));
  return target->emit(event, std::move(payload_json));
}

}  // namespace bridge
