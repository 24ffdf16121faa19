/*
 * Checks how a tool name and its JSON input become a rating (risk, scope, reversibility, sensitive
 * data, must-ask flag) plus a one-line summary for people to read. Most tests go through the
 * classify entry point by way of the rate helper, while the label, keypress and marrowlight rules
 * are also called directly. Expected values are built with the meta helper and compared whole, so
 * a change to one field or to the summary wording fails the row. The tests share no state and can
 * run in any order; new rules are mostly covered by adding a row to a case table.
 */
#include "tool_policy/classify.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "tool_policy/labels.h"
#include "tool_policy/marrowlight_tools.h"

namespace {

using namespace tool_policy;
using S = Sensitivity;

// Takes the parsed value without checking for failure, so each literal passed in must be
// well-formed JSON. Wrongly shaped but parsable input, such as an array, is fine and is tested
// below.
core::Json json(std::string_view text) {
  return core::parse_json(text).value();
}

// The defaults mean non-browser mode and no known labels, so a ui_act call rated without them gets
// the os scope and shows raw refs in its summary.
Classified rate(std::string_view tool, std::string_view input, bool browser = false,
                const LabelsMap& labels = {}) {
  return classify(tool, json(input), browser, labels);
}

// Takes the arguments in a different order from ToolMeta::make, putting the two that are usually
// empty or false last so that most rows can omit them.
ToolMeta meta(Risk risk, Scope scope, bool reversible, std::vector<S> sensitive = {},
              bool must_ask = false) {
  return ToolMeta::make(std::move(sensitive), reversible, must_ask, scope, risk);
}

// Risk and sensitive data are gathered separately: "Delete and send" is rated destructive yet
// keeps the messaging mark. A label that matches no list, including an empty one, falls back to a
// reversible write.
TEST(LabelMeta, WordListsDecideTheRisk) {
  struct Case {
    std::string_view label;
    ToolMeta expected;
  } cases[] = {
      {"Send to patient", meta(Risk::communicate, Scope::browser, false, {S::messaging})},
      {"Pay invoice", meta(Risk::communicate, Scope::browser, false, {S::billing})},
      {"Reply and pay", meta(Risk::communicate, Scope::browser, false, {S::messaging, S::billing})},
      {"Delete note", meta(Risk::destructive, Scope::browser, false)},
      {"Delete and send", meta(Risk::destructive, Scope::browser, false, {S::messaging})},
      {"Sign in", meta(Risk::communicate, Scope::browser, false)},
      {"Save", meta(Risk::write, Scope::browser, true)},
      {"", meta(Risk::write, Scope::browser, true)},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed label
  // tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(label_meta(c.label, Scope::browser), c.expected) << c.label;
}

// Return and Enter can submit a form, so they count as writes that can't be undone. Backspace
// alone is a reversible write, but with cmd it becomes destructive. The rows mix "BackSpace" and
// "backspace", so letter case must not matter there.
TEST(KeypressMeta, DeletingAndSubmittingKeys) {
  struct Case {
    std::string_view key;
    Risk risk;
    bool reversible;
  } cases[] = {
      {"Return", Risk::write, false},
      {"cmd+Return", Risk::write, false},
      {"KP_Enter", Risk::write, false},
      {"cmd+backspace", Risk::destructive, false},
      {"BackSpace", Risk::write, true},
      {"Delete", Risk::destructive, false},
      {"ForwardDelete", Risk::destructive, false},
      {"Tab", Risk::write, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keypress_meta(Scope::os, c.key), meta(c.risk, Scope::os, c.reversible)) << c.key;
  }
}

TEST(Classify, FixedToolsAndUnknownNames) {
  for (std::string_view tool : {"speak", "view_image", "request_screen", "ask_user"})
    EXPECT_EQ(rate(tool, "{}"), (Classified{meta(Risk::read, Scope::os, true), std::string(tool)}));
  // Tool names match by exact case: "SPEAK" is an unknown tool and gets the cautious default, a
  // write that can't be undone, with the name itself as summary.
  EXPECT_EQ(rate("SPEAK", "{}"), (Classified{meta(Risk::write, Scope::os, false), "SPEAK"}));
  // Without the trailing underscore this is just another unknown name, so the scope stays os.
  EXPECT_EQ(rate("marrowlight", "{}"),
            (Classified{meta(Risk::write, Scope::os, false), "marrowlight"}));
  // The prefix alone selects the marrowlight scope. Nothing is left to name the tool, so the
  // summary is only the recipient suffix with its leading space, and the double space inside "Dr
  // Li" collapses to one.
  EXPECT_EQ(rate("marrowlight_", R"({"to":"Dr  Li"})"),
            (Classified{meta(Risk::write, Scope::marrowlight, false), " to Dr Li"}));
  EXPECT_EQ(rate("marrowlight_send_fax", R"({"to":"+1 555 0100"})"),
            (Classified{meta(Risk::communicate, Scope::marrowlight, false, {S::phi, S::messaging}),
                        "Send fax to +1 555 0100"}));
}

TEST(ClassifyUi, ScopeFollowsModeAndApp) {
  // An app made only of spaces counts as no app, so browser mode still decides the scope.
  EXPECT_EQ(rate("ui_act", R"({"action":"hover","ref":"e1","app":"  "})", true).meta.scope,
            Scope::browser);
  // A named app overrides browser mode, since the action then lands outside the browser.
  EXPECT_EQ(rate("ui_act", R"({"action":"hover","ref":"e1","app":"Preview"})", true).meta.scope,
            Scope::os);
  EXPECT_EQ(rate("ui_act", R"({"action":"hover","ref":"e1"})", false).meta.scope, Scope::os);
  // An unrecognised action adds neither risk nor summary text, which leaves the starting rating of
  // a read.
  EXPECT_EQ(rate("ui_batch", R"({"actions":[{"action":"zap"}]})", true),
            (Classified{meta(Risk::read, Scope::browser, true), "Read the screen"}));
  // The search text is not rated as a label: "send" would otherwise raise the risk to communicate.
  EXPECT_EQ(rate("ui_snapshot", R"({"find":"send"})"),
            (Classified{meta(Risk::read, Scope::os, true), "Read the screen"}));
}

TEST(ClassifyUi, ActionsMergeWithTheHigherRiskWinning) {
  LabelsMap labels{{"e1", R"(button "Send to patient")"},
                   {"e2", R"(button "Delete note")"},
                   {"e3", R"(textbox "Name")"},
                   {"e4", R"(button "Save")"}};
  auto batch = rate("ui_batch", R"({"actions":[
      {"action":"fill","ref":"e3","value":"Jane \"JD\"\n Doe"},
      {"action":"click","ref":"e1"},
      {"action":"click","ref":"e2"},
      {"action":"press","key":"Return","ref":"e3"}]})",
                    false, labels);
  // Merging keeps the highest risk, is reversible only if no step prevents it, and joins the
  // sensitive marks. Here the delete click sets destructive, while messaging survives from the
  // "Send to patient" click.
  EXPECT_EQ(batch.meta, meta(Risk::destructive, Scope::os, false, {S::messaging}));
  // Three steps are spelled out and the fourth is only counted. In the filled value, the line
  // break and the space after it become one space, and inner quotes are escaped so that the
  // value's end stays clear.
  EXPECT_EQ(
      batch.summary,
      R"(Fill textbox "Name" with "Jane \"JD\" Doe"; Click button "Send to patient"; Click button "Delete note"; +1 more)");

  // A click on a ref without a label can't be judged by its words, so it is treated as not
  // reversible, unlike the labelled Save button below.
  EXPECT_EQ(rate("ui_act", R"({"action":"click","ref":"e9"})", false, labels),
            (Classified{meta(Risk::write, Scope::os, false), "Click e9"}));
  EXPECT_EQ(rate("ui_act", R"({"action":"click","ref":"e4"})", false, labels),
            (Classified{meta(Risk::write, Scope::os, true), R"(Click button "Save")"}));
  // Menu paths go through the same kind of word matching as labels, so "Delete" in the path makes
  // it destructive.
  EXPECT_EQ(rate("ui_act", R"({"action":"menu","path":"File > Delete Page"})"),
            (Classified{meta(Risk::destructive, Scope::os, false), "Menu File > Delete Page"}));
}

// Here e1 has a label and e2 has none, which shows both forms in the summaries. A missing label
// makes a click irreversible but not a check or a select; a drag is irreversible even with a
// label. Scroll leaves its target out.
TEST(ClassifyUi, SummaryPerKind) {
  LabelsMap labels{{"e1", R"(listitem "Card")"}};
  struct Case {
    std::string_view input, summary;
    Risk risk;
    bool reversible;
  } cases[] = {
      {R"({"action":"double_click","ref":"e1"})", R"(Double-click listitem "Card")", Risk::write,
       true},
      {R"({"action":"hover","ref":"e1"})", R"(Hover listitem "Card")", Risk::read, true},
      {R"({"action":"focus","ref":"e2"})", "Focus e2", Risk::read, true},
      {R"({"action":"select","ref":"e2","value":"Dr Li"})", R"(Select "Dr Li" in e2)", Risk::write,
       true},
      {R"({"action":"check","ref":"e2"})", "Check e2", Risk::write, true},
      {R"({"action":"uncheck","ref":"e1"})", R"(Uncheck listitem "Card")", Risk::write, true},
      {R"({"action":"press","key":"cmd+backspace"})", "Press cmd+backspace", Risk::destructive,
       false},
      {R"({"action":"scroll","ref":"e1"})", "Scroll", Risk::read, true},
      {R"({"action":"drag","ref":"e1","to":"e5"})", R"(Drag listitem "Card" to e5)", Risk::write,
       false},
  };
  for (const auto& c : cases) {
    auto rated = rate("ui_act", c.input, false, labels);
    EXPECT_EQ(rated.summary, c.summary) << c.input;
    EXPECT_EQ(rated.meta.risk, c.risk) << c.input;
    EXPECT_EQ(rated.meta.reversible, c.reversible) << c.input;
  }
  // Builds five clicks on refs A to E by hand; the comma goes before each item except the first.
  std::string five = R"({"actions":[)";
  // Looping over a std::string matters: a bare literal would also yield its terminating null
  // character as a sixth ref.
  for (char c : std::string("ABCDE"))
    five += std::string(c == 'A' ? "" : ",") + R"({"action":"click","ref":")" + c + "\"}";
  EXPECT_EQ(rate("ui_batch", five + "]}").summary, "Click A; Click B; Click C; +2 more");
}

TEST(ClassifyComputer, StepsSafetyChecksAndInvalidCalls) {
  // When an actions list is present, its entries are the steps and the outer action is not added,
  // or the click would appear twice. The line break in the typed text acts like Return, making the
  // call irreversible, and is trimmed from the summary.
  auto typed = rate("computer", R"({"action":"left_click","coordinate":[640,412],"actions":[
      {"action":"left_click","coordinate":[640,412]},{"action":"type","text":"hello\n"}]})");
  EXPECT_EQ(typed, (Classified{meta(Risk::write, Scope::os, false),
                               R"(left click at (640, 412); type "hello")"}));
  EXPECT_EQ(rate("computer", R"({"action":"type","text":"hello"})").meta,
            meta(Risk::write, Scope::os, true));
  // Missing text is accepted and rated like text without a line break.
  EXPECT_EQ(rate("computer", R"({"action":"type"})").meta, meta(Risk::write, Scope::os, true));
  EXPECT_EQ(rate("computer", R"({"action":"key","text":"cmd+Delete"})"),
            (Classified{meta(Risk::destructive, Scope::os, false), R"(key "cmd+Delete")"}));
  // A null optional field counts as absent, and unknown fields are ignored.
  EXPECT_EQ(rate("computer", R"({"action":"screenshot","coordinate":null,"extra":1})"),
            (Classified{meta(Risk::read, Scope::os, true), "screenshot"}));

  // Each check contributes its message or code, or a fixed phrase when it has neither. One or more
  // checks force a question; an empty list, below, does not.
  auto checked = rate("computer", R"({"action":"left_click","coordinate":[1,2],
      "safety_checks":[{"code":"malicious_instructions"},{"message":"Odd  page"},{}]})");
  EXPECT_TRUE(checked.meta.must_ask);
  EXPECT_EQ(
      checked.summary,
      "left click at (1, 2) (warning: malicious_instructions; Odd page; unspecified safety check)");
  EXPECT_FALSE(rate("computer", R"({"action":"wait","safety_checks":[]})").meta.must_ask);

  // One malformed field or nested step turns the entire call into this single result; no partial
  // summary is kept.
  Classified invalid{meta(Risk::read, Scope::os, true), "Invalid computer call"};
  for (std::string_view input :
       {R"({})", R"({"action":5})", R"({"action":"left_click","coordinate":[1.5,2]})",
        R"({"action":"left_click","coordinate":[1]})", R"({"action":"zoom","region":[0,0,1]})",
        R"({"action":"scroll","scroll_amount":"3"})", R"({"actions":[{"action":"key"},{}]})",
        R"({"action":"key","actions":[{"action":"key","actions":[{"action":7}]}]})", R"([])"})
    EXPECT_EQ(rate("computer", input), invalid) << input;
}

// Only http, https and about:blank count as network reads. Leading spaces and the scheme's letter
// case don't matter, but an address without a scheme is rated as a write with os scope, like file:
// and javascript:.
TEST(ClassifyBrowserNavigate, OnlyWebPagesOpenAsReads) {
  struct Case {
    // A field of the wrong type is passed over, so a numeric go_to_url lets the dialog field
    // decide. A close_tab of 0 still counts as present, whereas a go_back of false does not.
    std::string_view input;
    Classified expected;
  } cases[] = {
      {R"({"go_to_url":"https://example.com/a  b"})",
       {meta(Risk::read, Scope::network, true), "Open https://example.com/a b"}},
      {R"({"open_new_tab":" HTTP://example.com"})",
       {meta(Risk::read, Scope::network, true), "Open HTTP://example.com"}},
      {R"({"go_to_url":"about:blank"})",
       {meta(Risk::read, Scope::network, true), "Open about:blank"}},
      {R"({"go_to_url":"file:///home/u/.ssh/id_rsa"})",
       {meta(Risk::write, Scope::os, false), "Open file:///home/u/.ssh/id_rsa"}},
      {R"({"open_new_tab":"  file:///etc/passwd"})",
       {meta(Risk::write, Scope::os, false), "Open file:///etc/passwd"}},
      {R"j({"go_to_url":"javascript:alert(1)"})j",
       {meta(Risk::write, Scope::os, false), "Open javascript:alert(1)"}},
      {R"({"go_to_url":"chrome://settings"})",
       {meta(Risk::write, Scope::os, false), "Open chrome://settings"}},
      {R"({"go_to_url":"about:config"})",
       {meta(Risk::write, Scope::os, false), "Open about:config"}},
      {R"({"go_to_url":"example.com"})", {meta(Risk::write, Scope::os, false), "Open example.com"}},
      {R"({"go_to_url":5,"dialog":"accept"})",
       {meta(Risk::write, Scope::browser, false), "Accept the page dialog"}},
      {R"({"close_tab":0})", {meta(Risk::write, Scope::browser, true), "Close a tab"}},
      {R"({"reload_skip_cache":true})",
       {meta(Risk::read, Scope::browser, true), "Navigate the page"}},
      {R"({"go_back":false,"dialog":"dismiss"})",
       {meta(Risk::read, Scope::browser, true), "Browser navigation"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rate("browser_navigate", c.input), c.expected) << c.input;
}

// Every command here has shell risk and is irreversible; only the must-ask flag and the reason
// vary. For rm, the recursive flag may follow the operand but must belong to the same command: in
// "echo -r | rm x" it belongs to echo. The r inside "--force" doesn't count.
TEST(ClassifyBash, AsksForRiskyCommands) {
  struct Case {
    std::string_view command;
    // Null means no question is expected, so it drives both the must-ask flag and the summary
    // suffix.
    const char* reason;
  } cases[] = {
      {"sudo ls", "it runs with administrator rights"},
      {"SUDO ls", "it runs with administrator rights"},
      {"echo sudo", "it runs with administrator rights"},
      {"/usr/bin/sudo ls", nullptr},
      {"setenforce 0", "it changes the system's security protections (SELinux or AppArmor)"},
      {"aa-teardown", "it changes the system's security protections (SELinux or AppArmor)"},
      {"poweroff", "it restarts or shuts down the computer"},
      {"security find-generic-password -s x", "it reads saved passwords from the keychain"},
      {"ls; rm -rf build", "it deletes folders permanently"},
      {"rm build -r", "it deletes folders permanently"},
      {"\\rm -R x", "it deletes folders permanently"},
      {"/bin/rm --recursive x", "it deletes folders permanently"},
      {"rm --force build", nullptr},
      {"echo -r | rm x", nullptr},
      {"sudo\tshutdown -h now", "it runs with administrator rights"},
      {"reboot", "it restarts or shuts down the computer"},
      {"killall Safari", "it force-quits apps"},
      {"chmod -R 755 x", "it changes permissions on many files"},
      {"chmod 755 x", nullptr},
      {"launchctl list", "it changes system or app settings"},
      {"defaults read x", nullptr},
      {"defaults write x y z", "it changes system or app settings"},
      {"echo \"'kill'\"", "it force-quits apps"},
      // Words are read after the shell's quote removal, as the command runs.
      {"\\sudo ls", "it runs with administrator rights"},
      {"su\"\"do ls", "it runs with administrator rights"},
      {"ki'll'all Safari", "it force-quits apps"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    // Built as an object rather than parsed from text, so quotes, backslashes and tabs in a
    // command need no JSON escaping.
    core::Json input = {{"command", std::string(c.command)}};
    auto rated = classify("bash", input, false, {});
    std::string summary = "$ " + std::string(c.command);
    // Whitespace is collapsed in the summary. The expected text is fixed for the one row holding a
    // tab, so another such row would need its own handling here. That row also matches two rules,
    // yet shows only the administrator reason.
    if (c.command.find('\t') != std::string_view::npos) summary = "$ sudo shutdown -h now";
    if (c.reason) summary += std::string(" (asking because ") + c.reason + ")";
    EXPECT_EQ(rated,
              (Classified{meta(Risk::shell, Scope::os, false, {}, c.reason != nullptr), summary}))
        << c.command;
  }
  // A restart takes precedence and the command beside it is ignored, so no question is asked.
  EXPECT_EQ(rate("bash", R"({"restart":true,"command":"sudo rm -rf /"})"),
            (Classified{meta(Risk::write, Scope::os, true), "Restart the shell session"}));
  EXPECT_EQ(rate("bash", R"({"command":5})").summary, "$ ");
  // The command is cut to 120 characters before the ellipsis; the "$ " prefix is not part of that
  // count.
  core::Json long_command = {{"command", std::string(500, 'a')}};
  EXPECT_EQ(classify("bash", long_command, false, {}).summary, "$ " + std::string(120, 'a') + "…");
}

// Names match the table exactly: "list_faxes" is a known read, while "list_fax" gets the
// unknown-tool default. For fulfill_inbox_item, only a boolean true in externally gives the
// reversible write; a string or a missing field is rated as communicating.
TEST(Marrowlight, TableGroupsAndTheInboxRule) {
  struct Case {
    std::string_view name, input;
    ToolMeta expected;
    std::string_view summary;
  } cases[] = {
      {"get_fax", "{}", meta(Risk::read, Scope::marrowlight, true, {S::phi}), "Get fax"},
      {"list_faxes", "{}", meta(Risk::read, Scope::marrowlight, true, {S::phi}), "List faxes"},
      {"list_fax", "{}", meta(Risk::write, Scope::marrowlight, false), "List fax"},
      {"get_task", "{}", meta(Risk::read, Scope::marrowlight, true), "Get task"},
      {"get_day_sheet", "{}", meta(Risk::read, Scope::marrowlight, true, {S::billing, S::phi}),
       "Get day sheet"},
      {"list_inbox_items", "{}", meta(Risk::read, Scope::marrowlight, true, {S::phi, S::messaging}),
       "List inbox items"},
      {"create_task", R"({"to":" Dr\nLi "})", meta(Risk::write, Scope::marrowlight, true),
       "Create task to Dr Li"},
      {"generate_note", "{}", meta(Risk::write, Scope::marrowlight, true, {S::phi}),
       "Generate note"},
      {"update_day_sheet_line", "{}",
       meta(Risk::write, Scope::marrowlight, true, {S::billing, S::phi}), "Update day sheet line"},
      {"emr_send_letter", "{}", meta(Risk::write, Scope::marrowlight, false, {S::phi}),
       "Emr send letter"},
      {"send_fax", "{}", meta(Risk::communicate, Scope::marrowlight, false, {S::phi, S::messaging}),
       "Send fax"},
      {"fulfill_inbox_item", R"({"externally":true})",
       meta(Risk::write, Scope::marrowlight, true, {S::phi}), "Fulfill inbox item"},
      {"fulfill_inbox_item", R"({"externally":"yes"})",
       meta(Risk::communicate, Scope::marrowlight, false, {S::phi, S::messaging}),
       "Fulfill inbox item"},
      {"fulfill_inbox_item", "{}",
       meta(Risk::communicate, Scope::marrowlight, false, {S::phi, S::messaging}),
       "Fulfill inbox item"},
      {"", "{}", meta(Risk::write, Scope::marrowlight, false), ""},
      {"ärzte_list", "{}", meta(Risk::write, Scope::marrowlight, false), "Ärzte list"},
  };
  for (const auto& c : cases) {
    // Called with the name already stripped of its prefix. Summaries replace underscores with
    // spaces and capitalise the first letter, including a non-ASCII one such as "ä".
    EXPECT_EQ(classify_marrowlight(c.name, json(c.input)),
              (Classified{c.expected, std::string(c.summary)}))
        << c.name;
  }
  EXPECT_TRUE(is_read_only_marrowlight_tool("emr_lab_results"));
  EXPECT_TRUE(is_read_only_marrowlight_tool("list_inbox_items"));
  EXPECT_FALSE(is_read_only_marrowlight_tool("generate_note"));
  // This check sees only the name, not the input, so a tool whose rating depends on its input must
  // not pass as read-only.
  EXPECT_FALSE(is_read_only_marrowlight_tool("fulfill_inbox_item"));
  EXPECT_FALSE(is_read_only_marrowlight_tool("unknown"));
}

}  // namespace
