/*
 * Checks how an action aimed at an old snapshot is carried over to a fresh one. matching_reference
 * finds the new ref of a single element by role, name and value, and retargeted is expected to
 * give either an action with all its refs replaced or nothing. Most cases are refusals, since a
 * wrong match would act on the wrong element.
 */
#include "ui_tools/retarget.h"

#include <gtest/gtest.h>

#include "ui_snapshot/ui_action.h"

namespace {

using ui_snapshot::Snapshot;
using ui_snapshot::UiAction;
using ui_snapshot::UiNode;
namespace action = ui_snapshot::action;

// Leaving the value out means the old element had none, and then the fresh element's value is not
// compared.
UiNode node(std::string ref, std::string role, std::string name,
            std::optional<std::string> value = std::nullopt) {
  UiNode n = UiNode::context(role, name, 0, true);
  n.ref = std::move(ref);
  n.value = std::move(value);
  return n;
}

Snapshot snapshot(std::vector<UiNode> nodes) {
  return Snapshot{"k", "H", std::move(nodes), {}, false};
}

TEST(MatchingReference, FindsTheOneElementWithSameRoleNameAndValue) {
  Snapshot old = snapshot({node("e1", "button", "Save"), node("e2", "textbox", "Name", "Jane"),
                           node("e3", "textbox", "Phone")});
  // The last node is a second "Save" button without a ref. It does not make e8 ambiguous.
  Snapshot fresh = snapshot({node("e7", "textbox", "Phone", "555"), node("e8", "button", "Save"),
                             node("e9", "textbox", "Name", "Janet"),
                             UiNode::context("button", "Save", 0, true)});
  EXPECT_EQ(ui_tools::matching_reference(old.nodes, fresh.nodes, "e1"), "e8");
  EXPECT_EQ(ui_tools::matching_reference(old.nodes, fresh.nodes, "e2"),
            std::nullopt);                                                      // value changed
  EXPECT_EQ(ui_tools::matching_reference(old.nodes, fresh.nodes, "e3"), "e7");  // no old value
  EXPECT_EQ(ui_tools::matching_reference(old.nodes, fresh.nodes, "e4"), std::nullopt);
  EXPECT_EQ(ui_tools::matching_reference(old.nodes, fresh.nodes, " e1"),
            std::nullopt);  // exact ref only
}

TEST(MatchingReference, RefusesConsequentialUnnamedOrAmbiguousElements) {
  // Each name has exactly one counterpart in the fresh snapshot, so the refusal can only come from
  // the name. "CANCEL" and "Cancellation" cover case and prefixes, and the blank name counts as
  // unnamed.
  for (std::string name : {"Delete note", "Send to patient", "Submit", "Pay invoice", "CANCEL",
                           "Cancellation", "Sign in", "  "}) {
    Snapshot old = snapshot({node("e1", "button", name)});
    Snapshot fresh = snapshot({node("e5", "button", name)});
    EXPECT_EQ(ui_tools::matching_reference(old.nodes, fresh.nodes, "e1"), std::nullopt) << name;
  }
  // Twins on either side are refused: with two old "Add" buttons it is unclear which one the fresh
  // button was, and with two fresh ones which to pick.
  Snapshot twins = snapshot({node("e1", "button", "Add"), node("e2", "button", "Add")});
  Snapshot one = snapshot({node("e5", "button", "Add")});
  EXPECT_EQ(ui_tools::matching_reference(twins.nodes, one.nodes, "e1"), std::nullopt);
  EXPECT_EQ(ui_tools::matching_reference(one.nodes, twins.nodes, "e5"), std::nullopt);
}

TEST(Retargeted, MovesEveryReferenceOrGivesNothing) {
  Snapshot old = snapshot({node("e1", "textbox", "Name"), node("e2", "listitem", "Card"),
                           node("e3", "list", "Done"), node("e4", "button", "Delete")});
  Snapshot fresh = snapshot({node("e10", "list", "Done"), node("e11", "textbox", "Name"),
                             node("e12", "listitem", "Card"), node("e13", "button", "Delete")});
  EXPECT_EQ(ui_tools::retargeted(UiAction{action::Fill{"e1", "Jane"}}, old, fresh),
            (UiAction{action::Fill{"e11", "Jane"}}));
  EXPECT_EQ(ui_tools::retargeted(UiAction{action::Drag{"e2", "e3"}}, old, fresh),
            (UiAction{action::Drag{"e12", "e10"}}));
  // e2 alone would move to e12, but e4 is the "Delete" button and is refused, so the whole drag is
  // dropped.
  EXPECT_EQ(ui_tools::retargeted(UiAction{action::Drag{"e2", "e4"}}, old, fresh), std::nullopt);
  EXPECT_EQ(ui_tools::retargeted(UiAction{action::Click{"e4"}}, old, fresh), std::nullopt);
  // With no ref there is nothing to move, and the action comes back unchanged instead of as
  // nullopt.
  UiAction press{action::Press{"Enter", std::nullopt}};
  EXPECT_EQ(ui_tools::retargeted(press, old, fresh), press);
  EXPECT_EQ(ui_tools::retargeted(UiAction{action::Press{"Tab", "e1"}}, old, fresh),
            (UiAction{action::Press{"Tab", "e11"}}));
  // A menu path holds no ref either, yet unlike the key press it gives nothing.
  EXPECT_EQ(ui_tools::retargeted(UiAction{action::Menu{{"File", "Save"}}}, old, fresh),
            std::nullopt);
}

}  // namespace
