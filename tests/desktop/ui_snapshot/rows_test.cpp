/*
 * Tidies element lists before they are shown: it folds the text cells of a table row into the row,
 * drops texts that only repeat the label of a field nearby, and makes a short label for one
 * element. The tests build nodes by hand, run one of these functions and compare the rendered
 * lines.
 */
#include "ui_snapshot/rows.h"

#include <gtest/gtest.h>

namespace {

using ui_snapshot::UiNode;

// Starts from a context node, one without a reference, and adds the reference afterwards. Depth 1
// and on-screen are fixed because these tests don't look at them.
UiNode with_ref(std::string ref, std::string role, std::string name) {
  UiNode node = UiNode::context(role, name, 1, true);
  node.ref = std::move(ref);
  return node;
}

// Uses the line without its indent, so a wrong depth would not show up here.
std::vector<std::string> lines(const std::vector<UiNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes)
    out.push_back(n.line());
  return out;
}

TEST(FoldRow, CellsBecomeTheNameOfAnUnnamedRow) {
  // A name of only spaces counts as no name. The text cells are trimmed and joined with " | ", the
  // empty one is skipped, and the button stays as a node of its own after the row.
  auto folded = ui_snapshot::fold_row(
      with_ref("e1", "row", " "),
      {UiNode::context("text", " A ", 2, true), UiNode::context("text", "", 2, true),
       with_ref("e2", "button", "Open"), UiNode::context("text", "B", 2, true)});
  EXPECT_EQ(lines(folded),
            (std::vector<std::string>{R"([e1] row "A | B")", R"([e2] button "Open")"}));
}

TEST(FoldRow, ANamedRowKeepsItsNameAndLosesItsCells) {
  auto folded = ui_snapshot::fold_row(
      UiNode::context("row", "Visit 3", 1, true),
      {UiNode::context("text", "Mon", 2, true), UiNode::context("text", "Dr Li", 2, true),
       UiNode::context("cell", "kept", 2, true)});
  // Only children with the role "text" are dropped; the one with the role "cell" survives.
  EXPECT_EQ(lines(folded), (std::vector<std::string>{R"(row "Visit 3")", R"(cell "kept")"}));
}

TEST(FoldRow, AnEmptyRowDisappearsButItsOtherChildrenStay) {
  auto folded = ui_snapshot::fold_row(
      UiNode::context("row", "", 1, true),
      {UiNode::context("text", "  ", 2, true), with_ref("e5", "checkbox", "Pick")});
  EXPECT_EQ(lines(folded), (std::vector<std::string>{R"([e5] checkbox "Pick")"}));
  // A value keeps the row.
  UiNode valued = UiNode::context("row", "", 1, true);
  // Even an empty value counts, since what matters is that one is present.
  valued.value = "";
  EXPECT_EQ(ui_snapshot::fold_row(valued, {}).size(), 1u);
}

TEST(DropEchoedLabels, DropsTextsRepeatingANearbyFieldLabel) {
  std::vector<UiNode> nodes = {
      UiNode::context("text", "Date of birth *:", 1, true),  // 0: echoes e1 (1 away)
      with_ref("e1", "textbox", "date of birth"),            // 1
      UiNode::context("text", "Email", 1, true),             // 2: echoes e2 (3 away)
      UiNode::context("heading", "Email", 1, true),          // 3: not a text line: kept
      UiNode::context("text", "unrelated", 1, true),         // 4
      with_ref("e2", "textbox", "Email:"),                   // 5
      UiNode::context("text", "x", 1, true),                 // 6
      UiNode::context("text", "y", 1, true),                 // 7
      UiNode::context("text", "z", 1, true),                 // 8
      UiNode::context("text", "Email", 1, true),             // 9: 4 away from e2: kept
      with_ref("e3", "button", "  "),                        // 10: blank label matches nothing
      UiNode::context("text", "", 1, true),                  // 11
  };
  // Labels match without regard to case or trailing marks such as " *:". The reach is three places
  // in the list: the text at 2 is three away from e2 at 5 and goes, the one at 9 is four away and
  // stays. The blank text at 11 stays although its neighbour e3 is blank too, so ten of the twelve
  // nodes remain.
  EXPECT_EQ(lines(ui_snapshot::drop_echoed_labels(nodes)),
            (std::vector<std::string>{R"([e1] textbox "date of birth")", R"(heading "Email")",
                                      R"(text "unrelated")", R"([e2] textbox "Email:")",
                                      R"(text "x")", R"(text "y")", R"(text "z")",
                                      R"(text "Email")", "[e3] button", "text"}));
}

TEST(TargetLabel, RoleAndShortQuotedName) {
  // The label leaves the reference out and escapes quotes inside the name.
  EXPECT_EQ(ui_snapshot::target_label(with_ref("e1", "button", "Send \"now\"")),
            R"(button "Send \"now\"")");
  // Names are cut after 40 characters here.
  EXPECT_EQ(ui_snapshot::target_label(with_ref("e1", "link", std::string(41, 'z'))),
            "link \"" + std::string(40, 'z') + "…\"");
}

}  // namespace
