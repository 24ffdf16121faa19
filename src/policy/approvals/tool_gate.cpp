/*
 * Supplies a stateless gate whose first answer is final: what gate does not let run, request
 * denies without asking.
 */
#include "approvals/tool_gate.h"

namespace approvals {

namespace {

class UnavailableGate final : public ToolGate {
 public:
  bool auto_mode() const override { return false; }
  boost::asio::awaitable<GateVerdict> gate(std::string_view, const core::Json&,
                                           const tool_policy::Classified& classified) override {
    const auto& meta = classified.meta;
    // A read that must be asked about is held back too; the kind 0 carries no meaning, as request
    // ignores the verdict.
    co_return GateVerdict{meta.risk == tool_policy::Risk::read && !meta.must_ask, 0};
  }
  boost::asio::awaitable<bool> request(bridge::EventSink&, std::string_view, const core::Json&,
                                       const tool_policy::Classified&, GateVerdict) override {
    co_return false;
  }
};

}  // namespace

std::shared_ptr<ToolGate> unavailable_gate() {
  return std::make_shared<UnavailableGate>();
}

}  // namespace approvals
