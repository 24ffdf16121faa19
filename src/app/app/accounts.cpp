#include "app/accounts.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/voice_wiring.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "data_dirs/paths.h"
#include "rt/mutex.h"
#include "rt/time.h"
#include "storage/database.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Stops the run and the speech sessions, then waits for the run to hand back the agent: a run
// saves its conversation before it lets go, and that save must land under the account it ran
// for, not under the account that comes next. The lock is kept until the caller is done, so no
// new run starts in between.
boost::asio::awaitable<std::optional<rt::AsyncMutex::Guard>> stop_and_wait_for_run(
    const ManagedState& state, const AccountOptions& options) {
  agent::ActiveWork work;
  if (state.app) work.stop_run = [app = state.app] { app->request_stop(); };
  add_speech_stops(work, state);
  co_await agent::stop_active_work(work, options.session_stop_limit);
  if (!state.app) co_return std::nullopt;
  auto locking = state.app->agent_lock().lock();
  auto guard = co_await rt::with_timeout(options.run_end_limit, std::move(locking));
  if (!guard) {
    core::log("app", "The run did not end in time; going on without it");
    co_return std::nullopt;
  }
  co_return std::move(*guard);
}

boost::asio::awaitable<void> end_session(const ManagedState& state, bridge::EventSink& events) {
  if (state.backend) co_await state.backend->sign_out_session(events);
}

}  // namespace

void rescope_settings(const ManagedState& state, bool reset_permission_mode) {
  // The folder is looked up anew for each setting: the current account may change in between.
  if (state.permission_mode) state.permission_mode(data_dirs::scoped_dir(), reset_permission_mode);
  if (state.run_mode) state.run_mode->rescope(data_dirs::scoped_dir());
  if (state.dictation) state.dictation(data_dirs::scoped_dir(), false);
}

std::expected<bool, std::string> set_active_account(const ManagedState& state,
                                                    const std::string& account_id) {
  const auto previous = data_dirs::current_account();
  const bool changed = previous.has_value() && *previous != account_id;
  // Claiming does not depend on the current account, so it goes first: when it fails nothing
  // has switched and the settings still match the account that stays current.
  auto database = storage::usable(state.database);
  if (!database) return std::unexpected(database.error().display());
  if (auto claimed = (*database)->claim_unclaimed(account_id); !claimed) {
    return std::unexpected(claimed.error().display());
  }
  data_dirs::set_current_account(account_id);
  rescope_settings(state, changed);
  return changed;
}

void clear_active_account(const ManagedState& state) {
  data_dirs::set_current_account(std::nullopt);
  rescope_settings(state, false);
}

boost::asio::awaitable<void> sign_out_completely(ManagedState state,
                                                 std::shared_ptr<bridge::EventSink> events,
                                                 AccountOptions options) {
  auto agent_guard = co_await stop_and_wait_for_run(state, options);
  co_await end_session(state, *events);
  clear_active_account(state);
}

boost::asio::awaitable<std::expected<void, std::string>> remove_my_data(
    ManagedState state, std::shared_ptr<bridge::EventSink> events, AccountOptions options) {
  const auto account = data_dirs::current_account();
  if (!account) {
    co_await sign_out_completely(std::move(state), std::move(events), options);
    co_return std::expected<void, std::string>{};
  }
  const fs::path folder = data_dirs::scoped_dir();

  auto agent_guard = co_await stop_and_wait_for_run(state, options);
  co_await end_session(state, *events);

  // A failed delete is reported before anything else is removed: the account stays current, so
  // the user can try again and nothing claims the conversations that were left.
  auto database = storage::usable(state.database);
  if (!database) co_return std::unexpected(database.error().display());
  if (auto deleted = (*database)->delete_account(*account); !deleted) {
    co_return std::unexpected(deleted.error().display());
  }

  std::error_code error;
  if (folder != data_dirs::app_data_dir() && fs::exists(fs::symlink_status(folder, error))) {
    fs::remove_all(folder, error);
    if (error) co_return std::unexpected(error.message());
  }
  clear_active_account(state);
  co_return std::expected<void, std::string>{};
}

}  // namespace app
