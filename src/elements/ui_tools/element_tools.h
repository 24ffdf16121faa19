// The element tools (ui_snapshot, ui_act, fill_fields, ui_batch) as a run sees them, and their
// stand-in until the program has an element driver.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/mode.h"
#include "core/json.h"
#include "ui_snapshot/ui_action.h"
#include "ui_snapshot/ui_request.h"
#include "ui_tools/labels.h"
#include "ui_tools/tool_output.h"

namespace ui_tools {

// What the last element observation held, read for the first message.
struct ObservationFacts {
  bool has_snapshot = false;
  std::size_t referenced_elements = 0;
  bool needs_screen = false;
};

class ElementTools {
 public:
  virtual ~ElementTools() = default;
  // Runs one element-tool call; its own failures become the output's text.
  virtual boost::asio::awaitable<UiToolOutput> call(std::string_view name, const core::Json& input,
                                                    api::AgentMode mode) = 0;
  // The labels the last snapshot shows for the references the request's actions target, when
  // that snapshot is of the target the request will act on; empty otherwise.
  virtual boost::asio::awaitable<LabelsMap> target_labels(const ui_snapshot::UiRequest& request,
                                                          api::AgentMode mode) = 0;
  // A first snapshot (page 1, no search, never a screenshot) of the default target.
  virtual boost::asio::awaitable<std::expected<UiToolOutput, std::string>> observe_initial(
      api::AgentMode mode) = 0;
  virtual boost::asio::awaitable<ObservationFacts> last_observation() = 0;
};

std::shared_ptr<ElementTools> unavailable_element_tools();

}  // namespace ui_tools
