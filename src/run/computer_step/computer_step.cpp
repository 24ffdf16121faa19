/*
 * Supplies a ComputerStep that never touches a screen: each call gets a single error text and
 * failed set, while reviewed keeps its default of true and the counts and times stay zero.
 */
#include "computer_step/computer_step.h"

#include "core/unavailable.h"

namespace computer_step {

namespace {

class UnavailableComputerStep final : public ComputerStep {
 public:
  boost::asio::awaitable<ComputerStepResult> run(bridge::EventSink&,
                                                 const api::ContentBlock::ToolUse&, bool) override {
    ComputerStepResult result;
    result.content.push_back(
        api::ToolResultContent::Text{"Error: " + core::unavailable("the computer tool")});
    result.failed = true;
    co_return result;
  }
};

}  // namespace

std::shared_ptr<ComputerStep> unavailable_computer_step() {
  return std::make_shared<UnavailableComputerStep>();
}

}  // namespace computer_step
