/*
 * Compares the exact text a snapshot renders from a hand-built element list: single lines, pages
 * within a byte budget, search results and the changes since an earlier snapshot. A page consists
 * of the header, an optional note and the nodes, with those on screen first. The change report
 * matches two snapshots that have the same key, and gives way to the full page when there is
 * nothing to compare with or the report would be too long. Each test edits its own snapshots, so
 * none depends on another.
 */
#include "ui_snapshot/snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ui_snapshot::Snapshot;
using ui_snapshot::UiNode;

// The defaults describe a plain element at the top level and on screen, so that a test spells out
// only what it is about.
UiNode element(std::string ref, std::string role, std::string name,
               std::optional<std::string> value = std::nullopt, std::size_t depth = 0,
               bool on_screen = true, std::vector<std::string> states = {}) {
  UiNode node;
  node.ref = std::move(ref);
  node.role = std::move(role);
  node.name = std::move(name);
  node.value = std::move(value);
  node.depth = depth;
  node.on_screen = on_screen;
  node.states = std::move(states);
  return node;
}

UiNode text(std::string name, std::size_t depth = 0, bool on_screen = true) {
  return UiNode::context("text", name, depth, on_screen);
}

// Puts line feeds between lines and none at the end, as the rendered text has them. It relies on
// the first line not being empty, because an empty one would get no line feed after it.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Names are cut after 120 characters and values after 200, and text of exactly that length stays
// whole. A value is left out when it is empty or equals the name once trimmed, and a blank name is
// left out too. Tabs and line feeds become spaces, while quotes and backslashes are escaped. Depth
// and being off screen leave no trace in this form of the line.
TEST(ElementLine, ShowsRefRoleNameValueAndStates) {
  std::string a120(120, 'a');
  std::string v200(200, 'v');
  struct Case {
    UiNode node;
    std::string line;
  } cases[] = {
      {element("e12", "button", "Save"), R"([e12] button "Save")"},
      {element("e1", "textbox", R"(Say "hi" \ bye)", R"(C:\temp)"),
       R"([e1] textbox "Say \"hi\" \\ bye" = "C:\\temp")"},
      {element("e2", "textbox", a120, v200), "[e2] textbox \"" + a120 + "\" = \"" + v200 + "\""},
      {element("e2", "textbox", a120 + "b", v200 + "w"),
       "[e2] textbox \"" + a120 + "…\" = \"" + v200 + "…\""},
      {element("e3", "textbox", "Email", "  Email "), R"([e3] textbox "Email")"},
      {element("e4", "textbox", "Notes", ""), R"([e4] textbox "Notes")"},
      {element("e5", "textbox", " \t\n", "x"), R"([e5] textbox = "x")"},
      {element("e6", "checkbox", "Line\tone\ntwo", std::nullopt, 0, true, {"checked", "focused"}),
       R"([e6] checkbox "Line one two" checked focused)"},
      {UiNode::context("heading", "Visit", 3, false), R"(heading "Visit")"},
      {UiNode::context("group", "", 0, true), "group"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.node.line(), c.line);
}

// Two spaces for each level, so depth 3 gives 6, and no more than 16 however deep the element is.
TEST(ElementLine, IndentStopsGrowingAtDepthEight) {
  EXPECT_EQ(text("a", 0).indented_line(), R"(text "a")");
  EXPECT_EQ(text("a", 3).indented_line(), R"(      text "a")");
  EXPECT_EQ(text("a", 8).indented_line(), std::string(16, ' ') + R"(text "a")");
  EXPECT_EQ(text("a", 12).indented_line(), std::string(16, ' ') + R"(text "a")");
}

TEST(RenderPage, OnScreenFirstWithOneOffScreenMarker) {
  Snapshot snapshot{"ax:1:2", "App: Chart — window Intake", {}, "Window is partly hidden", false};
  // e2 is off screen and stands before e3 here, so the list order alone would be wrong: e3 has to
  // move ahead of the marker. Within each half the order is kept.
  snapshot.nodes = {
      UiNode::context("heading", "Patient", 0, true),
      element("e1", "textbox", "Name", "Jane", 1, true, {"focused"}),
      element("e2", "button", "Later", std::nullopt, 12, false),
      element("e3", "link", "Help", std::nullopt, 1, true),
      text("Footer", 0, false),
  };
  EXPECT_EQ(snapshot.render_page(1, ui_snapshot::kPageBudget),
            joined({
                "App: Chart — window Intake",
                "Window is partly hidden",
                R"(heading "Patient")",
                R"(  [e1] textbox "Name" = "Jane" focused)",
                R"(  [e3] link "Help")",
                "-- off-screen --",
                std::string(16, ' ') + R"([e2] button "Later")",
                R"(text "Footer")",
            }));
}

TEST(RenderPage, EmptySnapshot) {
  Snapshot with_note{
      "k", "Page: about:blank", {}, "Blank tab. Open a site with browser_navigate.", true};
  EXPECT_EQ(with_note.render_page(1, 12000),
            "Page: about:blank\nBlank tab. Open a site with browser_navigate.\n(no elements)");
  // Asking for page 3 of a single page is answered with that page and a line explaining it, not
  // with an error.
  Snapshot without_note{"k", "App: Finder — window Desktop", {}, std::nullopt, false};
  EXPECT_EQ(without_note.render_page(3, 12000),
            "App: Finder — window Desktop\nThere is only one page.\n(no elements)");
}

// 121 lines of exactly 99 bytes (100 with the line feed): 120 fill a 12000-byte page.
TEST(RenderPage, ListOverTheBudgetSplitsIntoTwoPages) {
  Snapshot snapshot{"k", "Page: Results — https://lab.example/r", {}, std::nullopt, false};
  std::vector<std::string> lines;
  for (int i = 0; i < 121; ++i) {
    // The number always has four digits, so a name is 92 bytes, and text, a space and two quotes
    // add 7.
    std::string name = std::to_string(1000 + i) + std::string(88, 'x');  // line: text "…" = 99
    // One line in the middle is off screen. It has to go last, which leaves exactly 120 on-screen
    // lines for page 1.
    snapshot.nodes.push_back(text(name, 0, i != 40));
    lines.push_back("text \"" + name + "\"");
  }
  // The page arithmetic below holds only for this length: 121 lines take 12100 bytes, 100 over the
  // budget.
  ASSERT_EQ(lines[0].size(), 99u);

  // The header and the page line are already in the list, so a size of 122 means 120 elements.
  // Those alone use up the 12000 bytes, which shows that the lines around the elements are not
  // charged to the budget.
  std::vector<std::string> page1{"Page: Results — https://lab.example/r", "[page 1/2]"};
  for (int i = 0; i < 121; ++i)
    if (i != 40 && page1.size() < 122) page1.push_back(lines[i]);
  page1.push_back("… 1 more elements. Call ui_snapshot with page 2 to read them.");
  EXPECT_EQ(snapshot.render_page(1, 12000), joined(page1));
  // Page 0 is taken as page 1, without a remark.
  EXPECT_EQ(snapshot.render_page(0, 12000), joined(page1));

  // The off-screen line went last; page 2 starts with the marker and has no hint.
  std::string page2 = joined(
      {"Page: Results — https://lab.example/r", "[page 2/2]", "-- off-screen --", lines[40]});
  EXPECT_EQ(snapshot.render_page(2, 12000), page2);
  // A number past the end gives the last page and says so.
  EXPECT_EQ(snapshot.render_page(9, 12000), joined({"Page: Results — https://lab.example/r",
                                                    "There are only 2 pages; this is page 2.",
                                                    "[page 2/2]", "-- off-screen --", lines[40]}));

  EXPECT_EQ(snapshot.page_count(12000), 2u);

  // One line fewer fits one page exactly: no page line.
  snapshot.nodes.pop_back();
  // The 120 lines left still include the off-screen one, so its marker is not charged to the
  // budget either; otherwise a second page would be needed.
  EXPECT_EQ(snapshot.render_page(1, 12000).find("[page"), std::string::npos);
  EXPECT_EQ(snapshot.page_count(12000), 1u);
}

TEST(RenderPage, AnOverlongLineGetsAPageOfItsOwn) {
  // With 50 bytes for a page, the middle line of 87 bytes can't fit anywhere. It is neither cut
  // nor skipped: the first page ends early, the line fills page 2 alone, and the last text moves
  // to page 3.
  Snapshot snapshot{
      "k", "H", {text("a"), text(std::string(80, 'b')), text("c")}, std::nullopt, false};
  EXPECT_EQ(
      snapshot.render_page(1, 50),
      "H\n[page 1/3]\ntext \"a\"\n… 2 more elements. Call ui_snapshot with page 2 to read them.");
  EXPECT_EQ(snapshot.render_page(2, 50),
            "H\n[page 2/3]\ntext \"" + std::string(80, 'b') +
                "\"\n… 1 more elements. Call ui_snapshot with page 3 to read them.");
  EXPECT_EQ(snapshot.render_page(3, 50), "H\n[page 3/3]\ntext \"c\"");
  EXPECT_EQ(snapshot.page_count(50), 3u);
  // An empty list still has one page, so a page number always has something to refer to.
  EXPECT_EQ(Snapshot{}.page_count(50), 1u);
}

TEST(RenderMatches, EveryWordInRoleNameOrValueAnyCase) {
  Snapshot snapshot{"k", "App: Chart — window Intake", {}, "note", false};
  // For "save  draft" both words must be found, though not in the same field: e1 has one in its
  // name and one in its value. e2 lacks "draft", and e3 has "save" only among its states.
  snapshot.nodes = {
      element("e1", "button", "Draft", "SAVE"), element("e2", "button", "Save"),
      text("save the draft", 0, false),
      element("e3", "textbox", "Draft", std::nullopt, 0, true, {"save"}),  // states not searched
  };
  // The search text is repeated with its double space although the words are split there. The
  // off-screen match is listed without a marker.
  EXPECT_EQ(snapshot.render_matches("save  draft", 40),
            joined({"App: Chart — window Intake", "note", R"(Elements matching "save  draft": 2)",
                    R"([e1] button "Draft" = "SAVE")", R"(text "save the draft")"}));
  // Quotes in the search text are escaped as they are in names.
  EXPECT_EQ(snapshot.render_matches("say \"x\"", 40),
            joined({"App: Chart — window Intake", "note", R"(Elements matching "say \"x\"": 0)",
                    "(none; try other words or read the page without find)"}));
}

TEST(RenderMatches, ListsAtMostTheLimit) {
  Snapshot snapshot{"k", "H", {}, std::nullopt, false};
  std::vector<std::string> expected{"H", R"(Elements matching "row": 45)"};
  // All 45 nodes match and the count line says so, but just the first 40 are listed; the other 5
  // are summed up in the closing line.
  for (int i = 1; i <= 45; ++i) {
    snapshot.nodes.push_back(element("e" + std::to_string(i), "row", "Row " + std::to_string(i)));
    if (i <= 40)
      expected.push_back("[e" + std::to_string(i) + "] row \"Row " + std::to_string(i) + "\"");
  }
  expected.push_back("… 5 more; narrow the search.");
  EXPECT_EQ(snapshot.render_matches("row", 40), joined(expected));
}

// Supplies the snapshot that the change tests start from. Each call builds a new one, so a test
// can edit its "now" without touching its "before".
class ChangeReport : public ::testing::Test {
 protected:
  // Twenty plain lines keep the report well under 70 % of the full page.
  Snapshot base() const {
    // The tests below edit nodes by index: 0 to 19 are the paragraphs, 20 is e1, 21 is e2, 22 and
    // 23 are the two notes and 24 is e3. Inserting a node here shifts those numbers.
    Snapshot s{"cdp:T1:4", "Page: Intake — https://clinic.example/intake", {}, std::nullopt, false};
    for (int i = 0; i < 20; ++i)
      s.nodes.push_back(text("Paragraph number " + std::to_string(i), 1));
    s.nodes.push_back(element("e1", "button", "Save"));
    s.nodes.push_back(element("e2", "textbox", "Name", "Jane"));
    // Two identical lines without references can't be told apart, so the comparison has to count
    // them.
    s.nodes.push_back(text("Note"));
    s.nodes.push_back(text("Note"));
    s.nodes.push_back(element("e3", "link", "Help"));
    return s;
  }
};

TEST_F(ChangeReport, AnotherTargetOrNoPreviousGivesTheFullPage) {
  Snapshot now = base();
  Snapshot other = base();
  // The content is the same and only the key differs, which is enough to rule out a comparison.
  other.key = "cdp:T1:9";
  EXPECT_EQ(now.render_after_change(&other, 12000), now.render_page(1, 12000));
  EXPECT_EQ(now.render_after_change(nullptr, 12000), now.render_page(1, 12000));
}

TEST_F(ChangeReport, NoChange) {
  Snapshot before = base();
  Snapshot now = base();
  // The note is shown with the report, but a new note is not itself a change in the elements.
  now.note = "Part of this page is inside frames or a canvas that the element list can't see.";
  // Depth and on-screen changes alone are no change.
  now.nodes[0].depth = 5;
  now.nodes[20].on_screen = false;
  EXPECT_EQ(
      now.render_after_change(&before, 12000),
      joined({"Page: Intake — https://clinic.example/intake",
              "Part of this page is inside frames or a canvas that the element list can't see.",
              "No change in the element tree."}));
}

TEST_F(ChangeReport, EditsAndAdditionsInNewOrderThenRemovalsInOldOrder) {
  Snapshot before = base();
  Snapshot now = base();
  // The edits by index come before the insertion at the front, which moves every node up by one.
  now.nodes[21].value = "Janet";                             // e2 edited
  now.nodes.erase(now.nodes.begin() + 23, now.nodes.end());  // one "Note" and e3 gone
  now.nodes.insert(now.nodes.begin(), element("e4", "button", "Print"));
  now.nodes.push_back(text("Saved"));
  // One of two equal notes is gone, so one removal is reported and not two or none. The added e4
  // leads because it stands first in the new list; removals follow at the end.
  EXPECT_EQ(now.render_after_change(&before, 12000),
            joined({"Page: Intake — https://clinic.example/intake",
                    "Changes since the last snapshot:", R"(+ [e4] button "Print")",
                    R"(~ [e2] textbox "Name" = "Janet")", R"(+ text "Saved")", R"(- text "Note")",
                    R"(- [e3] link "Help")"}));
}

// A read cut short lists what it reached: the elements it did not reach are unknown, not
// removed, while an edit and an addition among those it reached are still reported.
TEST_F(ChangeReport, APartialReadReportsNothingItDidNotReachAsRemoved) {
  Snapshot before = base();
  Snapshot now = base();
  // Without this flag the three nodes erased below would be reported as removed.
  now.partial = true;
  now.note =
      "(The read ran out of time after 22 elements; the elements it did not reach are not "
      "listed.)";
  now.nodes.erase(now.nodes.begin() + 22, now.nodes.end());  // both "Note" and e3 not reached
  // e2 is now the last node left, the 22nd, which agrees with the count in the note.
  now.nodes[21].value = "Janet";
  now.nodes.push_back(element("e4", "button", "Print"));
  EXPECT_EQ(now.render_after_change(&before, 12000),
            joined({"Page: Intake — https://clinic.example/intake", *now.note,
                    "Changes since the last snapshot:", R"(~ [e2] textbox "Name" = "Janet")",
                    R"(+ [e4] button "Print")"}));
}

TEST_F(ChangeReport, AReportOverSeventyPercentOfThePageGivesThePage) {
  Snapshot before = base();
  Snapshot now = base();
  // All 25 nodes now differ, so the report would have about as much to list as the page itself,
  // and the page is easier to read.
  for (auto& node : now.nodes)
    node.name += " (edited)";
  EXPECT_EQ(now.render_after_change(&before, 12000), now.render_page(1, 12000));
}

// An element whose value and states could not be read this time (or last time) has changed
// only when its role or name did: an unknown value is not a changed one.
TEST_F(ChangeReport, AnUnreadValueIsNoChangeUnlessTheRoleOrNameChanged) {
  struct Case {
    const char* name;
    std::function<void(Snapshot& before, Snapshot& now)> edit;
    std::vector<std::string> report;
  };
  // Clears the data and sets the flags together, as a failed read leaves a node. Clearing alone
  // would look like a value or state that really went away.
  auto unread = [](UiNode& node) {
    node.value.reset();
    node.states.clear();
    node.value_unread = node.states_unread = true;
  };
  const std::string header = "Page: Intake — https://clinic.example/intake";
  const Case cases[] = {
      {"a value now unread",
       [&](Snapshot&, Snapshot& now) { unread(now.nodes[21]); },
       {header, "No change in the element tree."}},
      {"a checked box now unread",
       [&](Snapshot& before, Snapshot& now) {
         // The earlier state has to be known for this case: a check mark that can't be seen now
         // must not be reported as removed.
         before.nodes[20].states = {"checked"};
         unread(now.nodes[20]);
       },
       {header, "No change in the element tree."}},
      {"a value unread before and read now",
       [&](Snapshot& before, Snapshot&) { unread(before.nodes[21]); },
       {header, "No change in the element tree."}},
      {"an unread element renamed",
       [&](Snapshot&, Snapshot& now) {
         // The new name makes this a change, and the line then shows no value because none was
         // read; the earlier "Jane" is not filled in.
         unread(now.nodes[21]);
         now.nodes[21].name = "Surname";
       },
       {header, "Changes since the last snapshot:", R"(~ [e2] textbox "Surname")"}},
      {"states unread, a value read both times and changed",
       [&](Snapshot&, Snapshot& now) {
         // Value and states are judged apart: unread states don't hide a value that was read both
         // times and differs.
         now.nodes[21].value = "Janet";
         now.nodes[21].states_unread = true;
       },
       {header, "Changes since the last snapshot:", R"(~ [e2] textbox "Name" = "Janet")"}},
      {"a value unread, states read both times and changed",
       [&](Snapshot&, Snapshot& now) {
         // The reverse: the value is unknown, yet the new state alone is enough to report the
         // element.
         now.nodes[21].value.reset();
         now.nodes[21].value_unread = true;
         now.nodes[21].states = {"focused"};
       },
       {header, "Changes since the last snapshot:", R"(~ [e2] textbox "Name" focused)"}},
      {"a value read both times and changed",
       [&](Snapshot&, Snapshot& now) { now.nodes[21].value = "Janet"; },
       {header, "Changes since the last snapshot:", R"(~ [e2] textbox "Name" = "Janet")"}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, since all cases share the one comparison below.
    SCOPED_TRACE(c.name);
    Snapshot before = base();
    Snapshot now = base();
    c.edit(before, now);
    EXPECT_EQ(now.render_after_change(&before, 12000), joined(c.report));
  }
}

// The budget is 1000 bytes. A change that would go past it ends the report, and the rest are only
// counted.
TEST(ChangeReportBudget, StopsAtTheFirstChangeThatDoesNotFit) {
  // A first line longer than the budget makes page 1 large, so the cut report is kept.
  std::vector<std::string> states(400, "busy");
  Snapshot before{"k",
                  "H",
                  {element("e1", "table", "Results", std::nullopt, 0, true, states)},
                  std::nullopt,
                  false};
  // Copied before anything is added, so e1 is unchanged and the eleven buttons that follow are the
  // only changes.
  Snapshot now = before;
  std::vector<std::string> changes;
  for (int i = 2; i <= 11; ++i) {
    std::string name(120, static_cast<char>('a' + i));
    now.nodes.push_back(element("e" + std::to_string(i), "button", name));
    changes.push_back("+ [e" + std::to_string(i) + "] button \"" + name + "\"");
  }
  now.nodes.push_back(element("e12", "button", "X"));  // short, but comes after the cut

  std::string expected = "H\nChanges since the last snapshot:";
  std::size_t written = 0;
  // The two opening lines take 34 bytes and each change 137 with its line feed, so seven changes
  // reach 993 and an eighth would pass 1000.
  while (expected.size() + changes[written].size() < 1000)
    expected += "\n" + changes[written++];
  // Makes sure that the cut falls inside the list; the loop has no other guard against running off
  // its end.
  ASSERT_EQ(written, 7u);
  // Three of the ten long changes and e12 are left, which makes 4. This closing line comes on top
  // of the 1000 bytes.
  expected += "\n… 4 more changes. Call ui_snapshot for the full view.";
  EXPECT_EQ(now.render_after_change(&before, 1000), expected);
}

}  // namespace
