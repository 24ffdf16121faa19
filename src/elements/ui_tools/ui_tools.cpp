/*
 * Runs an element-tool call from its JSON input to the text and picture sent back. Parsed requests
 * go to execute, which resolves the target, builds a page driver or a native-app driver for it and
 * passes either one to the same run_request. There a snapshot or a list of actions runs against
 * the shared memory of the last snapshot, under memory_mutex_. The label and fact lookups read
 * that memory under the same lock, so they wait for a running request. Browser work locks the slot
 * first and the memory second.
 */
#include "ui_tools/ui_tools.h"

#include <chrono>

#include <fmt/format.h>

#include "ax/actions.h"
#include "browser/browser_client.h"
#include "browser/chrome_driver.h"
#include "core/log.h"
#include "rt/blocking.h"
#include "ui_snapshot/text.h"
#include "ui_snapshot/ui_request.h"
#include "ui_tools/labels.h"

namespace ui_tools {

namespace {

// Picks the largest unit of which there is at least one: 1500000 ns fails the 1e9 test, passes the
// 1e6 test and gives 1.5ms.
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", ns);
}

// The label the risk gate reads: role, then the name cleaned and quoted.
std::string target_label(const ui_snapshot::UiNode& node) {
  return node.role + " " + ui_snapshot::quote(ui_snapshot::clean_text(node.name, 40));
}

}  // namespace

UiTools::UiTools(TargetServices services, platform::ProcessInput& input)
    : services_(std::move(services)), input_(input) {}

boost::asio::awaitable<core::Result<UiToolOutput>> UiTools::execute(
    const ui_snapshot::UiRequest& request, bool browser_mode, ShotPolicy policy) {
  const auto* snapshot_request = std::get_if<ui_snapshot::SnapshotRequest>(&request.kind);
  // A snapshot request that asks for a screenshot overrides the caller's policy, even Never.
  if (snapshot_request && snapshot_request->screenshot) policy = ShotPolicy::Always;

  auto resolving = resolve_target(services_, attach_failed_, request.app, browser_mode);
  auto target = co_await std::move(resolving);
  if (!target) co_return std::unexpected(target.error());
  if (std::holds_alternative<BrowserTab>(*target)) {
    // The agent's tab, read and operated by the page driver; the slot stays locked for the whole
    // call, as for the browser tool.
    auto locking = services_.browser->mutex.lock();
    auto guard = co_await std::move(locking);
    // Looked up only under the lock, because the slot may have emptied since resolve_target
    // returned; an empty slot or a null client ends the call here.
    browser::BrowserClient* client =
        services_.browser->client ? services_.browser->client->client() : nullptr;
    if (client == nullptr) co_return core::fail(std::string(kChromeNotConnected));
    auto choosing = choose_tab(*client, browser_mode);
    auto tab = co_await std::move(choosing);
    if (!tab) co_return std::unexpected(std::move(tab.error()));
    browser::ui::ChromeDriver driver(*client, std::move(*tab));
    // The key is the same whichever tab was chosen, so the memory does not tell one tab from
    // another.
    auto running = run_request(driver, request, snapshot_request, target_key(*target), policy);
    co_return co_await std::move(running);
  }
  const auto& app = std::get<ax::AppTarget>(*target);
  // A stopped run ends the driver's waits for the app at once.
  ax::Desktop desktop = services_.desktop;
  // Set on a local copy; the raw pointer stays valid because services_ shares ownership of the
  // flag.
  desktop.running = services_.running.get();
  ax::AxDriver driver(services_.runtime, desktop, ax_session_, app, !browser_mode,
                      ax::action_performer(input_, services_.running), services_.screen);
  auto running = run_request(driver, request, snapshot_request, target_key(*target), policy);
  // The driver lives in this coroutine's frame, so the run must be awaited here. The front note
  // below goes only on a successful result, as an error has no text to carry it.
  auto result = co_await std::move(running);
  // Launching the app brought it in front of the user's window for good: the model is told.
  if (result && app.front_note) result->text += "\n\n" + *app.front_note;
  co_return result;
}

template <ui_snapshot::UiDriver D>
boost::asio::awaitable<core::Result<UiToolOutput>> UiTools::run_request(
    D& driver, const ui_snapshot::UiRequest& request,
    const ui_snapshot::SnapshotRequest* snapshot_request, std::string target, ShotPolicy policy) {
  // Held until the whole observation or action run ends, its waits included, so requests on
  // different targets also take turns and none swaps the snapshot under another.
  auto locking = memory_mutex_.lock();
  auto guard = co_await std::move(locking);
  if (snapshot_request) {
    auto observing = observe(driver, memory_, std::move(target), *snapshot_request, policy);
    co_return co_await std::move(observing);
  }
  // No snapshot request was found, so the kind has to be an ActionsRequest; std::get throws on
  // anything else.
  const auto& actions = std::get<ui_snapshot::ActionsRequest>(request.kind).actions;
  auto running = run_actions(driver, memory_, std::move(target), actions);
  co_return co_await std::move(running);
}

// Failures to parse and failures to run both come back as text starting with "Error: ", so the
// caller gets an ordinary output either way.
boost::asio::awaitable<UiToolOutput> UiTools::call(std::string_view name, const core::Json& input,
                                                   api::AgentMode mode) {
  const auto began = services_.desktop.clock.now();
  UiToolOutput out;
  auto request = ui_snapshot::UiRequest::parse(name, input);
  if (!request) {
    out.text = "Error: " + request.error().message();
  } else {
    auto executing = execute(*request, mode == api::AgentMode::Browser, ShotPolicy::WhenThin);
    auto result = co_await std::move(executing);
    if (result)
      out = std::move(*result);
    else
      out.text = "Error: " + result.error().message();
  }
  core::log("ui", "{} done in {}: {} chars, screenshot={}", name,
            elapsed_text(services_.desktop.clock.now() - began), out.text.size(),
            out.screenshot ? "true" : "false");
  co_return out;
}

boost::asio::awaitable<LabelsMap> UiTools::target_labels(const ui_snapshot::UiRequest& request,
                                                         api::AgentMode mode) {
  LabelsMap labels;
  const auto* actions = std::get_if<ui_snapshot::ActionsRequest>(&request.kind);
  if (actions == nullptr) co_return labels;
  // Labels mean something only for the target the call will act on: a remembered snapshot of
  // another app could rate a "Delete" by some other element's "Save".
  auto peeking =
      peek_target_key(services_, attach_failed_, request.app, mode == api::AgentMode::Browser);
  auto key = co_await std::move(peeking);
  if (!key) co_return labels;
  // Taken only after peek_target_key is done, since that locks the slot: holding the memory first
  // would reverse the order execute uses and could deadlock.
  auto locking = memory_mutex_.lock();
  auto guard = co_await std::move(locking);
  const auto* snapshot = memory_.of(*key);
  if (snapshot == nullptr) co_return labels;
  for (const auto& action : actions->actions) {
    for (const auto& ref : action.targets()) {
      // The first node bearing the ref gives the label; a ref the snapshot does not hold gets no
      // entry, so the map can be smaller than the list of targets.
      for (const auto& node : snapshot->nodes) {
        if (node.ref == ref) {
          labels.emplace(ref, target_label(node));
          break;
        }
      }
    }
  }
  co_return labels;
}

boost::asio::awaitable<std::expected<UiToolOutput, std::string>> UiTools::observe_initial(
    api::AgentMode mode) {
  // No app is named, so this reads the agent's tab in browser mode and otherwise the app in front.
  // The Never below holds only while a default SnapshotRequest asks for no screenshot, as execute
  // would raise it to Always.
  ui_snapshot::UiRequest request{std::nullopt, ui_snapshot::SnapshotRequest{}};
  auto executing = execute(request, mode == api::AgentMode::Browser, ShotPolicy::Never);
  auto result = co_await std::move(executing);
  if (!result) co_return std::unexpected(result.error().message());
  co_return std::move(*result);
}

boost::asio::awaitable<ObservationFacts> UiTools::last_observation() {
  auto locking = memory_mutex_.lock();
  auto guard = co_await std::move(locking);
  ObservationFacts facts;
  // Before the first snapshot the facts go out with their default values.
  if (!memory_.snapshot) co_return facts;
  facts.has_snapshot = true;
  facts.needs_screen = memory_.snapshot->needs_screen;
  // Counts only nodes that carry a ref: three nodes of which two have one add 2.
  for (const auto& node : memory_.snapshot->nodes)
    if (node.ref) ++facts.referenced_elements;
  co_return facts;
}

}  // namespace ui_tools
