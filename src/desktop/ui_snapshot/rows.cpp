/*
 * Thins out node lists during a snapshot build by merging a row's text cells into its name and
 * removing texts that repeat a nearby field label. Both passes take their lists by value, move the
 * surviving nodes into a new list and keep their order. A static text is a node with role "text"
 * and no reference, so nodes with a reference are never dropped as text.
 */
#include "ui_snapshot/rows.h"

#include <optional>

#include "core/text.h"
#include "ui_snapshot/text.h"

namespace ui_snapshot {
namespace {

constexpr std::size_t kEchoDistance = 3;
constexpr std::size_t kTargetLabelLimit = 40;

bool is_text_cell(const UiNode& node) {
  return !node.ref && node.role == "text";
}

// "Date of birth *:" and "date of birth" compare equal.
std::string label_key(std::string_view text) {
  // Marks and spaces are peeled off the end in any mix, so "Name * :" also becomes "name".
  std::string_view trimmed = core::trim(text);
  while (!trimmed.empty() &&
         (trimmed.back() == '*' || trimmed.back() == ':' || trimmed.back() == ' '))
    trimmed.remove_suffix(1);
  return core::to_lower(core::trim(trimmed));
}

}  // namespace

std::vector<UiNode> fold_row(UiNode row, std::vector<UiNode> children) {
  std::vector<UiNode> rest;
  std::string cell_names;
  for (auto& child : children) {
    if (!is_text_cell(child)) {
      rest.push_back(std::move(child));
      continue;
    }
    std::string_view cell = core::trim(child.name);
    if (cell.empty()) continue;
    if (!cell_names.empty()) cell_names += " | ";
    cell_names += cell;
  }
  // Cells "Ann" and "42" give the name "Ann | 42". A row that already has a name keeps it, and the
  // cell texts are lost.
  if (core::trim(row.name).empty()) row.name = std::move(cell_names);

  std::vector<UiNode> out;
  out.reserve(rest.size() + 1);
  if (row.ref || !core::trim(row.name).empty() || row.value) out.push_back(std::move(row));
  for (auto& node : rest)
    out.push_back(std::move(node));
  return out;
}

std::vector<UiNode> drop_echoed_labels(std::vector<UiNode> nodes) {
  // Labels are collected before the second loop because that loop moves nodes out, and a text must
  // still match a field before it. Fields with an empty label stay unset, so blank texts never
  // match one.
  std::vector<std::optional<std::string>> field_labels(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].ref) continue;
    std::string key = label_key(nodes[i].name);
    if (!key.empty()) field_labels[i] = std::move(key);
  }

  std::vector<UiNode> kept;
  kept.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    bool echoed = false;
    if (is_text_cell(nodes[i])) {
      std::string key = label_key(nodes[i].name);
      std::size_t first = i >= kEchoDistance ? i - kEchoDistance : 0;
      // The window reaches both ways and is cut at the list's ends: for index 1 in a long list it
      // covers 0 to 4.
      std::size_t last = std::min(nodes.size() - 1, i + kEchoDistance);
      for (std::size_t j = first; j <= last && !echoed; ++j)
        echoed = field_labels[j] && *field_labels[j] == key;
    }
    if (!echoed) kept.push_back(std::move(nodes[i]));
  }
  return kept;
}

std::string target_label(const UiNode& node) {
  return node.role + " " + quoted_literal(clean_text(node.name, kTargetLabelLimit));
}

}  // namespace ui_snapshot
