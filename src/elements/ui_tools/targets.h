// What an element-tool call talks to: a native app through the accessibility driver, or the
// agent's browser tab. Chrome-family apps are read through the browser only when the connected
// browser, or the agent's own Chrome, is that very process; attach failures are remembered per
// process and not retried.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

#include "ax/app_target.h"
#include "ax/desktop.h"
#include "ax/driver.h"
#include "browser/agent_chrome.h"
#include "browser/session.h"
#include "core/error.h"
#include "rt/runtime.h"

namespace ui_tools {

inline constexpr std::string_view kChromeNotConnected = "Chrome is not connected";
inline constexpr std::string_view kNoVisibleTab = "no visible Chrome tab";

// The agent's browser tab (chosen when the call runs).
struct BrowserTab {
  bool operator==(const BrowserTab&) const = default;
};

using Target = std::variant<ax::AppTarget, BrowserTab>;

// The memory key of a target: "app:<pid>" or "browser".
std::string target_key(const Target& target);

// The agent's own Chrome while its one owner runs it: the owner's open pipe and the process.
struct OwnChrome {
  std::shared_ptr<devtools::Connection> connection;
  std::int32_t pid = 0;
};
// The agent's own Chrome on a profile folder, or none while it does not run there.
using OwnChromeLookup =
    std::function<std::optional<OwnChrome>(const std::filesystem::path& profile)>;
// The lookup through `chrome`, the program's one owner of that Chrome.
OwnChromeLookup own_chrome_of(std::shared_ptr<browser::AgentChrome> chrome);

struct TargetServices {
  rt::Runtime& runtime;
  ax::Desktop desktop;
  std::shared_ptr<browser::BrowserSlot> browser;
  // The account folder, read when a Chrome-family app might be the agent's own Chrome.
  std::function<std::filesystem::path()> account_dir;
  std::shared_ptr<const std::atomic<bool>> running;
  // Whatever owns the desktop's services, kept as long as the targets are used.
  std::shared_ptr<const void> owner = nullptr;
  // How long an attach to the agent's Chrome may take.
  std::chrono::steady_clock::duration attach_limit = std::chrono::seconds(2);
  // Computer mode's screenshots of native apps: the whole screen without the program's panels.
  ax::ScreenCapture screen = nullptr;
  // The agent's own Chrome, on whose owner's pipe the tools attach when no run left a client in
  // the slot; none where the program has no such Chrome.
  OwnChromeLookup own_chrome = nullptr;
};

// Processes to which attaching failed; only grows.
struct AttachFailures {
  std::mutex mutex;
  std::unordered_set<std::int32_t> pids;
};

// Whether the browser in the slot is, or can be made, the Chrome-family process `pid`: the
// connected browser when it is that process, else (in computer mode, once per process) the
// agent's own Chrome when it is that process, attached as a session on its owner's pipe and kept
// in the slot. Locks the slot.
boost::asio::awaitable<bool> chrome_reachable(TargetServices& services, AttachFailures& failed,
                                              std::int32_t pid, bool browser_mode);

// The tab of `client` an element call works in: the selected tab in browser mode; in computer
// mode the tab the user sees (visible and focused, else visible), which does not become the
// selected one. The caller holds the slot's lock.
boost::asio::awaitable<core::Result<std::string>> choose_tab(browser::BrowserClient& client,
                                                             bool browser_mode);

// The named app (launched when installed and not running), the app in front, or the agent's tab
// in browser mode without an app.
boost::asio::awaitable<core::Result<Target>> resolve_target(TargetServices& services,
                                                            AttachFailures& failed,
                                                            std::optional<std::string> app,
                                                            bool browser_mode);

// The key of the target a call would resolve to, found without launching or attaching
// anything; for reading the labels of the remembered snapshot. A Chrome-family app is the
// browser tab when the connected browser is that process. Nothing when it cannot be told (a
// Chrome-family app that an attach would decide). Locks the slot briefly.
boost::asio::awaitable<std::optional<std::string>> peek_target_key(TargetServices& services,
                                                                   AttachFailures& failed,
                                                                   std::optional<std::string> app,
                                                                   bool browser_mode);

}  // namespace ui_tools
