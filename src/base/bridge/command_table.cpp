/*
 * Holds the fixed list of commands as data: for each one a name, the mode that says where it runs,
 * and the arguments it takes. The small helpers build the argument entries, build_table lists the
 * rows, and command_table builds them once and then hands out views of the same vector. The names,
 * keys and listed values are string views of literals, so they stay valid for the whole run of the
 * program.
 */
#include "bridge/command_table.h"

namespace bridge {
namespace {

using K = ArgKind;
// The delivering call waits for these commands, so a slow handler in this mode holds up the thread
// that delivers requests. Work that probes, copies or waits belongs in another mode.
constexpr CommandMode sync = CommandMode::main_thread;
// For work on the shared runtime that needs no fixed order among commands; where replies must come
// back in delivery order, the serial mode is the one to use.
constexpr CommandMode task = CommandMode::task;
// The conversation store and the account switch that rescopes it: off the main thread, in order.
constexpr CommandMode store = CommandMode::serial;

// A missing key is an error here. The list of allowed values stays empty, which is right for every
// kind but ArgKind::listed; that one needs one_of.
ArgSpec required(std::string_view key, ArgKind kind) {
  return {key, kind, false};
}
// A missing key and an explicit null both count as none, so a handler cannot use the typed readers
// to tell them apart. For a boolean such as voiceMode, none reads as false.
ArgSpec optional(std::string_view key, ArgKind kind) {
  return {key, kind, true};
}
// Builds a required argument that must equal one of the values exactly, including case: for
// set_run_mode, "browser" is accepted, but "Browser" or a missing mode is an error. The helper has
// no optional form.
ArgSpec one_of(std::string_view key, std::vector<std::string_view> values) {
  return {key, ArgKind::listed, false, std::move(values)};
}

// The order of arguments in a row decides which error is reported: complete_inbox_task called with
// an empty object fails on taskId, before outcome or summary is looked at. An optional argument
// may stand before a required one, as reason does before summary, because arguments are found by
// key and not by position. The kind also sets the range: count in set_conversation_synced_count
// ends at 2^32 - 1, while limit and offset in list_conversations go up to 2^64 - 1. Changing a
// mode here changes the thread the handler runs on, so the handler must suit it.
std::vector<CommandSpec> build_table() {
  return {
      // Sign-in, accounts and the agent run.
      {"auth_status", sync, {}},
      {"sign_in", task, {}},
      {"sign_out", task, {}},
      {"set_active_account", store, {required("accountId", K::string)}},
      {"clear_active_account", store, {}},
      {"remove_my_data", task, {}},
      {"backend_request",
       task,
       {required("method", K::string), required("path", K::string), optional("body", K::any)}},
      {"run_agent",
       task,
       {required("instructions", K::string), required("model", K::string),
        optional("screenGranted", K::boolean), optional("voiceMode", K::boolean),
        required("history", K::history_array), optional("contextScreenshot", K::string),
        optional("conversationId", K::string), optional("attachments", K::string_array),
        optional("contextRefs", K::context_ref_array)}},
      {"stop_agent", sync, {}},
      {"is_agent_running", sync, {}},
      {"take_interrupted_run", sync, {}},
      {"show_agent_browser", task, {}},
      // Conversations and the task inbox.
      {"list_conversations",
       store,
       {required("limit", K::unsigned_integer), required("offset", K::unsigned_integer)}},
      {"search_conversations",
       store,
       {required("query", K::string), required("limit", K::unsigned_integer)}},
      {"load_conversation", store, {required("id", K::string)}},
      {"create_conversation",
       store,
       {required("title", K::string), required("model", K::string), required("mode", K::string)}},
      {"save_conversation", store, {required("conv", K::object)}},
      {"delete_conversation", store, {required("id", K::string)}},
      {"import_conversation",
       store,
       {required("id", K::string), required("title", K::string), required("model", K::string),
        required("mode", K::string), required("createdAt", K::signed_integer),
        required("updatedAt", K::signed_integer), required("messages", K::json_array)}},
      {"set_conversation_voice_mode",
       store,
       {required("conversationId", K::string), required("voiceMode", K::boolean)}},
      {"set_conversation_synced_count",
       store,
       {required("conversationId", K::string), required("count", K::count32)}},
      {"complete_inbox_task",
       sync,
       {required("taskId", K::string), required("outcome", K::string),
        optional("reason", K::string), required("summary", K::string),
        optional("conversationId", K::string)}},
      {"inbox_listener_ready", sync, {}},
      {"set_inbox_backend_error", sync, {optional("error", K::string)}},
      {"get_accept_external_tasks", sync, {}},
      {"set_accept_external_tasks", sync, {required("enabled", K::boolean)}},
      // Modes, approvals and dictation settings.
      {"get_run_mode", sync, {}},
      {"set_run_mode", sync, {one_of("mode", {"computer", "browser"})}},
      {"get_permission_mode", sync, {}},
      {"set_permission_mode", sync, {one_of("mode", {"smart", "auto", "ask_every_action"})}},
      {"resolve_approval", sync, {required("id", K::string), required("allow", K::boolean)}},
      {"get_shared_workstation", sync, {}},
      {"set_shared_workstation", sync, {required("enabled", K::boolean)}},
      {"get_dictation_settings", sync, {}},
      {"set_dictation_settings",
       sync,
       {required("enabled", K::boolean), required("injectAtFocus", K::boolean)}},
      // Windows and panels.
      {"set_window_state",
       sync,
       {required("width", K::number), required("height", K::number),
        one_of("placement", {"bar", "anchored", "centered"}), optional("focus", K::boolean),
        optional("reveal", K::boolean)}},
      {"start_window_drag", sync, {}},
      {"get_floating_bar_visible", sync, {}},
      {"set_floating_bar_visible", sync, {required("visible", K::boolean)}},
      {"show_voice_window", sync, {}},
      {"hide_voice_window", sync, {}},
      {"show_dictation_window", sync, {}},
      {"hide_dictation_window", sync, {}},
      {"hide_main_window", sync, {}},
      {"show_border_overlay", sync, {}},
      {"hide_border_overlay", sync, {}},
      {"show_main_voice_response",
       sync,
       {required("text", K::string), optional("screenshot", K::string),
        required("mode", K::string)}},
      // Permissions and the agent's browser profile: tasks, since their probes, copies and
      // waits would hold the thread that delivers the request (the windows' own).
      {"check_permissions", task, {}},
      {"request_permission", task, {required("permission", K::string)}},
      {"open_permission_settings", task, {required("permission", K::string)}},
      {"get_browser_profile_status", task, {}},
      {"open_browser_profile", task, {}},
      {"open_browser_profile_url", task, {required("url", K::string)}},
      {"clear_domain_cookies", task, {required("domain", K::string)}},
      {"reset_browser_profile", task, {}},
      // Screen capture, voice and diagnostics.
      {"take_screenshot_excluding_app", sync, {}},
      {"capture_screen_for_help", sync, {}},
      {"start_voice", task, {}},
      {"stop_voice", task, {}},
      {"cancel_voice", task, {}},
      {"is_voice_running", sync, {}},
      {"start_ptt", task, {optional("mode", K::string)}},
      {"stop_ptt", task, {}},
      {"is_ptt_running", sync, {}},
      {"is_global_dictation_running", sync, {}},
      {"get_shortcuts", sync, {}},
      {"get_tray_shown", sync, {}},
      {"debug_log", sync, {required("message", K::string)}},
  };
}

}  // namespace

// The first call builds the vector, and the language makes that initialization happen once even
// when threads race for it. Nothing changes the vector afterwards, so spans and pointers into it
// stay valid and can be read without a lock.
std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

// Scans the rows from the top, which is cheap for a table this small. The result points into the
// static table, so callers may keep it and must not free it.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace bridge
