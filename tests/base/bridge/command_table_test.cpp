// The command table: the names the front end may invoke and where each runs.
#include "bridge/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using bridge::CommandMode;

TEST(CommandTable, HoldsSixtyEightNamesWithNineteenTasks) {
  std::set<std::string_view> names;
  std::set<std::string_view> tasks;
  std::set<std::string_view> serial;
  for (const auto& spec : bridge::command_table()) {
    names.insert(spec.name);
    if (spec.mode == CommandMode::task) tasks.insert(spec.name);
    if (spec.mode == CommandMode::serial) serial.insert(spec.name);
  }
  EXPECT_EQ(names.size(), 68u);
  EXPECT_EQ(tasks,
            (std::set<std::string_view>{
                "sign_in", "sign_out", "remove_my_data", "backend_request", "run_agent",
                "show_agent_browser", "start_voice", "stop_voice", "cancel_voice", "start_ptt",
                "stop_ptt", "check_permissions", "request_permission", "open_permission_settings",
                "get_browser_profile_status", "open_browser_profile", "open_browser_profile_url",
                "clear_domain_cookies", "reset_browser_profile"}));
  // The conversation store never runs on the main thread; nor does the account switch, which
  // must stay in order with it.
  EXPECT_EQ(serial, (std::set<std::string_view>{
                        "set_active_account", "clear_active_account", "list_conversations",
                        "search_conversations", "load_conversation", "create_conversation",
                        "save_conversation", "delete_conversation", "import_conversation",
                        "set_conversation_voice_mode", "set_conversation_synced_count"}));
}

}  // namespace
