/*
 * Feeds a RunLedger tool calls together with their result texts and checks what review answers: a
 * category, notes, a page blocker and a stop flag, plus the writes the ledger gathers. The ledger
 * carries state between calls, namely the page notes already given, the recent calls and the
 * recorded writes, so call order matters and the table tests make a new ledger per row. The
 * constructor flag selects the Auto wording, and the last argument of review says whether the call
 * ran in browser mode. The signature function is checked on its own against a fixed value.
 */
#include "run_report/ledger.h"

#include <gtest/gtest.h>

#include "run_report/ledger_signature.h"

namespace {

using core::Json;
using pauses::BlockerKind;
using run_report::ActionCategory;
using run_report::PageBlocker;
using run_report::RunLedger;
using run_report::ToolReview;
using run_report::Undo;
using run_report::WriteRecord;

// One fixed input for the snapshot calls, so in the repeat tests below just the result text can
// make two such calls differ.
const Json kSnapshotInput = Json{{"page", 1}};

// A browser snapshot as the element tools render it.
std::string snapshot(std::string_view page_line, std::string_view element_lines) {
  // The page line comes first and is followed by a newline even when there are no element lines.
  // Both views are turned into strings because the joining is done with string's operator+.
  return std::string(page_line) + "\n" + std::string(element_lines);
}

// --- notes for steps that need the user's screen --------------------------------------------

TEST(LedgerReview, NeedsScreenFailureGetsANoteOnlyInBrowserMode) {
  const std::string result = "Error: this control needs the pointer";

  RunLedger ask(false);
  ToolReview review = ask.review("ui_act", Json::object(), result, true);
  EXPECT_EQ(review.category, ActionCategory::NeedsScreen);
  EXPECT_EQ(review.notes, std::vector<std::string>{
                              "This step needs the user's mouse and keyboard. If there's no "
                              "other way (a different control, a direct marrowlight_* tool), "
                              "call request_screen with a short reason."});

  // The Auto wording must not mention request_screen, as nobody is there to grant it; it sends the
  // model to another control or to the "Not done:" list instead.
  RunLedger automatic(true);
  EXPECT_EQ(automatic.review("ui_act", Json::object(), result, true).notes,
            std::vector<std::string>{
                "This step needs the user's mouse and keyboard, and the user chose Auto, so you "
                "can't ask for the screen. Try a different control or a direct marrowlight_* "
                "tool; otherwise skip this step, finish the rest and list it under \"Not "
                "done:\"."});

  RunLedger computer(false);
  // The category comes from the result text and is the same in both modes. The note depends on the
  // last argument, so outside browser mode the failure is still classified but nothing is added.
  review = computer.review("ui_act", Json::object(), result, false);
  EXPECT_EQ(review.category, ActionCategory::NeedsScreen);
  EXPECT_TRUE(review.notes.empty());
}

// --- page blockers ----------------------------------------------------------------------------

TEST(LedgerReview, HumanCheckPageIsNotedOncePerRun) {
  const std::string page = snapshot("Page: Portal — https://www.portal.example.com/login",
                                    "[e1] heading \"Just a moment...\"\n[e2] button \"Retry\"");
  RunLedger ledger(false);

  ToolReview first = ledger.review("ui_snapshot", kSnapshotInput, page, true);
  EXPECT_EQ(first.category, ActionCategory::Ok);
  EXPECT_EQ(first.notes, std::vector<std::string>{
                             "[Human check on portal.example.com] You can't solve this. Call "
                             "ask_user with kind \"blocker\" and site \"portal.example.com\", "
                             "asking the user to complete the check in your window and tap "
                             "Continue."});
  EXPECT_EQ(first.blocker, (PageBlocker{"portal.example.com", BlockerKind::HumanCheck}));

  // Another tool and another input with the same page text: the page is remembered by the ledger
  // apart from the call that showed it. The blocker is held back along with the note, so a caller
  // sees it once and must act on it then.
  ToolReview again = ledger.review("ui_act", Json{{"ref", "e2"}}, page, true);
  EXPECT_TRUE(again.notes.empty());
  EXPECT_EQ(again.blocker, std::nullopt);
}

TEST(LedgerReview, PageChecksNeedBrowserModeAndAPageLine) {
  const std::string page =
      snapshot("Page: Just a moment... — https://portal.example.com/", "[e1] button \"Retry\"");
  RunLedger computer(false);
  ToolReview review = computer.review("ui_snapshot", kSnapshotInput, page, false);
  EXPECT_TRUE(review.notes.empty());
  EXPECT_EQ(review.blocker, std::nullopt);

  RunLedger browser(false);
  // Without a page line the heading is not examined as a page, although its words would match.
  // This call also must not use up the one report per run, since the next call on the same ledger
  // still expects the blocker.
  EXPECT_EQ(
      browser.review("ui_snapshot", kSnapshotInput, "[e1] heading \"Just a moment\"", true).blocker,
      std::nullopt);
  // Here the matching words stand in the page title; the button says nothing about a check. Titles
  // are therefore searched as well as elements.
  EXPECT_EQ(browser.review("ui_snapshot", kSnapshotInput, page, true).blocker,
            (PageBlocker{"portal.example.com", BlockerKind::HumanCheck}));
}

TEST(LedgerReview, WhichPagesShowAHumanCheck) {
  struct Case {
    const char* elements;
    bool human_check;
  };
  // Words that match can be cancelled by the rest of their line: "unusual traffic" counts in the
  // first row but not in the third, where the line also says it is protected by reCAPTCHA. The
  // bare word captcha counts in a heading such as h2 but not in a link.
  const Case cases[] = {
      {"[e1] text \"Our systems have detected unusual traffic\"", true},
      {"text \"Press & Hold to confirm\"", true},
      {"text \"Unusual traffic is protected by reCAPTCHA\"", false},  // the footer line
      {"text \"Checking your browser. Privacy Policy\"", false},
      {"h2 \"Complete the CAPTCHA\"", true},              // a heading may name the check itself
      {"[e4] link \"About our captcha policy\"", false},  // an ordinary element may not
      {"heading \"Security check\"", true},
  };
  for (const auto& c : cases) {
    // A ledger shared by the rows would report the first human check and stay silent on the later
    // ones, so the rows would fail for the wrong reason.
    RunLedger ledger(false);
    ToolReview review =
        ledger.review("ui_snapshot", kSnapshotInput,
                      snapshot("Page: Records — https://records.example.org/", c.elements), true);
    EXPECT_EQ(review.blocker.has_value(), c.human_check) << c.elements;
    // EXPECT_EQ does not end the test on a mismatch, so the optional has to be tested before it is
    // dereferenced.
    if (review.blocker) {
      EXPECT_EQ(review.blocker->kind, BlockerKind::HumanCheck) << c.elements;
    }
  }
}

TEST(LedgerReview, SignInPageNeedsAReferencedPasswordFieldAndSignInWords) {
  struct Case {
    const char* page_line;
    const char* elements;
    bool sign_in;
  };
  // Two things must meet: a password field that has a reference, and sign-in words in the title or
  // a heading. The role password is enough for the field even with an empty name, as in the Login
  // row. "Change your password" has a field with a reference but no sign-in words, so it is no
  // sign-in page.
  const Case cases[] = {
      {"Page: Portal — https://portal.example.com/",
       "h1 \"Sign in to your account\"\n"
       "[e3] textbox \"Password\"",
       true},
      {"Page: Login — https://portal.example.com/", "[e3] password \"\"", true},
      {"Page: Portal — https://portal.example.com/", "[e3] textfield \"Passcode\"", false},
      {"Page: Account settings — https://portal.example.com/",
       "h1 \"Change your password\"\n[e3] textbox \"New password\"", false},
      {"Page: Sign in — https://portal.example.com/", "textbox \"Password\"", false},  // no ref
      {"Page: Sign in — https://portal.example.com/", "[e3] textbox \"Email\"", false},
  };
  for (const auto& c : cases) {
    RunLedger ledger(false);
    ToolReview review =
        ledger.review("ui_snapshot", kSnapshotInput, snapshot(c.page_line, c.elements), true);
    EXPECT_EQ(review.blocker.has_value(), c.sign_in) << c.page_line << " / " << c.elements;
  }

  RunLedger ledger(false);
  ToolReview review = ledger.review(
      "ui_snapshot", kSnapshotInput,
      snapshot("Page: Sign in — https://portal.example.com/", "[e3] textbox \"Password\""), true);
  EXPECT_EQ(review.notes,
            std::vector<std::string>{
                "[Sign-in page on portal.example.com] If this window is already signed in, "
                "continue. Otherwise don't guess or type the user's credentials: call ask_user "
                "with kind \"sign_in\" and site \"portal.example.com\" so they can sign in once "
                "in your window, then continue."});
  EXPECT_EQ(review.blocker, (PageBlocker{"portal.example.com", BlockerKind::SignIn}));
}

TEST(LedgerReview, VerificationCodeOutranksSignInAndDotlessHostsAreThisSite) {
  RunLedger ledger(false);
  // The page meets the sign-in rule through its title and password field, and the code rule
  // through its text; a single blocker comes out, the code one. The host emr-server:8080 has no
  // dot, so the site is absent, the note says "this site" and no site argument is suggested.
  ToolReview review = ledger.review(
      "ui_snapshot", kSnapshotInput,
      snapshot("Page: Sign in — http://emr-server:8080/login",
               "[e3] textbox \"Password\"\ntext \"Enter the code we sent to your phone\""),
      true);
  EXPECT_EQ(review.notes, std::vector<std::string>{
                              "[Verification code on this site] Call ask_user with kind "
                              "\"blocker\" asking the user for the code or to enter it in your "
                              "window, then continue."});
  EXPECT_EQ(review.blocker, (PageBlocker{std::nullopt, BlockerKind::TwoFactor}));
}

TEST(LedgerReview, AutoModePageNoteAsksNothing) {
  RunLedger ledger(true);
  // With no element lines, the title alone has to produce the match. Auto mode changes the wording
  // of the note, while the blocker is reported just as in the other mode.
  ToolReview review = ledger.review(
      "ui_snapshot", kSnapshotInput,
      snapshot("Page: Are you a robot? — https://www.registry.example.net/", ""), true);
  EXPECT_EQ(review.notes,
            std::vector<std::string>{
                "[Human check on registry.example.net] If this window is already past it, "
                "continue. Otherwise don't type credentials or stop to ask: try another route, or "
                "skip this part, finish the rest of the task and list registry.example.net under "
                "\"Not done:\"."});
  EXPECT_EQ(review.blocker, (PageBlocker{"registry.example.net", BlockerKind::HumanCheck}));
}

TEST(LedgerReview, NotesComeInOrderNeedsScreenPageRepeat) {
  // One result that sets off both kinds of note: its first line is an error that needs the
  // pointer, and the lines after it form a page with a human check.
  const std::string result =
      "Error: the slider needs the pointer\n"
      "Page: Check — https://portal.example.com/\n"
      "heading \"Verify you are human\"";
  const Json input = {{"ref", "e1"}};
  RunLedger ledger(false);

  std::vector<std::vector<std::string>> prefixes;
  // Three equal calls are the fewest that show the three notes. The first gives the screen and
  // page notes, the second has lost the page note because it was already given, and the third
  // gains the repeat note.
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> starts;
    // The notes belong to the temporary that review returns. Naming the member directly in the
    // loop header keeps the whole temporary alive for the loop; reaching it through a function
    // that returns a reference would not do so before C++23. Page notes are cut after their
    // closing bracket, the others after 20 characters, which gives "This step needs the " with its
    // final blank.
    for (const std::string& note : ledger.review("ui_act", input, result, true).notes)
      starts.push_back(
          note.substr(0, note.find(']') == std::string::npos ? 20 : note.find(']') + 1));
    prefixes.push_back(starts);
  }
  EXPECT_EQ(prefixes, (std::vector<std::vector<std::string>>{
                          {"This step needs the ", "[Human check on portal.example.com]"},
                          {"This step needs the "},
                          {"This step needs the ", "You have now done th"},
                      }));
}

// --- repeats ----------------------------------------------------------------------------------

const std::string kRepeatNote =
    "You have now done this same action with the same result several times. It is not working. "
    "Change approach: re-read the page with ui_snapshot find, try a different control, use a "
    "direct marrowlight_* tool, or ask the user with ask_user.";

TEST(LedgerRepeats, SameCallNotedOnThirdAndFourthAndStoppedOnFifth) {
  RunLedger ledger(false);
  const Json input = {{"ref", "e4"}, {"action", "click"}};
  // On the fifth call the stop flag replaces the note: the pair is {0, true}, not {1, true}. Code
  // that looks at the notes alone would miss the stop.
  std::vector<std::pair<std::size_t, bool>> seen;  // notes, stop
  for (int i = 0; i < 5; ++i) {
    ToolReview review = ledger.review("ui_act", input, "Clicked \"Next\"", false);
    seen.emplace_back(review.notes.size(), review.stop);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, bool>>{
                      {0, false}, {0, false}, {1, false}, {1, false}, {0, true}}));

  RunLedger again(false);
  // The answers of the first two calls are dropped; they are made to build up the history that the
  // third one is compared with.
  again.review("ui_act", input, "Clicked \"Next\"", false);
  again.review("ui_act", input, "Clicked \"Next\"", false);
  EXPECT_EQ(again.review("ui_act", input, "Clicked \"Next\"", false).notes,
            std::vector<std::string>{kRepeatNote});

  RunLedger automatic(true);
  automatic.review("ui_act", input, "Clicked", false);
  automatic.review("ui_act", input, "Clicked", false);
  EXPECT_EQ(automatic.review("ui_act", input, "Clicked", false).notes,
            std::vector<std::string>{
                "You have now done this same action with the same result several times. It is "
                "not working. Change approach: re-read the page with ui_snapshot find, try a "
                "different control or a direct marrowlight_* tool. If nothing works, skip this "
                "part and list it under \"Not done:\"."});
}

TEST(LedgerRepeats, OnlyTheLastEightCountedCallsAreCompared) {
  RunLedger ledger(false);
  const Json a = {{"ref", "e1"}};
  const Json b = {{"ref", "e2"}};
  // A B A A: a different call in between still leaves the repeats within the window.
  ledger.review("ui_act", a, "Clicked", false);
  ledger.review("ui_act", b, "Clicked", false);
  ledger.review("ui_act", a, "Clicked", false);
  // Calls 1, 3 and 4 are A, so the count reaches three without the calls being adjacent.
  EXPECT_EQ(ledger.review("ui_act", a, "Clicked", false).notes.size(), 1u);  // third A
  // Five more B leave A A B B B B B B as the last eight: one more A makes a third.
  for (int i = 0; i < 5; ++i)
    ledger.review("ui_act", b, "Clicked", false);
  // This is call 10 and the window covers calls 3 to 10. The A calls in it are 3, 4 and 10, which
  // makes three; the A of call 1 has already dropped out.
  EXPECT_EQ(ledger.review("ui_act", a, "Clicked", false).notes.size(), 1u);
  // Then A B B B B B B A: the A before it has fallen out of the window.
  for (int i = 0; i < 6; ++i)
    ledger.review("ui_act", b, "Clicked", false);
  // This is call 17, so the window covers calls 10 to 17 and holds two A calls, the first and the
  // last of it. That is one short of a note.
  ToolReview review = ledger.review("ui_act", a, "Clicked", false);
  EXPECT_TRUE(review.notes.empty());
  EXPECT_FALSE(review.stop);
}

TEST(LedgerRepeats, ResultsDifferingOnlyAfter600CharactersAreTheSame) {
  // These 600 characters fill the compared part completely, so the endings "tail 0" to "tail 3"
  // and "other" make no difference and the fifth call stops the run.
  const std::string head(600, 'x');
  RunLedger same(false);
  for (int i = 0; i < 4; ++i)
    same.review("ui_snapshot", kSnapshotInput, head + "tail " + std::to_string(i), false);
  EXPECT_TRUE(same.review("ui_snapshot", kSnapshotInput, head + "other", false).stop);

  // The cut counts characters: 599 two-byte letters then a differing one are all compared.
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 599; ++i)
      s += "é";
    return s;
  }();
  // The 599 letters take 1198 bytes, and the digit 0 to 4 is character 600, the last one compared.
  // A cut at 600 bytes would lose the digit, make the five results equal and set stop on the fifth
  // call.
  RunLedger different(false);
  for (int i = 0; i < 5; ++i) {
    ToolReview review =
        different.review("ui_snapshot", kSnapshotInput, accented + std::to_string(i), false);
    EXPECT_FALSE(review.stop);
    EXPECT_TRUE(review.notes.empty());
  }
}

TEST(LedgerRepeats, PassiveCallsAndEmptyResultsAreNotCounted) {
  struct Case {
    const char* tool;
    Json input;
    const char* result;
    bool counted;
  };
  // A computer call is left out when the action names it gives, in action and in actions together,
  // are passive ones; a left_click among them makes it count, and so does giving no name. For
  // browser_navigate the presence of wait_for_text decides, even when its value is null. A result
  // made of blanks is left out whatever the tool.
  const Case cases[] = {
      {"computer", Json{{"action", "scroll"}}, "Scrolled", false},
      {"computer",
       Json{{"action", "screenshot"}, {"actions", Json::array({Json{{"action", "scroll"}}})}},
       "Done", false},
      {"computer",
       Json{{"actions", Json::array({Json{{"action", "scroll"}}, Json{{"action", 3}}})}}, "Done",
       false},  // only string names count
      {"computer",
       Json{{"action", "scroll"}, {"actions", Json::array({Json{{"action", "left_click"}}})}},
       "Done", true},
      {"computer", Json::object(), "Done", true},  // no action names at all
      {"browser_navigate", Json{{"url", "https://a.example.com"}, {"wait_for_text", nullptr}},
       "Navigated", false},
      {"browser_navigate", Json{{"url", "https://a.example.com"}}, "Navigated", true},
      {"ui_act", Json{{"ref", "e1"}}, " \n\t", false},
  };
  for (const auto& c : cases) {
    RunLedger ledger(false);
    // Overwritten on each pass, so after the loop it holds the answer to the fifth call, the one
    // on which a counted call is stopped.
    bool stopped = false;
    for (int i = 0; i < 5; ++i)
      stopped = ledger.review(c.tool, c.input, c.result, false).stop;
    EXPECT_EQ(stopped, c.counted) << c.tool << " " << c.input.dump();
  }
}

// The input lists coordinate before action, while the reference text has action first, so the
// order in which a caller writes the members must not change the signature. The byte FF cannot
// occur in valid UTF-8, so as a separator it keeps tool, input and result from running into each
// other.
TEST(LedgerRepeats, SignatureIsSipHash13WithAZeroKey) {
  // Reference value from an independent SipHash-1-3 implementation over
  // "computer" FF {"action":"left_click","coordinate":[10,20]} FF "Clicked at (10, 20)" FF.
  EXPECT_EQ(run_report::action_signature("computer",
                                         Json{{"coordinate", {10, 20}}, {"action", "left_click"}},
                                         "Clicked at (10, 20)"),
            0xe766a7f315edc47dULL);
}

// --- workspace writes -------------------------------------------------------------------------

TEST(LedgerWrites, CreateTaskIsRecordedWithItsTitleAndUndo) {
  struct Case {
    const char* result;
    std::optional<Undo> undo;
  };
  // The id may stand at the top or inside task, and in both places if the two agree. With req-9
  // against t-41 it is unclear which one to undo, so no undo is offered. The write itself is
  // recorded in each of these rows, even when the result is not JSON.
  const Case cases[] = {
      {R"({"task":{"id":"t-41","title":"Call back"}})", Undo{"create_task", "t-41"}},
      {R"({"id":"t-41"})", Undo{"create_task", "t-41"}},
      {R"({"id":"t-41","task":{"id":"t-41"}})", Undo{"create_task", "t-41"}},
      {R"({"id":"req-9","task":{"id":"t-41"}})", std::nullopt},  // two different ids
      {R"({"task":{"id":41}})", std::nullopt},                   // not a string
      {"Task created.", std::nullopt},                           // not JSON
  };
  for (const auto& c : cases) {
    RunLedger ledger(false);
    ledger.review("marrowlight_create_task",
                  Json{{"title", "  Call back   Mr\tSmith \n"}, {"due", "2026-01-05"}}, c.result,
                  false);
    // The title loses its outer blanks, and inner runs of blanks and tabs become one blank: "
    // Call back   Mr\tSmith \n" turns into "Call back Mr Smith". The due date does not appear in
    // the label.
    EXPECT_EQ(
        ledger.writes(),
        (std::vector<WriteRecord>{{"create_task", "Create task: Call back Mr Smith", c.undo}}))
        << c.result;
  }
}

TEST(LedgerWrites, OnlySuccessfulWritingWorkspaceCallsAreRecorded) {
  struct Case {
    const char* tool;
    Json input;
    const char* result;
    std::vector<WriteRecord> writes;
  };
  // Ten characters over the limit: the label keeps the first 60 and adds an ellipsis.
  const std::string long_title(70, 'a');
  // The member for the label is chosen by type and not by content. A name of 5 is passed over as
  // no string, but a label of one blank is still chosen, so "Ignored" is not used and the text is
  // just "Update patient". An unknown tool gets its text from its own name: brand_new_tool becomes
  // "Brand new tool". The bare prefix leaves no tool name, so nothing is recorded.
  const Case cases[] = {
      {"marrowlight_create_task", Json{{"title", "Fax"}}, "Error: connection refused", {}},
      {"marrowlight_get_patient", Json{{"patientId", "p1"}}, R"({"id":"p1"})", {}},  // read
      {"marrowlight_undo_computer_write", Json{{"tool", "create_task"}}, "{}", {}},
      {"marrowlight_", Json::object(), "{}", {}},
      {"ui_act", Json{{"ref", "e1"}}, "Clicked", {}},
      {"marrowlight_assign_fax",
       Json{{"to", "Dr Lee"}},
       "ok",
       {{"assign_fax", "Assign fax: Dr Lee", std::nullopt}}},
      // The first string member in the order label, title, name, patientName, content, to.
      {"marrowlight_create_memory",
       Json{{"content", "Prefers mornings"}, {"name", 5}, {"title", "Scheduling"}},
       R"({"memory":{"id":"m1"}})",
       {{"create_memory", "Create memory: Scheduling", Undo{"create_memory", "m1"}}}},
      {"marrowlight_update_patient",
       Json{{"label", " "}, {"title", "Ignored"}},
       "{}",
       {{"update_patient", "Update patient", std::nullopt}}},
      {"marrowlight_create_patient",
       Json{{"patientName", long_title}},
       R"({"patient":{"id":"p7"}})",
       {{"create_patient", "Create patient: " + std::string(60, 'a') + "…",
         Undo{"create_patient", "p7"}}}},
      {"marrowlight_brand_new_tool",
       Json::object(),
       "done",
       {{"brand_new_tool", "Brand new tool", std::nullopt}}},
  };
  for (const auto& c : cases) {
    RunLedger ledger(false);
    // Run in browser mode, unlike the other write tests, so the recording of writes must not
    // depend on that argument.
    ledger.review(c.tool, c.input, c.result, true);
    EXPECT_EQ(ledger.writes(), c.writes) << c.tool;
  }
}

TEST(LedgerWrites, CreatePatientsRecordsEachCreatedPatientInOrder) {
  RunLedger ledger(false);
  ledger.review("marrowlight_create_task", Json{{"title", "First"}}, R"({"id":"t1"})", false);
  // One call can add several records, each under the singular create_patient so that it can be
  // undone alone. Entries with another status, or that are no objects, are skipped. The third
  // entry was created but has the number 7 as label and no patientId, so it is kept with an empty
  // name and without an undo.
  ledger.review("marrowlight_create_patients", Json{{"patients", Json::array()}}, R"({
    "results": [
      {"status": "created", "label": "Ana Ruiz", "patientId": "p1"},
      {"status": "duplicate", "label": "Ben Ode", "patientId": "p2"},
      {"status": "created", "label": 7},
      "created"
    ]})",
                false);
  // The call succeeded, but plain text holds no entries to read, so it must add no record, not
  // even a general one for the tool.
  ledger.review("marrowlight_create_patients", Json::object(), "Created 2 patients", false);
  EXPECT_EQ(ledger.writes(),
            (std::vector<WriteRecord>{
                {"create_task", "Create task: First", Undo{"create_task", "t1"}},
                {"create_patient", "Created patient Ana Ruiz", Undo{"create_patient", "p1"}},
                {"create_patient", "Created patient ", std::nullopt},
            }));
}

}  // namespace
