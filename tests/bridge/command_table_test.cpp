// The command table: the names the front end may invoke and where each runs.
#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using bridge::CommandMode;

TEST(CommandTable, HoldsSixtyFiveNamesWithNineteenTasks) {
  // Sets drop duplicates, so a name listed twice in a table of 65 rows would leave fewer than 65
  // here and fail the count.
  std::set<std::string_view> names;
  std::set<std::string_view> tasks;
  for (const auto& spec : bridge::command_table()) {
    names.insert(spec.name);
    if (spec.mode == CommandMode::task) tasks.insert(spec.name);
  }
  EXPECT_EQ(names.size(), 65u);
  // Both sides are sets, so the order of the table plays no part. Moving a command into or out of
  // task mode fails here even when the total stays at 65.
  EXPECT_EQ(tasks,
            (std::set<std::string_view>{
                "sign_in", "sign_out", "remove_my_data", "backend_request", "run_agent",
                "show_agent_browser", "start_voice", "stop_voice", "cancel_voice", "start_ptt",
                "stop_ptt", "check_permissions", "request_permission", "open_permission_settings",
                "get_browser_profile_status", "open_browser_profile", "open_browser_profile_url",
                "clear_domain_cookies", "reset_browser_profile"}));
}

}  // namespace
