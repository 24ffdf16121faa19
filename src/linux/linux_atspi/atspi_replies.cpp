/*
 * Turns D-Bus replies into plain values, and packs table rows and cells into object paths and
 * back. A reader gets its message through message_of, checks the first argument's type with
 * first_arg, then recurses into containers with iterators that only move forward. A reply that was
 * not answered and one of the wrong type end the same way: an empty result, or a Facts left as it
 * was. The read_ functions fill separate parts of a Facts the caller owns, so answers can be
 * merged one by one. The path functions send nothing over the bus; the path itself carries the
 * table, row and column.
 */
#include "linux_atspi/atspi_replies.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <string_view>

namespace linux_atspi {

using platform::AxElement;
using platform::AxPair;

namespace {

// libdbus hands out all three types as a `const char*`, so text_at can read them the same way.
bool is_text_type(int type) {
  return type == DBUS_TYPE_STRING || type == DBUS_TYPE_OBJECT_PATH || type == DBUS_TYPE_SIGNATURE;
}

// The reply's first argument, when it has the type.
bool first_arg(DBusMessage* message, int type, DBusMessageIter* iter) {
  // The null check must come first, since message_of gives null for an unanswered reply.
  // dbus_message_iter_init returns false for a message without arguments.
  return message && dbus_message_iter_init(message, iter) &&
         dbus_message_iter_get_arg_type(iter) == type;
}

// The text at `iter`; empty when the value there is not text.
std::string text_at(DBusMessageIter* iter) {
  if (!is_text_type(dbus_message_iter_get_arg_type(iter))) return {};
  const char* text = nullptr;
  // The pointer belongs to the message, so the text is copied into a std::string before returning.
  dbus_message_iter_get_basic(iter, &text);
  return text ? text : "";
}

// The container at `iter` opened into `inner`, when it is one of `type`.
bool open(DBusMessageIter* iter, int type, DBusMessageIter* inner) {
  // Recursing into a value that is not a container is an error in libdbus, so the type is checked
  // first. On false, `inner` stays uninitialised and must not be read.
  if (dbus_message_iter_get_arg_type(iter) != type) return false;
  dbus_message_iter_recurse(iter, inner);
  return true;
}

// a(so), without the null reference; structs of other types are skipped.
std::vector<AxElement> references_in(DBusMessageIter* array) {
  std::vector<AxElement> out;
  DBusMessageIter item;
  if (!open(array, DBUS_TYPE_ARRAY, &item)) return out;
  // Past the last item the type is DBUS_TYPE_INVALID, which ends the loop; `continue` still
  // advances to the next struct.
  for (; dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&item)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&item, &fields);
    if (!is_text_type(dbus_message_iter_get_arg_type(&fields))) continue;
    std::string bus = text_at(&fields);
    dbus_message_iter_next(&fields);
    if (!is_text_type(dbus_message_iter_get_arg_type(&fields))) continue;
    std::string path = text_at(&fields);
    if (path != "/org/a11y/atspi/null") out.push_back(AxElement{std::move(bus), std::move(path)});
  }
  return out;
}

}  // namespace

namespace {
// These parts use only letters, digits and underscores after the slash, as D-Bus object paths
// require. The builders and parsers below share them, so a change here changes both directions
// together.
constexpr std::string_view kRowPart = "/marrowlight_table_row_";
constexpr std::string_view kHeaderPart = "/marrowlight_table_header";
constexpr std::string_view kCellPart = "/marrowlight_table_cell_";

// Takes plain digits only, so a sign, a slash or an empty string gives nothing. The limit of nine
// digits keeps the largest result at 999999999, which fits an int32 without an overflow check.
std::optional<std::int32_t> number_in(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::int32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}
}  // namespace

// For a table at "/t", index 3 gives "/t/marrowlight_table_row_3" and no index gives
// "/t/marrowlight_table_header". The owner is kept, so the result still names the same app.
AxElement table_row_element(const AxElement& table, std::optional<std::int32_t> index) {
  std::string path = table.path;
  if (index) {
    path += kRowPart;
    path += std::to_string(*index);
  } else {
    path += kHeaderPart;
  }
  return AxElement{table.owner, std::move(path)};
}

// Undoes table_row_element. Everything after the row part must be digits, so the path of a cell
// inside a row is not taken for the row: "3/marrowlight_table_cell_2" fails in number_in.
std::optional<TableRow> table_row_of(const AxElement& element) {
  const std::string& path = element.path;
  if (path.ends_with(kHeaderPart))
    return TableRow{AxElement{element.owner, path.substr(0, path.size() - kHeaderPart.size())},
                    std::nullopt};
  auto at = path.rfind(kRowPart);
  if (at == std::string::npos) return std::nullopt;
  auto index = number_in(std::string_view(path).substr(at + kRowPart.size()));
  if (!index) return std::nullopt;
  return TableRow{AxElement{element.owner, path.substr(0, at)}, *index};
}

AxElement table_cell_element(const AxElement& row, std::int32_t column) {
  return AxElement{row.owner, row.path + std::string(kCellPart) + std::to_string(column)};
}

// Peels the path from its end: "/t/marrowlight_table_row_3/marrowlight_table_cell_2" gives column
// 2, then the rest goes to table_row_of, which gives row 3 of "/t". A cell part below anything but
// a row or header path gives nothing.
std::optional<TableCell> table_cell_of(const AxElement& element) {
  const std::string& path = element.path;
  auto at = path.rfind(kCellPart);
  if (at == std::string::npos) return std::nullopt;
  auto column = number_in(std::string_view(path).substr(at + kCellPart.size()));
  if (!column) return std::nullopt;
  auto row = table_row_of(AxElement{element.owner, path.substr(0, at)});
  if (!row) return std::nullopt;
  return TableCell{std::move(*row), *column};
}

// Gives up one reference; libdbus frees the message when the last one is gone.
void MessageDeleter::operator()(DBusMessage* message) const {
  dbus_message_unref(message);
}

// The pointer is borrowed from `reply` and is valid only as long as the reply keeps its message.
DBusMessage* message_of(const DbusReply& reply) {
  return reply.status == DbusReply::Status::answered ? reply.message.get() : nullptr;
}

// An empty array gives an empty list, which callers can tell from nothing, the result for an
// unusable reply.
std::optional<std::vector<AxElement>> references_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_ARRAY, &iter)) return std::nullopt;
  return references_in(&iter);
}

std::optional<AxElement> reference_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_STRUCT, &iter)) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  if (!is_text_type(dbus_message_iter_get_arg_type(&fields))) return std::nullopt;
  std::string bus = text_at(&fields);
  dbus_message_iter_next(&fields);
  if (!is_text_type(dbus_message_iter_get_arg_type(&fields))) return std::nullopt;
  std::string path = text_at(&fields);
  // An empty bus name leaves no app to address, so it counts as no reference too. references_in
  // drops only the null path.
  if (path == "/org/a11y/atspi/null" || bus.empty()) return std::nullopt;
  return AxElement{std::move(bus), std::move(path)};
}

std::optional<bool> bool_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_BOOLEAN, &iter)) return std::nullopt;
  // libdbus writes a four-byte dbus_bool_t, so reading straight into a C++ `bool` would write past
  // it.
  dbus_bool_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value != 0;
}

std::optional<std::int32_t> int_property_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_VARIANT, &iter)) return std::nullopt;
  DBusMessageIter inner;
  dbus_message_iter_recurse(&iter, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_INT32) return std::nullopt;
  dbus_int32_t value = 0;
  dbus_message_iter_get_basic(&inner, &value);
  return value;
}

std::optional<std::uint32_t> number_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_UINT32, &iter)) return std::nullopt;
  dbus_uint32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<std::int32_t> int_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_INT32, &iter)) return std::nullopt;
  dbus_int32_t value = 0;
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

// Only a string is accepted here, although text_at could also read an object path or signature. An
// empty string is an answer, not nothing.
std::optional<std::string> text_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_STRING, &iter)) return std::nullopt;
  return text_at(&iter);
}

std::optional<StateSet> states_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_ARRAY, &iter)) return std::nullopt;
  DBusMessageIter word;
  dbus_message_iter_recurse(&iter, &word);
  StateSet states;
  for (int i = 0; i < 2 && dbus_message_iter_get_arg_type(&word) == DBUS_TYPE_UINT32; ++i) {
    dbus_uint32_t bits = 0;
    dbus_message_iter_get_basic(&word, &bits);
    // The first word holds states 0 to 31 and the second 32 to 63, so bit 1 of the second word
    // becomes state 33. The cast comes before the shift because shifting a 32-bit value by 32 is
    // undefined. A missing word leaves its states unset.
    states.bits |= static_cast<std::uint64_t>(bits) << (32 * i);
    dbus_message_iter_next(&word);
  }
  return states;
}

std::map<std::string, std::string> text_map_of(const DbusReply& reply) {
  std::map<std::string, std::string> out;
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_ARRAY, &iter)) return out;
  DBusMessageIter entry;
  dbus_message_iter_recurse(&iter, &entry);
  for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter pair;
    dbus_message_iter_recurse(&entry, &pair);
    if (dbus_message_iter_get_arg_type(&pair) != DBUS_TYPE_STRING) continue;
    std::string key = text_at(&pair);
    dbus_message_iter_next(&pair);
    // When a key comes twice, the later value replaces the earlier one.
    if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING) out[key] = text_at(&pair);
  }
  return out;
}

std::optional<double> double_of(const DbusReply& reply) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_VARIANT, &iter)) return std::nullopt;
  DBusMessageIter inner;
  dbus_message_iter_recurse(&iter, &inner);
  if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_DOUBLE) return std::nullopt;
  double value = 0;
  dbus_message_iter_get_basic(&inner, &value);
  return value;
}

std::vector<std::string> action_names_of(const DbusReply& reply) {
  std::vector<std::string> names;
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_ARRAY, &iter)) return names;
  DBusMessageIter action;
  dbus_message_iter_recurse(&iter, &action);
  for (; dbus_message_iter_get_arg_type(&action) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&action)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&action, &fields);
    // A name that is not text is kept as an empty string, so each name's position in the list
    // stays the action's position in the reply.
    names.push_back(text_at(&fields));
  }
  return names;
}

namespace {

// One property of the Accessible interface, its value at `value`.
void take_property(const std::string& key, DBusMessageIter* value, Facts& f) {
  const int type = dbus_message_iter_get_arg_type(value);
  if (key == "Name" && type == DBUS_TYPE_STRING) {
    f.name = text_at(value);
  } else if (key == "Description" && type == DBUS_TYPE_STRING) {
    f.description = text_at(value);
  } else if (key == "ChildCount" && type == DBUS_TYPE_INT32) {
    dbus_int32_t count = 0;
    dbus_message_iter_get_basic(value, &count);
    f.child_count = count;
  }
}

}  // namespace

void read_properties(const DbusReply& reply, Facts& f) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_ARRAY, &iter)) return;
  DBusMessageIter entry;
  dbus_message_iter_recurse(&iter, &entry);
  for (; dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY;
       dbus_message_iter_next(&entry)) {
    DBusMessageIter pair;
    dbus_message_iter_recurse(&entry, &pair);
    if (dbus_message_iter_get_arg_type(&pair) != DBUS_TYPE_STRING) continue;
    std::string key = text_at(&pair);
    dbus_message_iter_next(&pair);
    DBusMessageIter value;
    // In a{sv} each value is wrapped in a variant, which has to be opened before take_property can
    // see the real type.
    if (!open(&pair, DBUS_TYPE_VARIANT, &value)) continue;
    take_property(key, &value, f);
  }
}

// The reply carries the value without its name, so the caller passes as `key` the property it
// asked for.
void read_property(const DbusReply& reply, const std::string& key, Facts& f) {
  DBusMessageIter iter, value;
  if (!first_arg(message_of(reply), DBUS_TYPE_VARIANT, &iter) ||
      !open(&iter, DBUS_TYPE_VARIANT, &value))
    return;
  take_property(key, &value, f);
}

std::optional<std::string> text_property_of(const DbusReply& reply) {
  DBusMessageIter iter, value;
  if (!first_arg(message_of(reply), DBUS_TYPE_VARIANT, &iter) ||
      !open(&iter, DBUS_TYPE_VARIANT, &value) ||
      dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING)
    return std::nullopt;
  return text_at(&value);
}

void read_extents(const DbusReply& reply, Facts& f) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_STRUCT, &iter)) return;
  DBusMessageIter field;
  dbus_message_iter_recurse(&iter, &field);
  dbus_int32_t box[4] = {0, 0, 0, 0};
  // All four numbers are read before `f` is touched, so a short or mistyped struct never leaves a
  // position without a size. (10, 20, 300, 40) gives position 10, 20 and size 300, 40.
  for (auto& number : box) {
    if (dbus_message_iter_get_arg_type(&field) != DBUS_TYPE_INT32) return;
    dbus_message_iter_get_basic(&field, &number);
    dbus_message_iter_next(&field);
  }
  f.position = AxPair{static_cast<double>(box[0]), static_cast<double>(box[1])};
  f.size = AxPair{static_cast<double>(box[2]), static_cast<double>(box[3])};
}

void read_relations(const DbusReply& reply, Facts& f) {
  DBusMessageIter iter;
  if (!first_arg(message_of(reply), DBUS_TYPE_ARRAY, &iter)) return;
  DBusMessageIter relation;
  dbus_message_iter_recurse(&iter, &relation);
  for (; dbus_message_iter_get_arg_type(&relation) == DBUS_TYPE_STRUCT;
       dbus_message_iter_next(&relation)) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&relation, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_UINT32) continue;
    dbus_uint32_t type = 0;
    dbus_message_iter_get_basic(&fields, &type);
    dbus_message_iter_next(&fields);
    if (type != ATSPI_RELATION_LABELLED_BY) continue;
    auto targets = references_in(&fields);
    // A relation whose targets are all null references does not end the search; a later
    // LABELLED_BY entry can still supply the label.
    if (!targets.empty()) {
      f.labelled_by = targets.front();
      return;
    }
  }
}

}  // namespace linux_atspi
