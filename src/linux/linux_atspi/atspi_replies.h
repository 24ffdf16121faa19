// Reading the replies of the programs on the accessibility bus. Those programs are not ours: a
// reply may carry any D-Bus types, so each reader checks the type of every value it takes and
// gives nothing (or skips the entry) where the type is not the one AT-SPI2 names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "linux_atspi/atspi_transport.h"
#include "platform/accessibility.h"

namespace linux_atspi {

struct StateSet {
  std::uint64_t bits = 0;
  // `state` is an AtspiStateType.
  bool has(int state) const { return state >= 0 && state < 64 && ((bits >> state) & 1U); }
};

// What one element's requests told.
struct Facts {
  bool present = false;
  bool complete = true;  // false when the caller's time ran out before every answer came
  std::uint32_t role = 0;
  StateSet states;
  std::string name, description;
  std::optional<std::int32_t> child_count;
  std::vector<platform::AxElement> children;
  std::optional<platform::AxPair> position, size;
  std::map<std::string, std::string> object_attributes;
  std::optional<platform::AxElement> labelled_by;
  std::optional<platform::AxValue> value;
  // The value was asked for and the app did not give it (an error or no answer in time): it is
  // unknown, which is not the same as having none.
  bool value_unread = false;
  bool states_unread = false;  // its states were asked for and not given
  // A table read through its Table interface: its row and column counts and whether it has
  // column headers (the first one's reference).
  std::optional<std::int32_t> table_rows, table_columns;
  std::optional<platform::AxElement> first_header;
  bool header_shown = false;
  // A table row this layer stands in for: whether the table has it selected.
  std::optional<bool> row_selected;
};

// AT-SPI lists a table's cells as the table's own children and has no row objects; this layer
// stands in for the rows (and for the row of column headers) with elements of its own, named
// by a path below the table's that no toolkit uses. The path is a valid object path, so a
// request that reaches the app by mistake is answered as for a vanished element.
struct TableRow {
  platform::AxElement table;
  std::optional<std::int32_t> index;  // nothing: the header row
};
platform::AxElement table_row_element(const platform::AxElement& table,
                                      std::optional<std::int32_t> index);
std::optional<TableRow> table_row_of(const platform::AxElement& element);

// A row's cells are named the same way, so that listing a row costs nothing and only the cells a
// walk reads are asked of the toolkit (which makes an object of each cell it is asked for).
struct TableCell {
  TableRow row;
  std::int32_t column = 0;
};
platform::AxElement table_cell_element(const platform::AxElement& row, std::int32_t column);
std::optional<TableCell> table_cell_of(const platform::AxElement& element);

// The reply's message when it was answered; null otherwise.
DBusMessage* message_of(const DbusReply& reply);

// a(so): the references, without the null reference; none when the reply is no array.
std::optional<std::vector<platform::AxElement>> references_of(const DbusReply& reply);
// (so): one reference; none for the null reference.
std::optional<platform::AxElement> reference_of(const DbusReply& reply);
// b
std::optional<bool> bool_of(const DbusReply& reply);
// (v) holding an int32: a property such as a Table's NRows.
std::optional<std::int32_t> int_property_of(const DbusReply& reply);
// u
std::optional<std::uint32_t> number_of(const DbusReply& reply);
// i: an index, a row or a column
std::optional<std::int32_t> int_of(const DbusReply& reply);
// s
std::optional<std::string> text_of(const DbusReply& reply);
// au: the first two words as one 64-bit set.
std::optional<StateSet> states_of(const DbusReply& reply);
// a{ss}
std::map<std::string, std::string> text_map_of(const DbusReply& reply);
// (v) holding a double: a Value's current value.
std::optional<double> double_of(const DbusReply& reply);
// a(sss) of GetActions: each action's name.
std::vector<std::string> action_names_of(const DbusReply& reply);

// GetAll of org.a11y.atspi.Accessible (a{sv}): the name, description and child count.
void read_properties(const DbusReply& reply, Facts& f);
// One property of the Accessible interface from a Properties.Get reply.
void read_property(const DbusReply& reply, const std::string& key, Facts& f);
// The text of a Properties.Get reply.
std::optional<std::string> text_property_of(const DbusReply& reply);
// (iiii) of GetExtents: position and size.
void read_extents(const DbusReply& reply, Facts& f);
// a(ua(so)) of GetRelationSet: the first LABELLED_BY target.
void read_relations(const DbusReply& reply, Facts& f);

}  // namespace linux_atspi
