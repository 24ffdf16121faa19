#include "app/event_sink.h"

namespace app {

// Defined here so that the class's vtable lives in one object file.
EventSink::~EventSink() = default;

}  // namespace app
