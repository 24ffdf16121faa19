/*
 * Turns one tool call into result content: parse the input, fetch the open control, run the
 * sequence, then add a summary and perhaps a screenshot. Unreadable input or a missing control
 * ends the call early with an error text, before any step runs. Once the sequence has run, its
 * outcome fills the counts and times, and the content always gets at least one entry.
 */
#include "computer_step/screen_step.h"

#include "agent_events/events.h"
#include "core/log.h"
#include "core/unavailable.h"
#include "rt/blocking.h"

namespace computer_step {

namespace asio = boost::asio;

namespace {

class ScreenStep final : public ComputerStep {
 public:
  explicit ScreenStep(SequenceParts parts) : parts_(std::move(parts)) {}

  asio::awaitable<ComputerStepResult> run(bridge::EventSink& events,
                                          const api::ContentBlock::ToolUse& call,
                                          bool is_last_computer_call) override {
    ComputerStepResult result;
    auto steps = computer::ComputerAction::parse_sequence(call.input);
    if (!steps) {
      agent_events::emit_full(events, "error", "Failed to parse action: " + steps.error());
      result.content.push_back(
          api::ToolResultContent::Text{"Error: invalid computer call: " + steps.error()});
      // failed stays false on this path, so a caller tells unreadable input from a failed sequence
      // by this flag.
      result.reviewed = false;
      co_return result;
    }
    auto control = parts_.desktop->control();
    if (!control) {
      // Computer mode opens the control before the loop, so this is a run that could not.
      result.content.push_back(
          api::ToolResultContent::Text{"Error: " + core::unavailable("the computer tool")});
      result.failed = true;
      co_return result;
    }

    auto sequence = run_sequence(parts_, *control, events, *steps);
    SequenceOutcome outcome = co_await std::move(sequence);
    // The index of a failing step equals the number of steps finished before it: an error on the
    // third of five steps gives 2 here.
    result.actions = outcome.failed_step;
    result.readiness_questions = outcome.readiness_questions;
    result.settle = outcome.settle_time;
    result.failed = outcome.error.has_value();

    std::string summary = outcome.summary(steps->size());
    if (!summary.empty())
      result.content.push_back(api::ToolResultContent::Text{std::move(summary)});

    if (is_last_computer_call || outcome.error) {
      const computer::ComputerAction& last = steps->back();
      std::optional<computer::Region> region;
      if (last.action == "zoom" && last.region) region = last.region;
      auto desktop = parts_.desktop;
      core::Clock& clock = desktop->clock();
      const auto started = clock.now();
      // The job owns its copies of the desktop pointer and the region, so it doesn't depend on
      // this coroutine's locals while it runs on the pool.
      auto observe = [desktop, region] { return desktop->capture_observation(region); };
      std::expected<std::string, computer::ComputerError> shot;
      try {
        auto observing = rt::blocking(*parts_.runtime, std::move(observe));
        shot = co_await std::move(observing);
      } catch (const std::exception& e) {
        // An exception becomes an ordinary screenshot error, so the summary of steps that already
        // ran still reaches the model.
        shot = std::unexpected(computer::ComputerError::screenshot(e.what()));
      }
      result.screenshot = clock.now() - started;
      if (shot) {
        // The event has to read the picture before the move below takes it out of `shot`.
        agent_events::emit_full(events, "screenshot", "Screenshot",
                                agent_events::UpdateExtras{.screenshot = *shot});
        result.content.push_back(api::ToolResultContent::Image{
            api::ImageSource{"base64", "image/jpeg", std::move(*shot)}});
      } else {
        result.content.push_back(
            api::ToolResultContent::Text{"Error: screenshot failed: " + shot.error().display()});
      }
    } else if (result.content.empty()) {
      // Reached after one good step without a note, where the summary is empty. Two good steps
      // already gave "Ran 2 actions.", so this text is left out then.
      result.content.push_back(api::ToolResultContent::Text{std::string(kDeferredScreenshotText)});
    }
    co_return result;
  }

 private:
  SequenceParts parts_;
};

}  // namespace

std::shared_ptr<ComputerStep> make_screen_step(SequenceParts parts) {
  return std::make_shared<ScreenStep>(std::move(parts));
}

}  // namespace computer_step
