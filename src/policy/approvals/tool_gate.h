// The approval gate as a run sees it: may this call run now, and if not, the user's answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "bridge/event_sink.h"
#include "core/json.h"
#include "tool_policy/classify.h"

namespace approvals {

// What the gate decided: run now, or ask the user (with the gate's kind of asking, handed back
// unchanged to `request`).
struct GateVerdict {
  bool runs = true;
  int ask_kind = 0;
};

class ToolGate {
 public:
  virtual ~ToolGate() = default;
  // True when the permission mode is Auto (read once per run).
  virtual bool auto_mode() const = 0;
  virtual boost::asio::awaitable<GateVerdict> gate(std::string_view tool_name,
                                                   const core::Json& input,
                                                   const tool_policy::Classified& classified) = 0;
  // Opens an approval request and waits for the answer: true approved, false denied. A dropped
  // wait withdraws the request.
  virtual boost::asio::awaitable<bool> request(bridge::EventSink& events,
                                               std::string_view tool_name, const core::Json& input,
                                               const tool_policy::Classified& classified,
                                               GateVerdict verdict) = 0;
};

// Without the approvals service nobody can answer a request: calls that only read run, every
// other call is refused rather than run unasked.
std::shared_ptr<ToolGate> unavailable_gate();

}  // namespace approvals
