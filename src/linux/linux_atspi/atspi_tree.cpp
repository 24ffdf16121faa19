/*
 * Turns one bulk reply about an app's objects into items, then into lookups by element.
 * tree_items_of walks the message field by field and gives nothing when its layout differs.
 * AppTree keys those items by element, seats children under their parents, and keeps a child list
 * only where every place is filled. The lookups just read the two maps, so the pointers they
 * return stay good while the tree lives.
 */
#include "linux_atspi/atspi_tree.h"

#include <dbus/dbus.h>

#include <cstring>

namespace linux_atspi {

using platform::AxElement;

namespace {

// The fields are read by position below, so only this exact layout may pass.
constexpr const char* kItemsSignature = "a((so)(so)(so)iiassusau)";

// The libdbus iterator has checked the message against its signature: every value below is of
// the type the signature names.
std::string text_at(DBusMessageIter* iter) {
  const char* text = nullptr;
  dbus_message_iter_get_basic(iter, &text);
  // The text belongs to the message; the returned string is a copy that outlives it.
  return text ? text : "";
}

AxElement reference_at(DBusMessageIter* iter) {
  DBusMessageIter fields;
  dbus_message_iter_recurse(iter, &fields);
  AxElement element;
  element.owner = text_at(&fields);
  dbus_message_iter_next(&fields);
  element.path = text_at(&fields);
  return element;
}

std::int32_t int_at(DBusMessageIter* iter) {
  dbus_int32_t value = 0;
  dbus_message_iter_get_basic(iter, &value);
  return value;
}

}  // namespace

std::optional<std::vector<TreeItem>> tree_items_of(const DbusReply& reply) {
  DBusMessage* message = message_of(reply);
  if (message == nullptr) return std::nullopt;
  const char* signature = dbus_message_get_signature(message);
  if (signature == nullptr || std::strcmp(signature, kItemsSignature) != 0) return std::nullopt;
  DBusMessageIter iter, entry;
  if (!dbus_message_iter_init(message, &iter)) return std::nullopt;
  dbus_message_iter_recurse(&iter, &entry);
  std::vector<TreeItem> items;
  // An empty array passes the signature check as well and gives an empty list, not nullopt.
  for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter field;
    dbus_message_iter_recurse(&entry, &field);
    TreeItem item;
    item.element = reference_at(&field);
    dbus_message_iter_next(&field);  // the application
    dbus_message_iter_next(&field);
    item.parent = reference_at(&field);
    dbus_message_iter_next(&field);
    item.index = int_at(&field);
    dbus_message_iter_next(&field);
    item.child_count = int_at(&field);
    dbus_message_iter_next(&field);  // the interfaces
    dbus_message_iter_next(&field);
    item.name = text_at(&field);
    dbus_message_iter_next(&field);
    dbus_uint32_t role = 0;
    dbus_message_iter_get_basic(&field, &role);
    item.role = role;
    dbus_message_iter_next(&field);
    item.description = text_at(&field);
    dbus_message_iter_next(&field);
    DBusMessageIter word;
    dbus_message_iter_recurse(&field, &word);
    // The low word comes first: words 5 and 1 give 5 + 2^32. The cast comes before the shift
    // because shifting a 32-bit value by 32 is undefined. A missing word leaves its bits zero, and
    // words past the second are ignored.
    for (int i = 0; i < 2 && dbus_message_iter_get_arg_type(&word) == DBUS_TYPE_UINT32; ++i) {
      dbus_uint32_t bits = 0;
      dbus_message_iter_get_basic(&word, &bits);
      item.states.bits |= static_cast<std::uint64_t>(bits) << (32 * i);
      dbus_message_iter_next(&word);
    }
    items.push_back(std::move(item));
  }
  return items;
}

AppTree::AppTree(std::vector<TreeItem> items) {
  // Each parent's children by their place, then kept only where they fill every place once.
  std::unordered_map<AxElement, std::vector<const TreeItem*>> placed;
  for (auto& item : items) {
    // The key is copied before the item is moved away. Of two items for one element, the later
    // wins.
    AxElement element = item.element;
    items_.insert_or_assign(std::move(element), std::move(item));
  }
  // Needs items_ complete, since a parent may be listed after its child.
  for (const auto& [element, item] : items_) {
    auto parent = items_.find(item.parent);
    if (parent == items_.end() || parent->second.child_count <= 0) continue;
    if (item.index < 0 || item.index >= parent->second.child_count) continue;
    auto& places = placed[item.parent];
    places.resize(static_cast<std::size_t>(parent->second.child_count), nullptr);
    // Two objects in one place: neither order can be trusted.
    auto& place = places[static_cast<std::size_t>(item.index)];
    // The parent's own address marks a clash. A third object finds the place taken and sets the
    // mark again.
    place = place ? &parent->second : &item;
  }
  for (const auto& [element, item] : items_) {
    if (item.child_count < 0) continue;
    std::vector<AxElement> children;
    if (item.child_count > 0) {
      auto found = placed.find(element);
      if (found == placed.end()) continue;
      bool whole = true;
      for (const TreeItem* child : found->second) {
        // With a child count of 3 and children at 0 and 2 only, place 1 is null and the whole list
        // is dropped.
        if (child == nullptr || child == &item) {
          whole = false;
          break;
        }
        children.push_back(child->element);
      }
      if (!whole) continue;
    }
    children_.emplace(element, std::move(children));
  }
}

const TreeItem* AppTree::find(const AxElement& element) const {
  auto found = items_.find(element);
  return found == items_.end() ? nullptr : &found->second;
}

// Null means the children are unknown; an empty list means the object reported a count of zero.
const std::vector<AxElement>* AppTree::children_of(const AxElement& element) const {
  auto found = children_.find(element);
  return found == children_.end() ? nullptr : &found->second;
}

}  // namespace linux_atspi
