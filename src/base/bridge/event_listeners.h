// The program's own listeners of the events it sends: every event reaches the windows and then
// each native listener registered for its name, whatever part of the program sent it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_sink.h"

namespace bridge {

class EventListeners {
 public:
  // Receives the payload as JSON text, on the thread that sent the event.
  using Listener = std::function<void(std::string_view payload_json)>;

  // Listeners are never removed.
  void listen(std::string event, Listener listener);
  void notify(std::string_view event, std::string_view payload_json) const;

 private:
  mutable std::mutex mutex_;  // held only to add or copy the list, never while a listener runs
  std::vector<std::pair<std::string, std::shared_ptr<const Listener>>> listeners_;
};

// Sends each event to the windows, then to the native listeners. The result is the windows'
// delivery; the listeners hear the event also when the windows could not be reached.
class ListeningEventSink final : public EventSink {
 public:
  ListeningEventSink(std::shared_ptr<EventSink> windows, std::shared_ptr<EventListeners> listeners)
      : windows_(std::move(windows)), listeners_(std::move(listeners)) {}

 protected:
  EmitResult deliver(std::string_view event, std::string payload_json) override;

 private:
  std::shared_ptr<EventSink> windows_;
  std::shared_ptr<EventListeners> listeners_;
};

}  // namespace bridge
