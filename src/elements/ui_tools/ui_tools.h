// The element-tool service of the agent: runs every ui_snapshot, ui_act, fill_fields and
// ui_batch call against its target, remembers the last snapshot (and whose it is) for the next
// call, and gives the run loop the labels of the elements a call targets.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "ax/driver.h"
#include "platform/process_input.h"
#include "rt/mutex.h"
#include "ui_tools/element_tools.h"
#include "ui_tools/executor.h"
#include "ui_tools/targets.h"

namespace ui_tools {

class UiTools final : public ElementTools {
 public:
  // `input` and the desktop's services outlive the service.
  UiTools(TargetServices services, platform::ProcessInput& input);

  boost::asio::awaitable<UiToolOutput> call(std::string_view name, const core::Json& input,
                                            api::AgentMode mode) override;
  boost::asio::awaitable<LabelsMap> target_labels(const ui_snapshot::UiRequest& request,
                                                  api::AgentMode mode) override;
  boost::asio::awaitable<std::expected<UiToolOutput, std::string>> observe_initial(
      api::AgentMode mode) override;
  boost::asio::awaitable<ObservationFacts> last_observation() override;

  boost::asio::awaitable<core::Result<UiToolOutput>> execute(const ui_snapshot::UiRequest& request,
                                                             bool browser_mode, ShotPolicy policy);

 private:
  // One snapshot or action request on a bound driver, under the observation memory's lock.
  template <ui_snapshot::UiDriver D>
  boost::asio::awaitable<core::Result<UiToolOutput>> run_request(
      D& driver, const ui_snapshot::UiRequest& request,
      const ui_snapshot::SnapshotRequest* snapshot_request, std::string target, ShotPolicy policy);

  TargetServices services_;
  platform::ProcessInput& input_;
  std::shared_ptr<ax::AxSession> ax_session_ = std::make_shared<ax::AxSession>();
  rt::AsyncMutex memory_mutex_;
  ObservationMemory memory_;  // only touched under memory_mutex_
  AttachFailures attach_failed_;
};

}  // namespace ui_tools
