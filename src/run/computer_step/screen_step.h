// The computer tool's step on a real screen: the call's steps run through the sequence runner,
// a summary, and the screenshot when the call is the reply's last computer call or failed.
#pragma once

#include <memory>

#include "computer_step/computer_step.h"
#include "computer_step/sequence.h"

namespace computer_step {

std::shared_ptr<ComputerStep> make_screen_step(SequenceParts parts);

inline constexpr std::string_view kDeferredScreenshotText =
    "Done. The screenshot is returned with the last computer call in this turn.";

}  // namespace computer_step
