/*
 * Calls the program's commands by name with their arguments as JSON text and compares the reply:
 * the result as JSON, or a line beginning with error:. Names and arguments are checked first, and
 * only then does a command do its work, which may change stored state or send events that the
 * harness records. Several tests run without windows or a microphone and pin what the commands
 * answer then. Calls within one test share state, so their order matters.
 */
#include "bridge/command_surface.h"

#include <gtest/gtest.h>

#include <set>

#include "bridge/command_table.h"
#include "core/log.h"
#include "data_dirs/account.h"
#include "support/app_harness.h"

namespace {

using bridge::CommandMode;

class CommandSurfaceTest : public ::testing::Test {
 protected:
  test::AppHarness app;
};

TEST_F(CommandSurfaceTest, EveryNameOfTheTableIsACommandAndNothingElse) {
  for (const auto& spec : bridge::command_table()) {
    EXPECT_EQ(app.commands().mode(spec.name), spec.mode) << spec.name;
  }
  // Near misses of real names: other case, a trailing space, a missing underscore. Matching is
  // exact, and the name is echoed as it came, so the empty one leaves two spaces in a row in the
  // reply.
  for (const char* name : {"Stop_agent", "stop_agent ", "stopagent", "", "plugin:event|listen"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(app.call(name), std::string("error: Command ") + name + " not found");
  }
}

TEST_F(CommandSurfaceTest, ArgumentsAreCheckedInTableOrderBeforeAnyWork) {
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  };
  // A refusal names the first argument at fault. A limit of 30 passes and the missing offset is
  // reported; 4294967296 is 2^32, one past the largest u32, while 4294967295 is still taken. Types
  // are not converted, so the strings "true" and "400" are refused, and the named choices are
  // case-sensitive. A bad element, such as the 1 in attachments, is reported against its whole
  // argument.
  const Case table[] = {
      {"complete_inbox_task", "{}",
       "error: invalid args `taskId` for command `complete_inbox_task`: command "
       "complete_inbox_task missing required key taskId"},
      {"list_conversations", R"({"limit":30})",
       "error: invalid args `offset` for command `list_conversations`: command "
       "list_conversations missing required key offset"},
      {"list_conversations", R"({"limit":-1,"offset":0})",
       "error: invalid args `limit` for command `list_conversations`: invalid value: integer "
       "`-1`, expected u64"},
      {"list_conversations", R"({"limit":0,"offset":0})", "[]"},
      {"set_conversation_synced_count", R"({"conversationId":"c","count":4294967296})",
       "error: invalid args `count` for command `set_conversation_synced_count`: invalid value: "
       "integer `4294967296`, expected u32"},
      {"set_conversation_synced_count", R"({"conversationId":"c","count":4294967295})", "null"},
      // createdAt comes before messages in reading order, whatever the module reads first.
      {"import_conversation",
       R"({"id":"i","title":"t","model":"m","mode":"computer","createdAt":1700000000.5})",
       "error: invalid args `createdAt` for command `import_conversation`: invalid type: "
       "floating point `1700000000.5`, expected i64"},
      {"import_conversation",
       R"({"id":"i","title":"t","model":"m","mode":"computer","createdAt":-5,"updatedAt":1,"messages":[]})",
       "true"},
      {"set_shared_workstation", R"({"enabled":"true"})",
       "error: invalid args `enabled` for command `set_shared_workstation`: invalid type: string "
       "\"true\", expected a boolean"},
      {"set_permission_mode", R"({"mode":"Auto"})",
       "error: invalid args `mode` for command `set_permission_mode`: unknown variant `Auto`, "
       "expected one of `smart`, `auto`, `ask_every_action`"},
      {"set_window_state", R"({"width":"400","height":520,"placement":"bar"})",
       "error: invalid args `width` for command `set_window_state`: invalid type: string "
       "\"400\", expected f64"},
      {"set_window_state", R"({"width":400,"height":520,"placement":"Bar"})",
       "error: invalid args `placement` for command `set_window_state`: unknown variant `Bar`, "
       "expected one of `bar`, `anchored`, `centered`"},
      {"open_permission_settings", "{}",
       "error: invalid args `permission` for command `open_permission_settings`: command "
       "open_permission_settings missing required key permission"},
      {"run_agent", R"({"instructions":"x","model":"m"})",
       "error: invalid args `history` for command `run_agent`: command run_agent missing "
       "required key history"},
      {"run_agent", R"({"instructions":"x","model":"m","history":[],"attachments":[1]})",
       "error: invalid args `attachments` for command `run_agent`: invalid type: integer `1`, "
       "expected a string"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(app.call(c.name, c.args), c.reply);
  }
}

TEST_F(CommandSurfaceTest, CommandsWhoseWorkComesLaterSaySo) {
  EXPECT_EQ(app.call("request_permission", R"({"permission":"camera"})"),
            "error: request_permission is not available on this computer yet");
}

// Without a microphone the starts answer its error. Push-to-talk has announced the recording by
// then, and the failed start used up an id no start reported, so the stop that follows is stale.
TEST_F(CommandSurfaceTest, VoiceCommandsAnswerWithoutAMicrophone) {
  EXPECT_EQ(app.call("start_voice"), "error: no input device");
  EXPECT_EQ(app.call("start_ptt", R"({"mode":"browser"})"), "error: no input device");
  EXPECT_EQ(app.call("is_ptt_running"), "false");
  EXPECT_EQ(app.call("stop_ptt"), "null");
  // Read after the stop: neither the failed start nor the stale stop sent a second event to take
  // this announcement back.
  EXPECT_EQ(app.events().payloads("ptt:recording"),
            std::vector<std::string>{
                R"({"recording":true,"screenshot":null,"mode":"browser","sessionId":0})"});
  EXPECT_EQ(app.events().count("ptt:result"), 0u);
  // Unlike stop_ptt, this stop reports even when nothing was recorded: an empty JSON string as the
  // reply and the same empty text as an event.
  EXPECT_EQ(app.call("stop_voice"), R"("")");
  EXPECT_EQ(app.events().payloads("voice:stopped"), std::vector<std::string>{R"({"text":""})"});
}

// Before the windows exist the bar's commands still answer; only a drag needs the window.
TEST_F(CommandSurfaceTest, FloatingBarCommandsAnswerWithoutAWindow) {
  EXPECT_EQ(app.call("set_window_state", R"({"width":400.5,"height":520,"placement":"anchored"})"),
            "null");
  // Visibility is kept as a value of its own, on at the start, so it can be set and read back with
  // no window to show or hide.
  EXPECT_EQ(app.call("get_floating_bar_visible"), "true");
  EXPECT_EQ(app.call("set_floating_bar_visible", R"({"visible":false})"), "null");
  EXPECT_EQ(app.call("get_floating_bar_visible"), "false");
  EXPECT_EQ(app.call("start_window_drag"), "error: the window does not exist");
}

// The switches follow the account: another account starts with both on, and coming back brings
// the first account's values back from its file.
TEST_F(CommandSurfaceTest, DictationSettingsFollowTheAccount) {
  EXPECT_EQ(app.call("get_dictation_settings"), R"({"enabled":true,"injectAtFocus":true})");
  app.call("set_active_account", R"({"accountId":"acct-1"})");
  // Has to follow the account switch and come before the settings are set: the directory is the
  // active account's, and the values that return after acct-2 are kept there.
  std::filesystem::create_directories(data_dirs::scoped_dir());  // as signing in leaves it
  EXPECT_EQ(app.call("set_dictation_settings", R"({"enabled":false,"injectAtFocus":true})"),
            R"({"enabled":false,"injectAtFocus":true})");
  app.call("set_active_account", R"({"accountId":"acct-2"})");
  EXPECT_EQ(app.call("get_dictation_settings"), R"({"enabled":true,"injectAtFocus":true})");
  app.call("set_active_account", R"({"accountId":"acct-1"})");
  EXPECT_EQ(app.call("get_dictation_settings"), R"({"enabled":false,"injectAtFocus":true})");
  // A partial object is refused, not merged with the stored values: both switches have to be sent
  // every time.
  EXPECT_EQ(app.call("set_dictation_settings", R"({"enabled":false})"),
            "error: invalid args `injectAtFocus` for command `set_dictation_settings`: command "
            "set_dictation_settings missing required key injectAtFocus");
}

// The front end polls these and shows or hides panels before (and whether or not) they exist:
// each answers with its type, never that it is unavailable.
TEST_F(CommandSurfaceTest, PanelAndStatusCommandsAnswerBeforeTheWindowsExist) {
  for (const char* name :
       {"show_voice_window", "hide_voice_window", "show_dictation_window", "hide_dictation_window",
        "hide_main_window", "show_border_overlay", "hide_border_overlay"}) {
    EXPECT_EQ(app.call(name), "null") << name;
  }
  for (const char* name : {"is_voice_running", "is_ptt_running", "is_global_dictation_running"})
    EXPECT_EQ(app.call(name), "false") << name;
  EXPECT_EQ(app.call("get_floating_bar_visible"), "true");
  EXPECT_EQ(app.call("get_dictation_settings"), R"({"enabled":true,"injectAtFocus":true})");
}

TEST_F(CommandSurfaceTest, ShellCommandsAnswerAndIgnoreUnknownKeys) {
  // The unknown key extra is dropped without an error. No token was given to this harness, so
  // nobody is signed in.
  EXPECT_EQ(app.call("auth_status", R"({"extra":1})"),
            R"({"signedIn":false,"apiUrl":"http://127.0.0.1:9"})");
  EXPECT_EQ(app.call("stop_agent"), "null");
  EXPECT_EQ(app.call("is_agent_running"), "false");
  EXPECT_FALSE(app.state().app->is_running());
  EXPECT_EQ(app.call("get_accept_external_tasks"), "false");
}

TEST_F(CommandSurfaceTest, RunModeIsStoredAnnouncedAndReadBack) {
  EXPECT_EQ(app.call("get_run_mode"), R"("computer")");
  EXPECT_EQ(app.call("set_run_mode", R"({"mode":"browser"})"), "null");
  EXPECT_EQ(app.call("get_run_mode"), R"("browser")");
  // The payload is the bare JSON string, not an object, and there is one event: reading the mode
  // announces nothing.
  EXPECT_EQ(app.events().payloads("agent:run-mode-changed"),
            std::vector<std::string>{R"("browser")"});
  EXPECT_EQ(app.call("take_interrupted_run"), "null");
}

TEST_F(CommandSurfaceTest, DebugLogPrintsTheMessageAsReceived) {
  std::vector<std::string> lines;
  // The sink is shared by the whole program and this one refers to the local lines, so it has to
  // be taken out again before the test returns.
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(app.call("debug_log", R"({"message":""})"), "null");
  EXPECT_EQ(app.call("debug_log", R"({"message":"  two words "})"), "null");
  EXPECT_EQ(app.call("stop_agent"), "null");
  core::set_log_sink({});
  // The prefix and its one space stand even before an empty message, and the message's own spaces
  // are neither trimmed nor joined.
  EXPECT_EQ(lines, (std::vector<std::string>{"[frontend] ", "[frontend]   two words ",
                                             "[app] Stop requested"}));
}

TEST_F(CommandSurfaceTest, ShortcutsArePendingUntilTheDesktopAnswersTheGrabs) {
  // No grab has been answered in this harness, so each chord is pending with an empty reason. The
  // pieces join into one JSON text, so the order of shortcuts and keys counts too.
  EXPECT_EQ(app.call("get_shortcuts"),
            R"({"shortcuts":[)"
            R"({"action":"help","chord":"Super+Shift+H","status":"pending","reason":""},)"
            R"({"action":"stop","chord":"Super+Shift+S","status":"pending","reason":""},)"
            R"({"action":"quit","chord":"Super+Shift+Q","status":"pending","reason":""},)"
            R"({"action":"spotlight","chord":"Super+Ctrl+Space","status":"pending","reason":""},)"
            R"({"action":"talk_computer","chord":"Super+Ctrl+C","status":"pending","reason":""},)"
            R"({"action":"talk_browser","chord":"Super+Ctrl+B","status":"pending","reason":""},)"
            R"({"action":"dictate","chord":"Super+Alt+Space","status":"pending","reason":""}]})");
}

TEST(CommandSurface, BackendRequestRefusesForeignPathsAndReportsUnreachableServers) {
  test::AppHarness::Options options;
  // The token has to be in the options before the harness is built, which is why this test makes
  // its own harness and does not use the fixture.
  options.token = "tok";
  test::AppHarness app(options);
  // The path is judged before anything is sent, so this reply differs from that of an unreachable
  // server. The missing body is no error.
  EXPECT_EQ(app.call("backend_request", R"({"method":"GET","path":"/api/other"})"),
            "error: Path not allowed: /api/other");
  const auto reply =
      app.call("backend_request", R"({"method":"GET","path":"/api/computer/threads","body":null})");
  // rfind with position 0 tests the beginning only; what follows is the transport's own wording
  // and may differ.
  EXPECT_EQ(reply.rfind("error: Could not reach Marrowlight: ", 0), 0u) << reply;
}

}  // namespace
