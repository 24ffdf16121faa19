// One "computer" call after the gate let it through, as a run sees it, and its stand-in until
// the program has computer control.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/messages.h"
#include "bridge/event_sink.h"

namespace computer_step {

struct ComputerStepResult {
  std::vector<api::ToolResultContent> content;
  bool failed = false;  // the action sequence ended with an error
  // False when the input could not be read: nothing ran, so there is nothing to review.
  bool reviewed = true;
  // For the iteration's timing record.
  std::uint64_t actions = 0;
  std::uint64_t readiness_questions = 0;
  std::chrono::nanoseconds settle{};
  std::chrono::nanoseconds screenshot{};
};

class ComputerStep {
 public:
  virtual ~ComputerStep() = default;
  virtual boost::asio::awaitable<ComputerStepResult> run(bridge::EventSink& events,
                                                         const api::ContentBlock::ToolUse& call,
                                                         bool is_last_computer_call) = 0;
};

std::shared_ptr<ComputerStep> unavailable_computer_step();

}  // namespace computer_step
