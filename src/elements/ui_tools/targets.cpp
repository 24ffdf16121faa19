/*
 * Works out what an element-tool call acts on: an app read through accessibility, or the browser
 * tab. resolve_target finds the app and, for a Chromium browser, asks chrome_reachable whether a
 * browser client serves that process, attaching one if it may. peek_target_key predicts the same
 * answer as a key without connecting. Both share the browser slot, guarded by its async mutex, and
 * the record of processes where attaching failed.
 */
#include "ui_tools/targets.h"

#include "browser/agent_profile.h"
#include "browser/agent_session.h"
#include "browser/browser_client.h"
#include "browser/chrome_process.h"
#include "core/log.h"
#include "core/text.h"
#include "rt/blocking.h"
#include "rt/time.h"

namespace ui_tools {

// The pid is part of the key, so a relaunched app gets a new key and snapshots remembered for the
// old process no longer apply. The browser has one key whatever the tab.
std::string target_key(const Target& target) {
  if (const auto* app = std::get_if<ax::AppTarget>(&target))
    return "app:" + std::to_string(app->pid);
  return "browser";
}

namespace {

bool attach_failed_for(AttachFailures& failed, std::int32_t pid) {
  std::lock_guard lock(failed.mutex);
  return failed.pids.contains(pid);
}

void record_attach_failure(AttachFailures& failed, std::int32_t pid) {
  std::lock_guard lock(failed.mutex);
  failed.pids.insert(pid);
}

// The clock and runtime are passed as raw pointers and must outlive the client. The workspace
// pointer shares ownership with services.owner while pointing at the workspace, so holding it
// keeps the owner alive.
browser::ClientOptions client_options(const TargetServices& services) {
  browser::ClientOptions options;
  options.clock = &services.desktop.clock;
  options.runtime = &services.runtime;
  // Kept alive by whatever owns the desktop's services, as the targets are.
  options.desktop =
      std::shared_ptr<platform::Workspace>(services.owner, &services.desktop.workspace);
  return options;
}

}  // namespace

// The returned function holds a share of the AgentChrome, so it may outlive the caller's pointer.
// It answers only when both a connection and a pid are there.
OwnChromeLookup own_chrome_of(std::shared_ptr<browser::AgentChrome> chrome) {
  return [chrome =
              std::move(chrome)](const std::filesystem::path& profile) -> std::optional<OwnChrome> {
    auto connection = chrome->connection_for(profile);
    const auto pid = chrome->pid();
    if (!connection || !pid) return std::nullopt;
    return OwnChrome{std::move(connection), *pid};
  };
}

// Answers whether the process with this pid can be driven as the browser tab, and fills the empty
// slot when attaching succeeds. Once the slot holds a session, the answer depends on that session
// alone.
boost::asio::awaitable<bool> chrome_reachable(TargetServices& services, AttachFailures& failed,
                                              std::int32_t pid, bool browser_mode) {
  auto locking = services.browser->mutex.lock();
  // The guard is held to the end, across the waits below, so two calls cannot both find the slot
  // empty and attach twice.
  auto guard = co_await std::move(locking);
  browser::BrowserSlot& slot = *services.browser;
  if (slot.client) {
    // Only the connected browser is asked; another connection is never made beside it.
    browser::BrowserClient* client = slot.client->client();
    if (client == nullptr) co_return false;
    auto asking = client->browser_pid();
    const std::optional<std::int32_t> connected = co_await std::move(asking);
    // An empty optional never equals a pid, so an unknown browser process counts as not reachable.
    co_return connected == pid;
  }
  if (attach_failed_for(failed, pid)) co_return false;
  // Browser mode does not attach from here. No failure is recorded, so a later call outside
  // browser mode may still try this pid.
  if (browser_mode) co_return false;
  // The agent's own Chrome answers only on the pipe its one owner holds: the tools attach a
  // session of their own there. Any other Chrome-family process, on the agent's profile or not,
  // is read through accessibility.
  const auto profile = services.account_dir() / browser::kAgentProfileFolder;
  auto own = services.own_chrome ? services.own_chrome(profile) : std::nullopt;
  if (!own || own->pid != pid) {
    // Recording the pid spares later calls the lookup and, after a failed attach, another wait of
    // up to attach_limit.
    record_attach_failure(failed, pid);
    co_return false;
  }
  auto opening =
      browser::BrowserClient::open_on(std::move(own->connection), true, client_options(services));
  auto bounded = rt::with_timeout(services.attach_limit, std::move(opening));
  auto opened = co_await std::move(bounded);
  if (!opened) core::log("browser", "Connect timed out");
  // A refused attach was logged by open_on.
  std::unique_ptr<browser::BrowserClient> client = opened ? std::move(*opened) : nullptr;
  // A timeout and a refused attach both arrive here as null and are treated alike.
  if (!client) {
    record_attach_failure(failed, pid);
    co_return false;
  }
  slot.client = browser::as_session(std::move(client));
  co_return true;
}

// In browser mode a tab must already be selected, and its absence is an error. Otherwise the
// visible page is used.
boost::asio::awaitable<core::Result<std::string>> choose_tab(browser::BrowserClient& client,
                                                             bool browser_mode) {
  if (browser_mode) {
    auto tab = client.selected_tab();
    if (!tab) co_return core::fail(std::string(browser::kNoTabSelectedText));
    co_return std::move(*tab);
  }
  // The refresh clears a selection whose tab has closed; the tab found is not selected.
  auto finding = client.visible_page();
  auto found = co_await std::move(finding);
  if (!found) co_return core::fail(std::move(found.error()));
  co_return std::move(*found);
}

boost::asio::awaitable<core::Result<Target>> resolve_target(TargetServices& services,
                                                            AttachFailures& failed,
                                                            std::optional<std::string> app,
                                                            bool browser_mode) {
  // A placeholder, replaced on both paths that reach the check below.
  core::Result<ax::AppTarget> found = core::fail("");
  if (app) {
    auto finding = ax::find_app_async(services.runtime, services.desktop, *app, services.running,
                                      browser_mode);
    found = co_await std::move(finding);
  } else if (browser_mode) {
    // The tab is returned without checking for a connection; this step only names the target.
    co_return Target{BrowserTab{}};
  } else {
    // The job works on its own copy of the desktop services, since it runs apart from this
    // coroutine.
    auto desktop = services.desktop;
    auto front = [desktop]() mutable { return ax::frontmost_app(desktop); };
    auto finding = rt::blocking(services.runtime, std::move(front));
    found = co_await std::move(finding);
  }
  if (!found) co_return std::unexpected(found.error());
  // A Chromium browser that is not reachable stays an app target, so the call goes on through
  // accessibility instead of failing.
  if (found->is_chromium_browser()) {
    auto asking = chrome_reachable(services, failed, found->pid, browser_mode);
    if (co_await std::move(asking)) co_return Target{BrowserTab{}};
  }
  co_return Target{std::move(*found)};
}

namespace {

// The app a call would resolve to, found without launching anything; the browser tab for browser
// mode without an app.
std::optional<Target> peek_target(TargetServices& services, const std::optional<std::string>& app,
                                  bool browser_mode) {
  if (!app) {
    if (browser_mode) return Target{BrowserTab{}};
    auto front = ax::frontmost_app(services.desktop);
    if (!front) return std::nullopt;
    return Target{std::move(*front)};
  }
  const std::string query = core::to_lower(core::trim(*app));
  // At most nine digits are read as a pid: 999999999 fits an int, so std::stoi cannot overflow. A
  // longer number, or a pid with no running app, is looked up among the running apps instead.
  if (!query.empty() && query.find_first_not_of("0123456789") == std::string::npos &&
      query.size() < 10) {
    if (auto running = services.desktop.workspace.app_for_pid(std::stoi(query)))
      return Target{ax::AppTarget::from_running(*running)};
  }
  auto apps = ax::running_apps(services.desktop);
  auto picked = ax::pick_app(apps, query);
  if (!picked) return std::nullopt;
  return Target{std::move(*picked)};
}

}  // namespace

// Returns the key resolve_target's choice would have, or nothing when no app is found or when only
// an attach attempt could settle it.
boost::asio::awaitable<std::optional<std::string>> peek_target_key(TargetServices& services,
                                                                   AttachFailures& failed,
                                                                   std::optional<std::string> app,
                                                                   bool browser_mode) {
  auto peek = [services, app = std::move(app), browser_mode]() mutable {
    return peek_target(services, app, browser_mode);
  };
  auto peeking = rt::blocking(services.runtime, std::move(peek));
  std::optional<Target> target = co_await std::move(peeking);
  if (!target) co_return std::nullopt;
  const auto* found = std::get_if<ax::AppTarget>(&*target);
  if (found == nullptr || !found->is_chromium_browser()) co_return target_key(*target);
  // As `chrome_reachable` decides, without connecting to anything.
  auto locking = services.browser->mutex.lock();
  // Waits for an attach in progress, so the slot is read either before it or after it, not
  // halfway.
  auto guard = co_await std::move(locking);
  if (services.browser->client) {
    browser::BrowserClient* client = services.browser->client->client();
    if (client == nullptr) co_return target_key(*target);
    auto asking = client->browser_pid();
    const std::optional<std::int32_t> connected = co_await std::move(asking);
    // The tab's key fits only when the connected browser is this very process; another Chromium
    // process keeps its app key.
    co_return connected == found->pid ? target_key(BrowserTab{}) : target_key(*target);
  }
  // In both cases chrome_reachable would refuse without attaching, so the app key is certain.
  if (browser_mode || attach_failed_for(failed, found->pid)) co_return target_key(*target);
  // An attach might succeed or fail here, giving "browser" or "app:<pid>", so neither key is
  // claimed.
  co_return std::nullopt;
}

}  // namespace ui_tools
