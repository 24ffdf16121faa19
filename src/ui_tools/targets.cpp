#include "ui_tools/targets.h"

#include "browser/agent_profile.h"
#include "core/text.h"
#include "rt/blocking.h"

namespace ui_tools {

std::string target_key(const Target& target) {
  if (const auto* app = std::get_if<ax::AppTarget>(&target))
    return "app:" + std::to_string(app->pid);
  return "browser";
}

boost::asio::awaitable<bool> chrome_reachable(TargetServices& services, AttachFailures& failed,
                                              std::int32_t pid, bool browser_mode) {
  auto locking = services.browser->mutex.lock();
  auto guard = co_await std::move(locking);
  // A connected session does not tell the element tools its process yet, and there is no page
  // driver to read its tabs with: the app is read through accessibility.
  if (services.browser->client) co_return false;
  {
    std::lock_guard lock(failed.mutex);
    if (failed.pids.contains(pid)) co_return false;
  }
  if (browser_mode) co_return false;
  // Without a page driver an attach could not be used either; the process is recorded as one
  // the element tools do not attach to, so the profile folder is read once per process.
  auto folder = services.account_dir() / "chrome-profile";
  (void)browser::devtools_endpoint_in(folder);
  std::lock_guard lock(failed.mutex);
  failed.pids.insert(pid);
  co_return false;
}

boost::asio::awaitable<core::Result<Target>> resolve_target(TargetServices& services,
                                                            AttachFailures& failed,
                                                            std::optional<std::string> app,
                                                            bool browser_mode) {
  core::Result<ax::AppTarget> found = core::fail("");
  if (app) {
    auto finding = ax::find_app_async(services.runtime, services.desktop, *app, services.running);
    found = co_await std::move(finding);
  } else if (browser_mode) {
    co_return Target{BrowserTab{}};
  } else {
    auto desktop = services.desktop;
    auto front = [desktop]() mutable { return ax::frontmost_app(desktop); };
    auto finding = rt::blocking(services.runtime, std::move(front));
    found = co_await std::move(finding);
  }
  if (!found) co_return std::unexpected(found.error());
  if (found->is_chromium_browser()) {
    auto asking = chrome_reachable(services, failed, found->pid, browser_mode);
    if (co_await std::move(asking)) co_return Target{BrowserTab{}};
  }
  co_return Target{std::move(*found)};
}

std::optional<std::string> peek_target_key(TargetServices& services,
                                           const std::optional<std::string>& app,
                                           bool browser_mode) {
  if (!app) {
    if (browser_mode) return "browser";
    auto front = ax::frontmost_app(services.desktop);
    if (!front) return std::nullopt;
    return target_key(*front);
  }
  const std::string query = core::to_lower(core::trim(*app));
  if (!query.empty() && query.find_first_not_of("0123456789") == std::string::npos &&
      query.size() < 10) {
    if (auto running = services.desktop.workspace.app_for_pid(std::stoi(query)))
      return "app:" + std::to_string(running->pid);
  }
  auto apps = ax::running_apps(services.desktop);
  auto picked = ax::pick_app(apps, query);
  if (!picked) return std::nullopt;
  return target_key(*picked);
}

}  // namespace ui_tools
