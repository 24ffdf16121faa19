// An app's whole tree in one reply: its items are read only from a reply of the layout AT-SPI2
// names, and an object's children are taken from the tree only when they fill every place its
// child count names, once each; otherwise the object is asked for them as before.
#include "linux_atspi/atspi_tree.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using linux_atspi::AppTree;
using linux_atspi::DbusReply;
using linux_atspi::TreeItem;
using platform::AxElement;

constexpr const char* kApp = ":1.7";

DbusReply reply_with(const std::function<void(DBusMessageIter*)>& fill) {
  DbusReply reply;
  reply.status = DbusReply::Status::answered;
  reply.message.reset(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  DBusMessageIter iter;
  dbus_message_iter_init_append(reply.message.get(), &iter);
  fill(&iter);
  return reply;
}

void open(DBusMessageIter* iter, int type, const char* signature,
          const std::function<void(DBusMessageIter*)>& fill) {
  DBusMessageIter inner;
  dbus_message_iter_open_container(iter, type, signature, &inner);
  fill(&inner);
  dbus_message_iter_close_container(iter, &inner);
}

void reference(DBusMessageIter* iter, const char* owner, const char* path) {
  open(iter, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* fields) {
    dbus_message_iter_append_basic(fields, DBUS_TYPE_STRING, &owner);
    dbus_message_iter_append_basic(fields, DBUS_TYPE_OBJECT_PATH, &path);
  });
}

struct Item {
  const char* path;
  const char* parent;
  dbus_int32_t index, count;
  const char* name;
  dbus_uint32_t role;
  dbus_uint32_t low_states, high_states;
};

DbusReply items_reply(const std::vector<Item>& items) {
  return reply_with([&](DBusMessageIter* iter) {
    open(iter, DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", [&](DBusMessageIter* array) {
      for (const Item& item : items) {
        open(array, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* fields) {
          reference(fields, kApp, item.path);
          reference(fields, kApp, "/org/a11y/atspi/accessible/root");
          reference(fields, kApp, item.parent);
          dbus_message_iter_append_basic(fields, DBUS_TYPE_INT32, &item.index);
          dbus_message_iter_append_basic(fields, DBUS_TYPE_INT32, &item.count);
          open(fields, DBUS_TYPE_ARRAY, "s", [](DBusMessageIter* names) {
            const char* name = "org.a11y.atspi.Accessible";
            dbus_message_iter_append_basic(names, DBUS_TYPE_STRING, &name);
          });
          dbus_message_iter_append_basic(fields, DBUS_TYPE_STRING, &item.name);
          dbus_message_iter_append_basic(fields, DBUS_TYPE_UINT32, &item.role);
          const char* description = "about it";
          dbus_message_iter_append_basic(fields, DBUS_TYPE_STRING, &description);
          open(fields, DBUS_TYPE_ARRAY, "u", [&](DBusMessageIter* words) {
            dbus_message_iter_append_basic(words, DBUS_TYPE_UINT32, &item.low_states);
            dbus_message_iter_append_basic(words, DBUS_TYPE_UINT32, &item.high_states);
          });
        });
      }
    });
  });
}

AxElement at(const char* path) {
  return AxElement{kApp, path};
}

TEST(AtspiTree, ItemsAreReadWithEveryFieldAndOnlyFromTheirOwnLayout) {
  auto items =
      linux_atspi::tree_items_of(items_reply({{"/a/1", "/a/root", 0, 2, "Save", 43, 0x5, 0x1}}));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1U);
  const TreeItem& item = items->front();
  EXPECT_EQ(item.element, at("/a/1"));
  EXPECT_EQ(item.parent, at("/a/root"));
  EXPECT_EQ(item.index, 0);
  EXPECT_EQ(item.child_count, 2);
  EXPECT_EQ(item.name, "Save");
  EXPECT_EQ(item.description, "about it");
  EXPECT_EQ(item.role, 43U);
  EXPECT_EQ(item.states.bits, 0x100000005ULL);

  // The older layout, which lists each object's children in place of its index and count, and
  // an error: no tree at all, so every object is read on its own.
  auto older = reply_with([](DBusMessageIter* iter) {
    open(iter, DBUS_TYPE_ARRAY, "((so)(so)(so)a(so)assusau)", [](DBusMessageIter*) {});
  });
  EXPECT_FALSE(linux_atspi::tree_items_of(older));
  DbusReply failed;
  failed.status = DbusReply::Status::failed;
  EXPECT_FALSE(linux_atspi::tree_items_of(failed));
}

TEST(AtspiTree, ChildrenComeFromTheTreeOnlyWhenTheyFillEveryPlaceOnce) {
  AppTree tree(*linux_atspi::tree_items_of(items_reply({
      // Listed out of order: the places order them.
      {"/window", "/root", 0, 3, "Form", 23, 0, 0},
      {"/b", "/window", 1, 0, "B", 29, 0, 0},
      {"/c", "/window", 2, 0, "C", 29, 0, 0},
      {"/a", "/window", 0, 0, "A", 29, 0, 0},
      // A list whose rows the toolkit makes on demand: none listed, count -1.
      {"/list", "/root", 1, -1, "", 98, 0, 0},
      // A box with two children of which one is missing (transient), one in a box of two with
      // two children in one place, and one in a box whose only child is past its count.
      {"/gap", "/root", 2, 2, "", 20, 0, 0},
      {"/gap/1", "/gap", 1, 0, "", 29, 0, 0},
      {"/twice", "/root", 3, 2, "", 20, 0, 0},
      {"/twice/x", "/twice", 0, 0, "", 29, 0, 0},
      {"/twice/y", "/twice", 0, 0, "", 29, 0, 0},
      {"/past", "/root", 4, 1, "", 20, 0, 0},
      {"/past/1", "/past", 1, 0, "", 29, 0, 0},
  })));
  const auto* children = tree.children_of(at("/window"));
  ASSERT_NE(children, nullptr);
  EXPECT_EQ(*children, (std::vector<AxElement>{at("/a"), at("/b"), at("/c")}));
  ASSERT_NE(tree.children_of(at("/a")), nullptr);
  EXPECT_TRUE(tree.children_of(at("/a"))->empty());
  for (const char* unsure : {"/list", "/gap", "/twice", "/past", "/nowhere"})
    EXPECT_EQ(tree.children_of(at(unsure)), nullptr) << unsure;
  ASSERT_NE(tree.find(at("/b")), nullptr);
  EXPECT_EQ(tree.find(at("/b"))->name, "B");
  EXPECT_EQ(tree.find(at("/nowhere")), nullptr);
}

}  // namespace
