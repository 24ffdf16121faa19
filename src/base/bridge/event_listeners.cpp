/*
 * Passes events to native listeners by name, after the windows have had them. notify copies the
 * matching listeners under the lock and calls them after releasing it, so one registered during a
 * notification first hears a later event.
 */
#include "bridge/event_listeners.h"

namespace bridge {

void EventListeners::listen(std::string event, Listener listener) {
  auto shared = std::make_shared<const Listener>(std::move(listener));
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(std::move(event), std::move(shared));
}

void EventListeners::notify(std::string_view event, std::string_view payload_json) const {
  std::vector<std::shared_ptr<const Listener>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, listener] : listeners_)
      if (name == event) matching.push_back(listener);
  }
  // Outside the lock: a listener may send events of its own or register another listener.
  for (const auto& listener : matching)
    (*listener)(payload_json);
}

EmitResult ListeningEventSink::deliver(std::string_view event, std::string payload_json) {
  if (!listeners_) return windows_ ? windows_->emit(event, std::move(payload_json)) : EmitResult{};
  // The windows' emit takes the text by move, so the listeners need a copy made beforehand.
  const std::string payload = payload_json;
  EmitResult delivered = windows_ ? windows_->emit(event, std::move(payload_json)) : EmitResult{};
  listeners_->notify(event, payload);
  return delivered;
}

}  // namespace bridge
