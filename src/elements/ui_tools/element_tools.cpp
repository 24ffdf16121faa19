/*
 * Provides an ElementTools that works without a driver. A call yields ordinary output whose text
 * starts with "Error: ", so the failure reads like any tool result, while the first observation
 * fails through std::unexpected.
 */
#include "ui_tools/element_tools.h"

#include "core/unavailable.h"

namespace ui_tools {

namespace {

class UnavailableElementTools final : public ElementTools {
 public:
  boost::asio::awaitable<UiToolOutput> call(std::string_view name, const core::Json&,
                                            api::AgentMode) override {
    co_return UiToolOutput{"Error: " + core::unavailable(name), std::nullopt};
  }
  boost::asio::awaitable<LabelsMap> target_labels(const ui_snapshot::UiRequest&,
                                                  api::AgentMode) override {
    // Empty is also the interface's answer when the last snapshot is of another target, so callers
    // need no special case.
    co_return LabelsMap{};
  }
  boost::asio::awaitable<std::expected<UiToolOutput, std::string>> observe_initial(
      api::AgentMode) override {
    co_return std::unexpected(core::unavailable("the element tools"));
  }
  boost::asio::awaitable<ObservationFacts> last_observation() override {
    co_return ObservationFacts{};
  }
};

}  // namespace

std::shared_ptr<ElementTools> unavailable_element_tools() {
  return std::make_shared<UnavailableElementTools>();
}

}  // namespace ui_tools
