// An app's whole accessible tree as one request gives it (org.a11y.atspi.Cache GetItems): each
// object's role, name, description, states, child count, parent and place in it. A walk that
// reads it once answers the first look at every object without asking the app object by object.
// Toolkits leave out what they make on demand (the cells of a table that manages them, transient
// objects): an object whose listed children do not add up to its child count has no children
// here, and is asked for them as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "linux_atspi/atspi_replies.h"
#include "platform/accessibility.h"

namespace linux_atspi {

struct TreeItem {
  platform::AxElement element;
  platform::AxElement parent;     // the null reference ("/org/a11y/atspi/null") when none
  std::int32_t index = -1;        // its place among its parent's children; -1 not told
  std::int32_t child_count = -1;  // -1: its children are not listed (it makes them on demand)
  std::string name, description;
  std::uint32_t role = 0;
  StateSet states;
};

// a((so)(so)(so)iiassusau): nothing when the reply has another signature (an error, or a toolkit
// with an older layout of the items).
std::optional<std::vector<TreeItem>> tree_items_of(const DbusReply& reply);

class AppTree {
 public:
  explicit AppTree(std::vector<TreeItem> items);

  const TreeItem* find(const platform::AxElement& element) const;
  // Its children in order, when the tree lists every one of them; nothing otherwise.
  const std::vector<platform::AxElement>* children_of(const platform::AxElement& element) const;

 private:
  std::unordered_map<platform::AxElement, TreeItem> items_;
  std::unordered_map<platform::AxElement, std::vector<platform::AxElement>> children_;
};

}  // namespace linux_atspi
