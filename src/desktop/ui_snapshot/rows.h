// Node-list helpers the tree walkers use while they build a snapshot, and the short label of an
// element that the risk policy reads for an element action.
#pragma once

#include <string>
#include <vector>

#include "ui_snapshot/snapshot.h"

namespace ui_snapshot {

// Folds a table row's text cells (children without a ref and with the role "text") into the
// row's name when it has none; the cells are dropped. A row left with no ref, no name and no
// value disappears and only its other children remain.
std::vector<UiNode> fold_row(UiNode row, std::vector<UiNode> children);

// Drops static texts that only repeat the label of a field at most three lines away, so a web
// form's labels are not listed twice.
std::vector<UiNode> drop_echoed_labels(std::vector<UiNode> nodes);

// "button \"Send\"": the role, a space and the name cleaned to 40 characters as a quoted literal.
std::string target_label(const UiNode& node);

}  // namespace ui_snapshot
