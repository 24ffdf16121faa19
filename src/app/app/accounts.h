// The current account and everything that follows it: making an account current (and claiming
// the conversations saved without one), clearing it, signing out completely and removing an
// account's data from this computer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <string>

#include "agent/stop.h"
#include "app/managed_state.h"
#include "bridge/event_sink.h"

namespace app {

inline constexpr std::string_view kPermissionModeFile = "permission-mode";
inline constexpr std::string_view kDictationFile = "dictation.json";

struct AccountOptions {
  // How long sign-out and data removal wait for a stopped run to hand back the agent (its last
  // save happens before that); after this they go on without it.
  std::chrono::steady_clock::duration run_end_limit = std::chrono::seconds(10);
  std::chrono::steady_clock::duration session_stop_limit = agent::kSessionStopLimit;
};

// Re-points the permission mode, the run mode and the dictation settings at the current
// account's folder. Each setting that is managed is rescoped; a missing one is skipped.
void rescope_settings(const ManagedState& state, bool reset_permission_mode);

// True when a different account was current before. Conversations without an account are
// claimed for `account_id` before the switch, so a failed claim leaves the previous account and
// its settings in place.
std::expected<bool, std::string> set_active_account(const ManagedState& state,
                                                    const std::string& account_id);

void clear_active_account(const ManagedState& state);

// Stops all work, waits (bounded) for the run to end, ends the server session, clears the
// account and rescopes the settings. Never fails.
boost::asio::awaitable<void> sign_out_completely(ManagedState state,
                                                 std::shared_ptr<bridge::EventSink> events,
                                                 AccountOptions options = {});

// Removes the current account's conversations and settings folder, then signs the account out
// of this computer. With no account current it only signs out.
boost::asio::awaitable<std::expected<void, std::string>> remove_my_data(
    ManagedState state, std::shared_ptr<bridge::EventSink> events, AccountOptions options = {});

}  // namespace app
