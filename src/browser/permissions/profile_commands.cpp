/*
 * Answers the front end's requests about the agent's browser profile through coroutines registered
 * by name. Each handler copies the options, and the Chrome handle where one is needed, into its
 * coroutine, which sends file and process work to the runtime's blocking pool and replies with
 * JSON or an error text. Clearing cookies without a Chrome connection and resetting both look for
 * processes on the profile before touching its files.
 */
#include "permissions/profile_commands.h"

#include "browser/agent_profile.h"
#include "browser/chrome_process.h"
#include "browser/connect.h"
#include "browser/open_profile.h"
#include "browser/profile_cookies.h"
#include "core/log.h"
#include "rt/blocking.h"
#include "rt/time.h"

namespace permissions {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using bridge::CommandReply;

namespace {

constexpr auto task = bridge::CommandMode::task;

rt::Runtime& runtime_of(const ProfileCommandOptions& options) {
  return options.runtime != nullptr ? *options.runtime : rt::Runtime::global();
}

// Links are not followed, so a dangling link still counts as something. A lookup that fails for
// another reason, such as a folder it may not search, does not give not_found and counts as
// present too.
bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

CommandReply null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return core::OrderedJson(nullptr);
}

asio::awaitable<CommandReply> status_command(ProfileCommandOptions options) {
  auto reading = rt::blocking(runtime_of(options),
                              [] { return browser_profile_status(browser::agent_profile_dir()); });
  const BrowserProfileStatus status = co_await std::move(reading);
  co_return status.to_json();
}

// The opening gets a plain reference to the Chrome object, so this coroutine's own shared pointer
// has to keep it alive across the waits.
asio::awaitable<CommandReply> open_command(std::shared_ptr<browser::AgentChrome> chrome,
                                           std::optional<std::string> url,
                                           ProfileCommandOptions options) {
  auto opening = browser::open_agent_profile(*chrome, std::move(url));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(opened.error());
  // The window was opened for the user: it comes to the front.
  if (const auto pid = chrome->pid(); pid && options.desktop) {
    // The outcome is dropped: a window that could not be raised still leaves the opening a
    // success.
    auto activating = rt::blocking(runtime_of(options), [desktop = options.desktop, pid = *pid] {
      return desktop->activate(pid, std::nullopt);
    });
    (void)co_await std::move(activating);
  }
  co_return core::OrderedJson(nullptr);
}

asio::awaitable<CommandReply> clear_command(std::shared_ptr<browser::AgentChrome> chrome,
                                            std::string domain, ProfileCommandOptions options) {
  auto clearing = clear_domain_cookies(std::move(chrome), std::move(domain), std::move(options));
  co_return null_or_error(co_await std::move(clearing));
}

asio::awaitable<CommandReply> reset_command(ProfileCommandOptions options) {
  auto resetting = reset_browser_profile(std::move(options));
  co_return null_or_error(co_await std::move(resetting));
}

}  // namespace

core::OrderedJson BrowserProfileStatus::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["exists"] = exists;
  out["path"] = path;
  out["sessions"] = sessions;
  return out;
}

BrowserProfileStatus browser_profile_status(const fs::path& profile) {
  BrowserProfileStatus status;
  status.path = profile.string();
  status.exists = anything_at(profile);
  if (!status.exists) return status;
  const fs::path cookies = profile / browser::kCookieFile;
  if (!anything_at(cookies)) return status;
  status.sessions = browser::cookie_sites(cookies);
  return status;
}

asio::awaitable<std::expected<void, std::string>> clear_domain_cookies(
    std::shared_ptr<browser::AgentChrome> chrome, std::string domain,
    ProfileCommandOptions options) {
  const fs::path profile = browser::agent_profile_dir();
  // Chrome keeps its cookies in memory and writes them back over the file: while it runs, the
  // cookies are removed in Chrome itself, or not at all.
  if (auto connection = chrome ? chrome->connection_for(profile) : nullptr) {
    // A failure here is final. Falling back to the file would be undone when the running Chrome
    // writes its cookies back.
    auto deleting = browser::delete_site_cookies_in(std::move(connection), std::move(domain));
    auto deleted = co_await std::move(deleting);
    if (!deleted) co_return std::unexpected(deleted.error());
    co_return std::expected<void, std::string>();
  }
  // A null connection may mean that no Chrome runs or that one cannot be reached, so the processes
  // on the profile decide. The look and the edit share one job, which keeps the time between them
  // short.
  auto editing = rt::blocking(runtime_of(options), [profile, domain]() -> core::Result<void> {
    if (!browser::profile_pids_in_use(profile).empty())
      return core::fail(std::string(kChromeUnreachableText));
    const fs::path cookies = profile / browser::kCookieFile;
    if (!anything_at(cookies)) return {};
    return browser::delete_site_cookies(cookies, domain);
  });
  auto edited = co_await std::move(editing);
  if (!edited) co_return std::unexpected(edited.error().message());
  co_return std::expected<void, std::string>();
}

asio::awaitable<std::expected<void, std::string>> reset_browser_profile(
    ProfileCommandOptions options) {
  const fs::path profile = browser::agent_profile_dir();
  rt::Runtime& runtime = runtime_of(options);
  // The answer is ignored because the process list read below decides whether the folder may be
  // deleted.
  auto quitting = rt::blocking(runtime, [] { (void)browser::quit_agent_chrome(); });
  co_await std::move(quitting);
  // Deleting the folder under a running Chrome would leave it writing into a half-removed
  // profile: wait, bounded, for every process on it to exit. That includes Chrome's children
  // when its browser process has exited already (nothing was asked to quit then): the network
  // service writes the cookie database on its way out.
  core::Clock& clock = options.clock != nullptr ? *options.clock : core::real_clock();
  const auto since = clock.now();
  // The list is read before the time is checked, so even a zero limit gets one look. With the
  // default 5 s and 200 ms, and listings that take no time, the looks come at 0, 0.2 and so on to
  // 5.0 s, 26 in all, before giving up.
  for (;;) {
    auto listing =
        rt::blocking(runtime, [profile] { return browser::profile_pids_in_use(profile); });
    const auto left = co_await std::move(listing);
    if (left.empty()) break;
    if (clock.now() - since >= options.quit_limit) {
      co_return std::unexpected(std::string(browser::kDidNotQuitText));
    }
    co_await rt::sleep(clock, options.quit_poll);
  }
  auto removing = rt::blocking(runtime, [profile]() -> std::expected<void, std::string> {
    if (!anything_at(profile)) return {};
    std::error_code error;
    // A link at this path is removed itself, not its target. An error can come after part of the
    // folder is gone.
    fs::remove_all(profile, error);
    if (error) return std::unexpected(error.message());
    return {};
  });
  co_return co_await std::move(removing);
}

// The handlers are plain lambdas calling coroutines that take their arguments by value. Were a
// lambda itself the coroutine, its captures would stay in the closure, which would then have to
// outlive every wait.
void register_profile_commands(bridge::CommandRegistry& work,
                               std::shared_ptr<browser::AgentChrome> chrome,
                               ProfileCommandOptions options) {
  work.add("get_browser_profile_status", task,
           [options](core::Json) { return status_command(options); });
  work.add("open_browser_profile", task,
           [chrome, options](core::Json) { return open_command(chrome, std::nullopt, options); });
  work.add("open_browser_profile_url", task, [chrome, options](core::Json args) {
    // With no url given, an empty string is passed on, not the nullopt that open_browser_profile
    // uses.
    return open_command(chrome, args.value("url", std::string()), options);
  });
  work.add("clear_domain_cookies", task, [chrome, options](core::Json args) {
    return clear_command(chrome, args.value("domain", std::string()), options);
  });
  work.add("reset_browser_profile", task, [options](core::Json) { return reset_command(options); });
}

}  // namespace permissions
