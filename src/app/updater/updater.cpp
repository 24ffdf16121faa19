/*
 * Runs an update from the check to the restart and turns its outcome into tray tooltips, status
 * reports and log lines. watch() repeats check() for good and spawn_check() starts a single manual
 * one; both lead to run(), whose error text check() logs and, for a manual check, puts into the
 * user's words. The Context behind the AppHandle carries the settings, the callbacks and the
 * updating flag that keeps two installs apart; make_handle() fills it and has to come first.
 */
#include "updater/updater.h"

#include <fmt/core.h>

#include "core/log.h"
#include "rt/runtime.h"
#include "rt/time.h"
#include "storage/saver.h"

namespace updater {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kArea = "updater";

std::string after_task_tooltip(const std::string& version) {
  return fmt::format("{}{}{}", kAfterTaskTooltipStart, version, kAfterTaskTooltipEnd);
}

void report(const AppHandle& handle, std::string state, std::string text) {
  if (handle->report) handle->report(Status{std::move(state), std::move(text)});
}

// The user's words for what `run` failed on (its error begins with the step).
std::string failure_text(std::string_view error) {
  // The prefixes must match those that run() and restart() write, character for character. The
  // error "check failed: feed answered 500" becomes "Could not check for updates: feed answered
  // 500", with a full stop added below.
  constexpr std::pair<std::string_view, std::string_view> kSteps[] = {
      {"init failed: ", "Updates are not set up in this build: "},
      {"check failed: ", "Could not check for updates: "},
      {"install failed: ", "The update could not be installed: "},
      {"restart failed: ", "The update is installed but could not restart the program: "},
  };
  for (const auto& [step, words] : kSteps) {
    if (error.starts_with(step)) return fmt::format("{}{}.", words, error.substr(step.size()));
  }
  return fmt::format("The update failed: {}.", error);
}

void defer_for_run(const AppHandle& handle, const std::string& version) {
  set_tray_tooltip(handle, after_task_tooltip(version));
  core::log(kArea, "agent busy; deferring install");
  report(handle, "deferred", fmt::format("Version {} installs after the current task.", version));
}

}  // namespace

// The clock and the runtime are pointers to process-wide objects that the handle does not own. The
// callbacks and app may be empty: each is tested before it is used.
AppHandle make_handle(UpdateSettings settings, std::shared_ptr<RunGate> app,
                      std::function<void(std::string)> set_tooltip,
                      std::function<void()> before_restart) {
  auto handle = std::make_shared<Context>();
  handle->settings = std::move(settings);
  handle->app = std::move(app);
  handle->set_tooltip = std::move(set_tooltip);
  handle->before_restart = std::move(before_restart);
  handle->clock = &core::real_clock();
  handle->runtime = &rt::Runtime::global();
  return handle;
}

void set_tray_tooltip(const AppHandle& handle, std::string text) {
  if (handle->set_tooltip) handle->set_tooltip(std::move(text));
}

asio::awaitable<void> watch(AppHandle handle) {
  // The pause starts when a check has ended, so a long download pushes the next check back and two
  // checks from this loop do not overlap.
  while (true) {
    co_await check(handle, false);
    co_await rt::sleep(*handle->clock, kCheckInterval);
  }
}

void spawn_check(AppHandle handle) {
  // Taken before the handle is moved into the coroutine, after which the runtime could not be
  // reached through it.
  auto& runtime = *handle->runtime;
  rt::spawn(runtime, check(std::move(handle), true));
}

asio::awaitable<void> check(AppHandle handle, bool manual) {
  if (manual) report(handle, "checking", std::string(kCheckingText));
  auto result = co_await run(handle, manual);
  if (!result) {
    core::log_error(kArea, "{}", result.error());
    if (manual) report(handle, "failed", failure_text(result.error()));
  }
}

asio::awaitable<std::expected<void, std::string>> run(AppHandle handle, bool manual) {
  auto updater = PlatformUpdater::make(handle->settings, handle->platform, *handle->runtime);
  if (!updater) co_return std::unexpected("init failed: " + updater.error());

  auto found = co_await updater->check();
  if (!found) co_return std::unexpected("check failed: " + found.error());
  if (!*found) {
    if (manual) {
      set_tray_tooltip(handle, std::string(kUpToDateTooltip));
      report(
          handle, "up_to_date",
          fmt::format("Marrowlight Computer {} is up to date.", handle->settings.current_version));
    }
    core::log(kArea, "no update");
    co_return std::expected<void, std::string>{};
  }
  const Update& update = **found;
  core::log(kArea, "found {} (current {})", update.version, update.current_version);

  // A root-owned (or otherwise not our own) install is only told about.
  if (auto why = updater->cannot_replace()) {
    core::log(kArea, "{} is available; not installing: {}", update.version, *why);
    if (manual) {
      report(handle, "available",
             fmt::format("Version {} is available. It cannot be installed from here ({}): ask "
                         "whoever installed Marrowlight Computer to update it.",
                         update.version, *why));
    }
    co_return std::expected<void, std::string>{};
  }

  // An early look that saves a download which could not be installed now; it reserves nothing, so
  // may_install decides again afterwards.
  if (handle->app && handle->app->is_running()) {
    defer_for_run(handle, update.version);
    co_return std::expected<void, std::string>{};
  }

  // Sets the flag and learns its old value in one step, so of two checks at once one goes on.
  // Release is made after this test, or the loser would clear the winner's flag.
  if (handle->updating.exchange(true, std::memory_order_acq_rel)) {
    core::log(kArea, "another update is under way");
    co_return std::expected<void, std::string>{};
  }
  // Acts on each way out below. Runs are admitted again before the flag falls, and end_install()
  // is called just when try_begin_install() succeeded.
  struct Release {
    Context* context;
    bool install_begun = false;
    ~Release() {
      if (install_begun && context->app) context->app->end_install();
      context->updating.store(false, std::memory_order_release);
    }
  } release{handle.get()};

  set_tray_tooltip(
      handle, fmt::format("{}{}{}", kUpdatingTooltipStart, update.version, kUpdatingTooltipEnd));
  report(handle, "installing",
         fmt::format("Updating to {}\u2026 Marrowlight Computer restarts when it is installed.",
                     update.version));

  bool deferred_for_run = false;
  // Named, not temporaries: GCC 12 destroys a temporary argument of a coroutine twice.
  std::function<void(std::size_t, std::size_t)> on_chunk = [](std::size_t, std::size_t) {};
  std::function<void()> on_downloaded = [] { core::log(kArea, "download finished"); };
  // Captures by reference, which holds because this coroutine's frame, with release and
  // deferred_for_run in it, lives on while the install is awaited.
  std::function<bool()> may_install = [&] {
    // A run may have started during the download: from here on no run is admitted until the
    // install ends; a run already admitted or running defers the install instead.
    if (!handle->app) return true;
    if (handle->app->try_begin_install()) {
      release.install_begun = true;
      return true;
    }
    deferred_for_run = true;
    return false;
  };
  auto installed = co_await updater->download_and_install(
      update, std::move(on_chunk), std::move(on_downloaded), std::move(may_install));
  if (!installed) co_return std::unexpected("install failed: " + installed.error());
  // A deferral comes back as a value, not an error; without this test it would go on to the
  // restart.
  if (deferred_for_run) {
    defer_for_run(handle, update.version);
    co_return std::expected<void, std::string>{};
  }

  core::log(kArea, "installed; restarting");
  if (handle->before_restart) handle->before_restart();
  // The exec ends this process as a quit does, so a conversation whose save failed (a full disk)
  // gets the same last try first; its retries would die with the process.
  storage::save_failed_copies_at_quit();
  // restart() returns only when it failed, so this is an error in any case; its text already
  // begins with "restart failed: " and needs no prefix.
  co_return std::unexpected(updater->restart());
}

}  // namespace updater
