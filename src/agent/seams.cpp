/*
 * Lets a run go ahead when no real services are plugged in: each factory at the end returns a
 * fallback that answers at once, without waiting or reaching the machine. The fallbacks hold no
 * state, so their calls may come in any order. Each failure takes the form its interface offers:
 * an error value, a text inside an ordinary result, or an empty value. The gate alone weighs its
 * input, since it still lets some calls run.
 */
#include "agent/seams.h"

#include <fmt/core.h>

namespace agent {

namespace {

// `what` opens the sentence and the callers add their own prefix: "the shell" gives "the shell is
// not available on this computer yet".
std::string unavailable(std::string_view what) {
  return fmt::format("{} is {}", what, kUnavailableText);
}

// Without the approvals service nobody can answer a request: calls that only read run, every
// other call is refused rather than run unasked.
class UnavailableGate final : public ToolGate {
 public:
  bool auto_mode() const override { return false; }
  asio::awaitable<GateVerdict> gate(std::string_view, const core::Json&,
                                    const tool_policy::Classified& classified) override {
    const auto& meta = classified.meta;
    // Both conditions must hold: a read call with must_ask set is refused just like a call of a
    // higher risk. The ask kind can stay 0 because `request` below ignores its verdict.
    co_return GateVerdict{meta.risk == tool_policy::Risk::read && !meta.must_ask, 0};
  }
  asio::awaitable<bool> request(app::EventSink&, std::string_view, const core::Json&,
                                const tool_policy::Classified&, GateVerdict) override {
    // Denies at once and emits nothing on the sink, so a caller that asks after a refusal is not
    // left waiting for an answer.
    co_return false;
  }
};

class UnavailableShell final : public Shell {
 public:
  asio::awaitable<std::expected<ShellOutput, std::string>> execute(
      std::string, rt::StopToken) override {
    co_return std::unexpected("Execution failed: " + unavailable("the shell"));
  }
  // No working folder is kept here, so there is nothing to forget.
  void restart() override {}
};

class UnavailableDesktop final : public Desktop {
 public:
  std::expected<void, ComputerFailure> open() override {
    std::string text = unavailable("computer control");
    return std::unexpected(
        ComputerFailure{"Screenshot error: " + text, fmt::format("Screenshot(\"{}\")", text)});
  }
  std::expected<std::string, std::string> observe() override {
    return std::unexpected("Screenshot error: " + unavailable("screen capture"));
  }
  // This method and the next have no way to report an error, so an empty value has to stand for
  // "unknown".
  std::optional<FocusContext> focus_context() override { return std::nullopt; }
  std::vector<std::string> running_app_names() override { return {}; }
  std::expected<ViewedImage, std::string> view_image(const core::Json&) override {
    return std::unexpected(unavailable("the image viewer"));
  }
  std::expected<std::string, std::string> read_image(const std::string&) override {
    return std::unexpected(unavailable("the image viewer"));
  }
  std::optional<std::string> shrink_jpeg(const std::string&, int, int, std::size_t) override {
    return std::nullopt;
  }
};

class UnavailableComputerStep final : public ComputerStep {
 public:
  asio::awaitable<ComputerStepResult> run(app::EventSink&, const api::ContentBlock::ToolUse&,
                                          bool) override {
    ComputerStepResult result;
    result.content.push_back(
        api::ToolResultContent::Text{"Error: " + unavailable("the computer tool")});
    // The text tells the model what happened, while this flag tells the calling code; without it
    // the step would look like a success.
    result.failed = true;
    co_return result;
  }
};

class UnavailableBrowser final : public BrowserConnector {
 public:
  asio::awaitable<std::expected<std::unique_ptr<BrowserSession>, std::string>> connect(
      std::optional<std::string>) override {
    co_return std::unexpected(unavailable("the agent's browser"));
  }
};

class UnavailableElementTools final : public ElementTools {
 public:
  asio::awaitable<ui_tools::UiToolOutput> call(std::string_view name, const core::Json&,
                                               AgentMode) override {
    // A failed call is still an ordinary output here, unlike in `observe_initial`, which returns
    // an error value. The text names the tool that was called.
    co_return ui_tools::UiToolOutput{fmt::format("Error: {}", unavailable(name)), std::nullopt};
  }
  asio::awaitable<tool_policy::LabelsMap> target_labels(
      const std::vector<ui_tools::UiAction>&) override {
    co_return tool_policy::LabelsMap{};
  }
  asio::awaitable<std::expected<ui_tools::UiToolOutput, std::string>> observe_initial(
      AgentMode) override {
    co_return std::unexpected(unavailable("the element tools"));
  }
  asio::awaitable<ObservationFacts> last_observation() override { co_return ObservationFacts{}; }
};

}  // namespace

std::shared_ptr<ToolGate> unavailable_gate() {
  return std::make_shared<UnavailableGate>();
}
std::shared_ptr<Shell> unavailable_shell() {
  return std::make_shared<UnavailableShell>();
}
std::shared_ptr<Desktop> unavailable_desktop() {
  return std::make_shared<UnavailableDesktop>();
}
std::shared_ptr<ComputerStep> unavailable_computer_step() {
  return std::make_shared<UnavailableComputerStep>();
}
std::shared_ptr<BrowserConnector> unavailable_browser() {
  return std::make_shared<UnavailableBrowser>();
}
std::shared_ptr<ElementTools> unavailable_element_tools() {
  return std::make_shared<UnavailableElementTools>();
}

}  // namespace agent
