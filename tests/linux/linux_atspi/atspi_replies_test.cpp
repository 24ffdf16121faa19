// The replies of other programs on the accessibility bus carry whatever types those programs
// put in them: each reader takes only values of the types AT-SPI2 names, and skips the rest.
#include "linux_atspi/atspi_replies.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <atspi/atspi-constants.h>

#include <functional>

namespace {

using linux_atspi::DbusReply;
using platform::AxElement;
using platform::AxPair;

// A method return whose arguments `fill` appends.
DbusReply reply_with(const std::function<void(DBusMessageIter*)>& fill) {
  DbusReply reply;
  reply.status = DbusReply::Status::answered;
  reply.message.reset(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  DBusMessageIter iter;
  dbus_message_iter_init_append(reply.message.get(), &iter);
  fill(&iter);
  return reply;
}

void text(DBusMessageIter* iter, const char* value, int type = DBUS_TYPE_STRING) {
  dbus_message_iter_append_basic(iter, type, &value);
}

void number(DBusMessageIter* iter, dbus_uint32_t value) {
  dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &value);
}

void integer(DBusMessageIter* iter, dbus_int32_t value) {
  dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &value);
}

// One container of `type` (and element signature) filled by `fill`.
void container(DBusMessageIter* iter, int type, const char* signature,
               const std::function<void(DBusMessageIter*)>& fill) {
  DBusMessageIter inner;
  dbus_message_iter_open_container(iter, type, signature, &inner);
  fill(&inner);
  dbus_message_iter_close_container(iter, &inner);
}

TEST(AtspiReplies, ReferencesOfTheRightTypesAreReadAndOthersSkipped) {
  auto good = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_ARRAY, "(so)", [](DBusMessageIter* array) {
      for (const char* path : {"/org/a11y/atspi/accessible/1", "/org/a11y/atspi/null"}) {
        container(array, DBUS_TYPE_STRUCT, nullptr, [&](DBusMessageIter* fields) {
          text(fields, ":1.5");
          text(fields, path, DBUS_TYPE_OBJECT_PATH);
        });
      }
    });
  });
  EXPECT_EQ(linux_atspi::references_of(good),
            (std::vector<AxElement>{{":1.5", "/org/a11y/atspi/accessible/1"}}));

  // Numbers where the bus name and path should be: once read as text pointers.
  auto numbers = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_ARRAY, "(iu)", [](DBusMessageIter* array) {
      container(array, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
        integer(fields, 7);
        number(fields, 9);
      });
    });
  });
  EXPECT_EQ(linux_atspi::references_of(numbers), std::vector<AxElement>{});
  EXPECT_EQ(linux_atspi::action_names_of(numbers), std::vector<std::string>{""});
}

TEST(AtspiReplies, PropertiesAttributesAndRelationsOfOtherTypesAreSkipped) {
  // Name as a plain string rather than a variant: once opened as a variant, which libdbus
  // refuses by aborting the program.
  auto plain_values = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_ARRAY, "{ss}", [](DBusMessageIter* array) {
      container(array, DBUS_TYPE_DICT_ENTRY, nullptr, [](DBusMessageIter* entry) {
        text(entry, "Name");
        text(entry, "OK");
      });
    });
  });
  linux_atspi::Facts facts;
  linux_atspi::read_properties(plain_values, facts);
  EXPECT_EQ(facts.name, "");
  EXPECT_EQ(linux_atspi::text_map_of(plain_values),
            (std::map<std::string, std::string>{{"Name", "OK"}}));

  // Keys that are numbers.
  auto number_keys = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_ARRAY, "{us}", [](DBusMessageIter* array) {
      container(array, DBUS_TYPE_DICT_ENTRY, nullptr, [](DBusMessageIter* entry) {
        number(entry, 1);
        text(entry, "x");
      });
    });
  });
  EXPECT_EQ(linux_atspi::text_map_of(number_keys), (std::map<std::string, std::string>{}));

  // A relation type that is text: once read into a 32-bit number as a pointer.
  auto text_types = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_ARRAY, "(sa(so))", [](DBusMessageIter* array) {
      container(array, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
        text(fields, "labelled-by");
        container(fields, DBUS_TYPE_ARRAY, "(so)", [](DBusMessageIter*) {});
      });
    });
  });
  linux_atspi::read_relations(text_types, facts);
  EXPECT_EQ(facts.labelled_by, std::nullopt);

  // The well-formed relation set still gives its label.
  auto relations = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_ARRAY, "(ua(so))", [](DBusMessageIter* array) {
      container(array, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
        number(fields, ATSPI_RELATION_LABELLED_BY);
        container(fields, DBUS_TYPE_ARRAY, "(so)", [](DBusMessageIter* targets) {
          container(targets, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* target) {
            text(target, ":1.5");
            text(target, "/org/a11y/atspi/accessible/3", DBUS_TYPE_OBJECT_PATH);
          });
        });
      });
    });
  });
  linux_atspi::read_relations(relations, facts);
  EXPECT_EQ(facts.labelled_by, (AxElement{":1.5", "/org/a11y/atspi/accessible/3"}));
}

// One property asked for on its own (as Qt apps are asked, which end on a request for all of
// them), read only when the answer is a variant of the property's type.
TEST(AtspiReplies, APropertyAskedAloneIsReadOnlyFromAVariantOfItsType) {
  auto variant = [](std::function<void(DBusMessageIter*)> fill, const char* signature) {
    return reply_with(
        [&](DBusMessageIter* iter) { container(iter, DBUS_TYPE_VARIANT, signature, fill); });
  };
  linux_atspi::Facts facts;
  linux_atspi::read_property(variant([](DBusMessageIter* v) { text(v, "Save"); }, "s"), "Name",
                             facts);
  linux_atspi::read_property(variant([](DBusMessageIter* v) { integer(v, 3); }, "i"), "ChildCount",
                             facts);
  EXPECT_EQ(facts.name, "Save");
  EXPECT_EQ(facts.child_count, 3);
  // A description given as a number, and a name given bare, not in a variant.
  linux_atspi::read_property(variant([](DBusMessageIter* v) { integer(v, 7); }, "i"), "Description",
                             facts);
  linux_atspi::read_property(reply_with([](DBusMessageIter* iter) { text(iter, "Open"); }), "Name",
                             facts);
  EXPECT_EQ(facts.description, "");
  EXPECT_EQ(facts.name, "Save");

  EXPECT_EQ(linux_atspi::text_property_of(variant([](DBusMessageIter* v) { text(v, "Qt"); }, "s")),
            "Qt");
  EXPECT_EQ(
      linux_atspi::text_property_of(reply_with([](DBusMessageIter* iter) { text(iter, "Qt"); })),
      std::nullopt);
  EXPECT_EQ(linux_atspi::text_property_of(variant([](DBusMessageIter* v) { integer(v, 5); }, "i")),
            std::nullopt);
}

// One reference, a Table's count and a yes-or-no answer, read only when they have their types.
TEST(AtspiReplies, OneReferenceACountAndAnAnswerOfOtherTypesAreNothing) {
  auto cell = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
      text(fields, ":1.5");
      text(fields, "/org/a11y/atspi/accessible/9", DBUS_TYPE_OBJECT_PATH);
    });
  });
  EXPECT_EQ(linux_atspi::reference_of(cell), (AxElement{":1.5", "/org/a11y/atspi/accessible/9"}));
  auto none = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_STRUCT, nullptr, [](DBusMessageIter* fields) {
      text(fields, "");
      text(fields, "/org/a11y/atspi/null", DBUS_TYPE_OBJECT_PATH);
    });
  });
  EXPECT_EQ(linux_atspi::reference_of(none), std::nullopt);

  auto rows = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_VARIANT, "i", [](DBusMessageIter* value) { integer(value, 10000); });
  });
  EXPECT_EQ(linux_atspi::int_property_of(rows), 10000);
  auto unsigned_rows = reply_with([](DBusMessageIter* iter) {
    container(iter, DBUS_TYPE_VARIANT, "u", [](DBusMessageIter* value) { number(value, 4); });
  });
  EXPECT_EQ(linux_atspi::int_property_of(unsigned_rows), std::nullopt);
  EXPECT_EQ(linux_atspi::reference_of(rows), std::nullopt);

  auto yes = reply_with([](DBusMessageIter* iter) {
    dbus_bool_t value = TRUE;
    dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &value);
  });
  EXPECT_EQ(linux_atspi::bool_of(yes), true);
  EXPECT_EQ(linux_atspi::bool_of(rows), std::nullopt);
  DbusReply timed_out;
  timed_out.status = DbusReply::Status::timed_out;
  EXPECT_EQ(linux_atspi::bool_of(timed_out), std::nullopt);
}

// The rows and cells that stand in for a table's are named below the table's path and read
// back to the table, row and column; other paths, however close, are no row or cell.
TEST(TableRowNames, RowsAndCellsReadBackAndOtherPathsAreNone) {
  const AxElement table{":1.5", "/org/a11y/atspi/accessible/173"};
  auto row = linux_atspi::table_row_element(table, 41);
  auto header = linux_atspi::table_row_element(table, std::nullopt);
  EXPECT_NE(row, header);
  auto read_row = linux_atspi::table_row_of(row);
  ASSERT_TRUE(read_row.has_value());
  EXPECT_EQ(read_row->table, table);
  EXPECT_EQ(read_row->index, 41);
  auto read_header = linux_atspi::table_row_of(header);
  ASSERT_TRUE(read_header.has_value());
  EXPECT_EQ(read_header->table, table);
  EXPECT_EQ(read_header->index, std::nullopt);

  for (const auto& [of_row, column] : {std::pair{row, 3}, std::pair{header, 0}}) {
    auto cell = linux_atspi::table_cell_of(linux_atspi::table_cell_element(of_row, column));
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->row.table, table);
    EXPECT_EQ(cell->row.index, linux_atspi::table_row_of(of_row)->index);
    EXPECT_EQ(cell->column, column);
    // A cell is no row.
    EXPECT_FALSE(linux_atspi::table_row_of(linux_atspi::table_cell_element(of_row, column)));
  }

  for (const char* path :
       {"/org/a11y/atspi/accessible/173", "/org/a11y/atspi/accessible/173/marrowlight_table_row_",
        "/org/a11y/atspi/accessible/173/marrowlight_table_row_4x",
        "/org/a11y/atspi/accessible/173/marrowlight_table_row_1234567890",
        "/org/a11y/atspi/accessible/173/marrowlight_table_cell_2"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(linux_atspi::table_row_of(AxElement{":1.5", path}));
    EXPECT_FALSE(linux_atspi::table_cell_of(AxElement{":1.5", path}));
  }
}

}  // namespace
