/*
 * Checks how key chords become DevTools key fields, how accessibility trees become the numbered
 * text lines of a page snapshot, and how layout and page facts are read from JSON. The page tests
 * build small trees with a few helpers: nodes are made with child ids, linked to their parents,
 * then passed with a layout and page facts to the snapshot builder, whose text or fields are
 * compared exactly. Node ids are strings, while clickable marks and boxes are keyed by the numeric
 * DOM id, so a test has to keep both in step. Later tests join separately read subtrees and check
 * the wording used for partial reads.
 */
#include "browser/page_snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browser/key_chord.h"

namespace {

using browser::KeyChord;
using core::Json;

// An accessibility node as DevTools gives it.
Json ax(int id, std::string role, std::string name = "", std::vector<int> children = {},
        std::optional<int> backend = std::nullopt, Json properties = Json::array()) {
  Json node = {{"nodeId", std::to_string(id)},
               {"ignored", false},
               {"role", {{"type", "role"}, {"value", role}}},
               {"name", {{"type", "computedString"}, {"value", name}}},
               {"properties", properties}};
  // Starting from an explicit array keeps a childless node's childIds an empty list; a default
  // Json value would be null.
  Json ids = Json::array();
  for (int child : children)
    ids.push_back(std::to_string(child));
  node["childIds"] = ids;
  // Without a DOM id the key is left out entirely, not set to null. The "Ghost" button case
  // depends on this.
  if (backend) node["backendDOMNodeId"] = *backend;
  return node;
}

// The type tag is the same whatever the value is, so a number for level or a string such as
// "mixed" for checked goes through here too.
Json prop(std::string name, Json value) {
  return {{"name", name}, {"value", {{"type", "booleanOrUndefined"}, {"value", value}}}};
}

// Links every node to its parent by the children lists.
std::vector<Json> tree(std::vector<Json> nodes) {
  // The outer loop walks a copy because the inner one writes parentId into the vector itself.
  // Matching goes by id, so nodes may come in any order, and a child id with no node is passed
  // over. Parents are read through a const reference, so childIds must already exist, as it does
  // on nodes made by ax.
  for (const auto& parent : std::vector<Json>(nodes)) {
    for (const auto& child : parent["childIds"]) {
      for (auto& node : nodes)
        if (node["nodeId"] == child) node["parentId"] = parent["nodeId"];
    }
  }
  return nodes;
}

// The numbers are width 1000, height 800, scroll x and y 0, and pixel ratio 1. A box whose top is
// at 800 or more therefore lies below the view.
browser::PageMeta page(std::string url = "http://site/a") {
  return {"Site", std::move(url), 1000, 800, 0, 0, 1};
}

std::string render(const std::vector<Json>& nodes, const browser::ui::Layout& layout = {},
                   browser::PageMeta meta = page()) {
  // Fresh refs for each call make the numbering start at e1, so expected texts don't depend on
  // earlier renders.
  browser::PageRefs refs;
  auto snapshot = browser::ui::build_snapshot(nodes, layout, meta, "k", refs);
  return snapshot.render_page(1, 12000);
}

TEST(KeyChordTest, ParsesChordsIntoDevToolsKeyFields) {
  struct Case {
    std::string chord;
    // In order: key code, key name, typed text and modifier bits. The bits add up from Alt 1,
    // Control 2, Meta 4 and Shift 8, so Command+Option gives 2 + 1 = 3.
    KeyChord expected;
  };
  // Shift alone keeps the typed text, while Control, Alt or Meta removes it. Names are matched by
  // case, so "Space" gets code 32 but "space" passes through as an unknown key with no code.
  // Blanks are not trimmed either: in "cmd + a" the part "cmd " is no modifier, leaving bits 0 and
  // the key " a".
  const std::vector<Case> cases = {
      {"ctrl+a", {65, "a", std::nullopt, 2}},
      {"shift+a", {65, "a", "a", 8}},
      {"Return", {13, "Enter", "\r", 0}},
      // On Linux the command key of a shortcut is Control; "meta" stays the Meta key.
      {"cmd+Enter", {13, "Enter", std::nullopt, 2}},
      {"command+c", {67, "c", std::nullopt, 2}},
      {"meta+a", {65, "a", std::nullopt, 4}},
      {"Command+Option+Esc", {27, "Escape", std::nullopt, 3}},
      {"Space", {32, " ", " ", 0}},
      {"space", {std::nullopt, "space", std::nullopt, 0}},
      {"f5", {std::nullopt, "f5", std::nullopt, 0}},
      {"cmd + a", {std::nullopt, " a", std::nullopt, 0}},
      {"Z", {90, "Z", "Z", 0}},
      {"7", {55, "7", "7", 0}},
      {"é", {std::nullopt, "é", "é", 0}},
      {"alt+Tab", {9, "Tab", std::nullopt, 1}},
      {"shift+ArrowDown", {40, "ArrowDown", std::nullopt, 8}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KeyChord::parse(c.chord), c.expected) << c.chord;
}

TEST(PageSnapshotTest, ElementsBecomeLinesByTheirRoles) {
  struct Case {
    std::string what;
    std::vector<Json> nodes;
    std::string lines;  // after the header line
  };
  // The label cases pin two rules: "Email *" counts as the label of "Email" despite the star, and
  // distance matters. With three buttons in between, the text sits four lines before the field and
  // is kept. In the states case, a checked value of "false" and one of null both read as
  // unchecked. The Ghost button gets neither a line nor a number, and its text is not indented.
  const std::vector<Case> cases = {
      {"a heading shows its level even without a name; an unnamed image only its children",
       tree({ax(1, "RootWebArea", "", {2, 3}, 1),
             ax(2, "heading", "", {}, 2, Json::array({prop("level", 2)})), ax(3, "img", "", {4}, 3),
             ax(4, "StaticText", "caption")}),
       "h2\ntext \"caption\""},
      {"a link's own words are not listed again",
       tree({ax(1, "RootWebArea", "", {2}, 1), ax(2, "link", "Home", {3}, 2),
             ax(3, "StaticText", "Home")}),
       "[e1] link \"Home\""},
      {"a field's label right before it is not listed twice",
       tree({ax(1, "RootWebArea", "", {2, 3}, 1), ax(2, "StaticText", "Email *"),
             ax(3, "textbox", "Email", {}, 3)}),
       "[e1] textbox \"Email\""},
      {"a label more than three lines away stays",
       tree({ax(1, "RootWebArea", "", {2, 3, 4, 5, 6}, 1), ax(2, "StaticText", "Email *"),
             ax(3, "button", "a", {}, 3), ax(4, "button", "b", {}, 4), ax(5, "button", "c", {}, 5),
             ax(6, "textbox", "Email", {}, 6)}),
       "text \"Email *\"\n[e1] button \"a\"\n[e2] button \"b\"\n[e3] button \"c\"\n"
       "[e4] textbox \"Email\""},
      {"states and values",
       tree({ax(1, "RootWebArea", "", {2, 3, 4, 5}, 1),
             ax(2, "checkbox", "A", {}, 2, Json::array({prop("checked", "false")})),
             ax(3, "checkbox", "B", {}, 3, Json::array({prop("checked", nullptr)})),
             ax(4, "checkbox", "C", {}, 4,
                Json::array(
                    {prop("disabled", true), prop("checked", "mixed"), prop("invalid", "true")})),
             ax(5, "textbox", "D", {}, 5, Json::array({prop("required", true)}))}),
       "[e1] checkbox \"A\" unchecked\n[e2] checkbox \"B\" unchecked\n"
       "[e3] checkbox \"C\" disabled mixed invalid\n[e4] textbox \"D\" required"},
      {"a control without a DOM node is only a container",
       tree({ax(1, "RootWebArea", "", {2}, 1), ax(2, "button", "Ghost", {3}),
             ax(3, "StaticText", "inside")}),
       "text \"inside\""},
  };
  for (const auto& c : cases) {
    const std::string text = render(c.nodes);
    // Drops the header by cutting after the first newline. If there were none, npos + 1 wraps to 0
    // and the whole text would be compared.
    EXPECT_EQ(text.substr(text.find('\n') + 1), c.lines) << c.what;
  }
}

TEST(PageSnapshotTest, ClickableAndOnScreenComeFromTheLayout) {
  browser::ui::Layout layout;
  // These are DOM ids, which the nodes below set equal to their node ids. Node 3 is clickable too,
  // but with the role label and no box it yields no line.
  layout.clickable = {2, 3};
  // Boxes are x, y, width and height. Card spans y 10 to 30 and is in view; Below starts at 900,
  // past the view height of 800, so it lands after the off-screen marker.
  layout.rects = {{2, {10, 10, 50, 20}}, {4, {10, 900, 50, 20}}};
  auto nodes = tree({ax(1, "RootWebArea", "", {2, 3, 4}, 1), ax(2, "generic", "Card", {}, 2),
                     ax(3, "label", "Tag", {}, 3), ax(4, "button", "Below", {}, 4)});
  EXPECT_EQ(render(nodes, layout),
            "Page: Site — http://site/a\n[e1] clickable \"Card\"\n-- off-screen --\n"
            "[e2] button \"Below\"");
}

TEST(PageSnapshotTest, AnUnnamedControlFoldsUpToTwelveLinesBeneathIt) {
  // Runs both sides of the limit: 12 texts fold into the button, 13 stay as lines of their own.
  for (const int count : {12, 13}) {
    std::vector<Json> nodes = {ax(1, "RootWebArea", "", {2}, 1)};
    std::vector<int> children;
    std::string names;
    for (int i = 0; i < count; ++i) {
      children.push_back(10 + i);
      nodes.push_back(ax(10 + i, "StaticText", "t" + std::to_string(i)));
      // Builds the expected folded name alongside the nodes: "t0 | t1 | t2" and so on, with no
      // separator before the first.
      names += (i > 0 ? " | t" : "t") + std::to_string(i);
    }
    // Added after the loop because its child list is complete only then; its place in the vector
    // doesn't matter, since links go by id.
    nodes.push_back(ax(2, "button", "", children, 2));
    browser::PageRefs refs;
    auto snapshot = browser::ui::build_snapshot(tree(nodes), {}, page(), "k", refs);
    if (count == 12) {
      // Folded: the texts beneath become the button's name.
      ASSERT_EQ(snapshot.nodes.size(), 1u);
      EXPECT_EQ(snapshot.nodes[0].line(), "[e1] button \"" + names + "\"");
    } else {
      // The button plus its 13 texts make 14 nodes. ASSERT stops the test here on a wrong count,
      // before index 13 is read.
      ASSERT_EQ(snapshot.nodes.size(), 14u);
      EXPECT_EQ(snapshot.nodes[0].line(), "[e1] button");
      EXPECT_EQ(snapshot.nodes[13].line(), "text \"t12\"");
      // Unfolded texts sit one level beneath the button, so the last one has depth 1.
      EXPECT_EQ(snapshot.nodes[13].depth, 1u);
    }
  }
}

TEST(PageSnapshotTest, NotesForFramesAndBlankTabsAndTheKeyOfARootlessTree) {
  // Builds a page with one frame and the given number of buttons. The root comes last in the list,
  // so finding it can't rely on position; its DOM id 77 shows up in the key checked below.
  auto with_buttons = [](int buttons) {
    std::vector<Json> nodes;
    std::vector<int> children = {2};
    nodes.push_back(ax(2, "Iframe", "", {}, 2));
    for (int i = 0; i < buttons; ++i) {
      children.push_back(10 + i);
      nodes.push_back(ax(10 + i, "button", "b" + std::to_string(i), {}, 10 + i));
    }
    nodes.push_back(ax(1, "RootWebArea", "", children, 77));
    return tree(nodes);
  };
  browser::PageRefs refs;
  // Nine buttons beside the frame still count as sparse, giving the frames note and a request for
  // the screen; ten are enough to drop both.
  auto sparse = browser::ui::build_snapshot(with_buttons(9), {}, page(), "k1", refs);
  EXPECT_EQ(sparse.note, std::string(browser::kFramesNote));
  EXPECT_TRUE(sparse.needs_screen);
  auto full = browser::ui::build_snapshot(with_buttons(10), {}, page(), "k2", refs);
  EXPECT_EQ(full.note, std::nullopt);
  EXPECT_FALSE(full.needs_screen);
  // This page has a frame and a single button, so it would be sparse as well, but the about:blank
  // address takes precedence: the blank-tab note appears and no screen is needed.
  auto blank = browser::ui::build_snapshot(with_buttons(1), {}, page("about:blank"), "k3", refs);
  EXPECT_EQ(blank.note, std::string(browser::kBlankTabNote));
  EXPECT_FALSE(blank.needs_screen);

  EXPECT_EQ(browser::ui::snapshot_key("T9", with_buttons(0)), "cdp:T9:77");
  std::vector<Json> rootless = {ax(1, "button", "x", {}, 5)};
  // The parent named here is not in the list and there is no RootWebArea. The key then ends in 0,
  // not in the button's own DOM id 5, and the build gives an empty snapshot instead of failing.
  rootless[0]["parentId"] = "0";
  EXPECT_EQ(browser::ui::snapshot_key("T9", rootless), "cdp:T9:0");
  auto empty = browser::ui::build_snapshot(rootless, {}, page(), "cdp:T9:0", refs);
  EXPECT_TRUE(empty.nodes.empty());
}

TEST(PageSnapshotTest, LayoutTakesTheFirstBoxOfANodeAndSkipsBadEntries) {
  // Layout entries pair nodeIndex with bounds by position, and an index points into backendNodeId.
  // Entry 0 gives node 100 its box; entry 1 names the same node and is ignored; entry 2 has only
  // three numbers; entry 3 points past the three nodes; entry 4 has no bounds. Of the clickable
  // indexes, 2 means node 102, while 7 and -1 are out of range.
  const Json capture = {
      {"documents",
       Json::array(
           {{{"nodes",
              {{"backendNodeId", {100, 101, 102}}, {"isClickable", {{"index", {2, 7, -1}}}}}},
             {"layout",
              {{"nodeIndex", {0, 0, 1, 5, 2}},
               {"bounds", Json::array({{1, 2, 3, 4}, {9, 9, 9, 9}, {1, 2, 3}})}}}}})}};
  const auto layout = browser::ui::layout_from(capture);
  EXPECT_EQ(layout.rects.size(), 1u);
  EXPECT_EQ(layout.rects.at(100), (browser::ui::Box{1, 2, 3, 4}));
  EXPECT_EQ(layout.clickable, (std::unordered_set<std::int64_t>{102}));
  // A capture without documents gives an empty layout, not an error.
  EXPECT_TRUE(browser::ui::layout_from(Json::object()).rects.empty());
}

TEST(PageSnapshotTest, PageFactsReadFromAnObjectOrASevenElementArray) {
  // The array form has no names, so its order must be title, url, width, height, x, y, dpr. In the
  // object form the unknown key "z" is ignored, but missing sizes make the whole result empty, as
  // does JSON that is neither object nor array.
  const browser::PageMeta expected{"T", "http://u/", 800, 600, 0, 40, 2};
  EXPECT_EQ(
      browser::PageMeta::from_json(Json::parse(
          R"({"title":"T","url":"http://u/","width":800,"height":600,"x":0,"y":40,"dpr":2,"z":1})")),
      expected);
  EXPECT_EQ(browser::PageMeta::from_json(Json::parse(R"(["T","http://u/",800,600,0,40,2])")),
            expected);
  EXPECT_EQ(browser::PageMeta::from_json(Json::parse(R"({"title":"T","url":"http://u/"})")),
            std::nullopt);
  EXPECT_EQ(browser::PageMeta::from_json(Json("text")), std::nullopt);
}

}  // namespace

namespace {

// Subtrees read apart (a view's pieces, a search's single nodes) read as one page: each node once,
// the pieces' tops under one root in the order given, the root keyed by the document.
TEST(PageSnapshotTest, SubtreesReadApartAreStitchedUnderOneRoot) {
  // Two pieces of one list: a row with a link, and a field; the row's parent (the list) and the
  // field's label were not read. The field comes a second time, alone, as a search candidate.
  std::vector<Json> row =
      tree({ax(10, "listitem", "", {11}, 110), ax(11, "link", "Ward A", {}, 111)});
  // Points at a list that was not read, so the row counts as the top of its piece.
  row[0]["parentId"] = "9";
  Json field = ax(20, "textbox", "Bed", {21}, 120);
  field["parentId"] = "19";
  std::vector<Json> nodes = browser::ui::stitch_subtrees({row, {field}, {field}}, 7);
  // The new root, the row, its link and one field: the field's second copy is dropped, and its
  // unread child 21 adds no node.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0]["childIds"], Json::array({"10", "20"}));
  EXPECT_EQ(browser::ui::snapshot_key("T", nodes), "cdp:T:7");
  // The row prints no line yet still counts as a level, which is why its link is indented and the
  // field is not.
  EXPECT_EQ(render(nodes),
            "Page: Site — http://site/a\n  [e1] link \"Ward A\"\n[e2] textbox \"Bed\"");
  // With no pieces the root is still made, so callers can rely on a first node with an empty child
  // list.
  EXPECT_EQ(browser::ui::stitch_subtrees({}, 0).front()["childIds"], Json::array());
}

// The mark says how much was read and, for a search, how far it looked and why it stopped there.
TEST(PageSnapshotTest, APartialReadSaysHowMuchWasReadAndHowFarASearchLooked) {
  using Stop = browser::PartialRead::SearchStop;
  struct Case {
    browser::PartialRead read;
    std::string mark;
  };
  // The fourth value is how far a search got. When empty, the mark ends with the remark on later
  // pages; when set, the fifth value says whether the search reached the end, and if not, the stop
  // reason supplies the ending. The limit of 120 is printed only when candidates ran into it, not
  // for time or failure. The third value switches the opening to "took too long", the sixth adds
  // the markup remark, and the seventh words the counts as "loaded so far".
  const std::vector<Case> cases = {
      {{300000, 1000, false, std::nullopt, true},
       " (partial read of a large page: 1000 of its 300000 elements, in and near the view; later "
       "pages read further down)"},
      {{300000, 1000, false, std::nullopt, true, true},
       " (partial read of a large page: 1000 of its 300000 elements, in and near the view; roles "
       "and names read from the page's markup; later pages read further down)"},
      {{300000, 1000, false, 120000, false, true, false, Stop::time, 120},
       " (partial read of a large page: 1000 of its 300000 elements, in and near the view; roles "
       "and names read from the page's markup; the search looked through the first 120000 of "
       "300000 elements and stopped there, out of time)"},
      {{182081, 1000, false, 875, false, true, false, Stop::candidates, 120},
       " (partial read of a large page: 1000 of its 182081 elements, in and near the view; roles "
       "and names read from the page's markup; the search looked through the first 875 of 182081 "
       "elements and stopped there at its limit of 120 candidates)"},
      {{9000, 1000, true, std::nullopt, true},
       " (the whole page took too long to read; partial read: 1000 of its 9000 elements, in and "
       "near the view; later pages read further down)"},
      {{300000, 1000, false, 300000, true},
       " (partial read of a large page: 1000 of its 300000 elements, in and near the view; the "
       "search looked through all 300000 elements)"},
      {{300000, 1000, true, 0, false, false, false, Stop::failed, 120},
       " (the whole page took too long to read; partial read: 1000 of its 300000 elements, in "
       "and near the view; the search could not look through the page)"},
      // A page still arriving: what the search looked through is what had arrived.
      {{52000, 1000, false, 52000, true, true, true},
       " (partial read of a large page: 1000 of its 52000 elements, in and near the view; roles "
       "and names read from the page's markup; the page is still loading: the search looked "
       "through the 52000 elements loaded so far)"},
      {{52000, 1000, false, 30000, false, true, true, Stop::time, 120},
       " (partial read of a large page: 1000 of its 52000 elements, in and near the view; roles "
       "and names read from the page's markup; the page is still loading: the search looked "
       "through the first 30000 of the 52000 elements loaded so far and stopped there, out of "
       "time)"},
      {{52000, 1000, false, 700, false, true, true, Stop::candidates, 120},
       " (partial read of a large page: 1000 of its 52000 elements, in and near the view; roles "
       "and names read from the page's markup; the page is still loading: the search looked "
       "through the first 700 of the 52000 elements loaded so far and stopped there at its limit "
       "of 120 candidates)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(browser::partial_mark(c.read), c.mark);
}

}  // namespace
