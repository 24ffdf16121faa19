// AX vocabulary to AT-SPI2: roles and states become AX roles and flags, relations become the
// title element, Component extents become position and size, and org.a11y.Status IsEnabled
// stands for the writable "manual accessibility" attributes. The requests that many elements
// need go out together over the transport and are answered back to back: a first round asks
// every element for its role, states and names, a second only what its role and child count
// call for (children, extents, text, placeholder, value). A walk reads each app's whole tree
// once (org.a11y.atspi.Cache GetItems, where the toolkit gives it): the role, names, states and
// children of every object it holds come from there, and only what it lacks (extents, text,
// values, the objects a list or table makes on demand) is asked object by object.
//
// States and tables, as real toolkits give them:
// - Check box, radio button and toggle button (a toggle button is an AXCheckBox): AXValue is 2
//   (mixed) when INDETERMINATE, 3 when INDETERMINATE and CHECKED (GTK 3 keeps the tick under a
//   half-ticked box), else 1 when CHECKED, else 0.
// - AXEnabled is ENABLED or SENSITIVE: GTK 4 gives only SENSITIVE.
// - AXPressed is PRESSED: GTK 4 gives its toggle buttons the push button's role and PRESSED
//   while they are down.
// - AXShown: SHOWING, or VISIBLE without it for an element out of view, only on an app whose
//   toolkit sets SHOWING inside its windows (GTK 3, Qt, Chromium); GTK 4.8 sets it on windows
//   alone, and there nothing is said.
// - A text is read whole: GTK 4 answers a request up to offset -1 with no text, so it is asked
//   up to an offset past any end.
// - A notebook tab is an AXRadioButton with subrole AXTabButton: AXValue is 1 when it is the
//   SELECTED tab, else 0; its AXSelected reads false (the value carries the selection).
// - Table cells and column or row headers read as AXStaticText (a cell's text is its name),
//   except a cell without text in a column whose cells' first action is "toggle" (asked of one
//   cell per column), which is an AXCheckBox.
// - A calendar (or date editor) is an AXDateField.
// - A table whose cells are its children (no row objects): rows are made here from the Table
//   interface, a header row first when the column headers show, then one per row (at most
//   10,000); a row's children are its cells, asked for only when read; its AXSelected is
//   IsRowSelected, and setting it is AddRowSelection.
// - A table that makes its cells on demand (MANAGES_DESCENDANTS: a spreadsheet counts two billion)
//   lists only the rows and columns of the cells in view, from its corner cells on screen. No
//   element is asked for all its children at once when it has too many or makes them on demand.
// - A value or state set that failed to read (an error, a time-out) is unread, never absent.
#include "linux_atspi/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "linux_atspi/atspi_replies.h"
#include "linux_atspi/atspi_transport.h"
#include "linux_atspi/atspi_tree.h"

namespace linux_atspi {
namespace {

using platform::AxElement;
using platform::AxPair;
using platform::AxRead;
using platform::AxValue;
namespace code = platform::ax_code;
using Status = DbusReply::Status;

constexpr auto kCallTimeout = std::chrono::milliseconds(1500);
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// An element's role does not change; a remembered one is trusted for about one walk.
constexpr auto kRoleLifetime = std::chrono::milliseconds(2500);
constexpr std::size_t kRolesKept = 20000;
constexpr std::size_t kEagerReads = 64;
// A table lists at most this many rows: far more than a walk reads, and a table of millions of
// rows costs no more than one of this many.
constexpr std::int32_t kRowsListed = 10000;
constexpr std::int32_t kColumnsRead = 100;
// An element with more children than this is never asked for them: the toolkit would make an
// object of each before answering (a spreadsheet's table counts two billion cells, and the app
// stays busy long after the request timed out).
constexpr std::int32_t kChildrenAsked = 100000;
constexpr const char* kTable = "org.a11y.atspi.Table";
// An app that cannot give its whole tree at once is read object by object, and not asked again
// for this long.
constexpr auto kTreelessFor = std::chrono::seconds(30);

// The rows and columns of the cells a table shows.
struct CellWindow {
  std::int32_t first_row = 0, rows = 0;
  std::int32_t first_column = 0, columns = 0;
};

// A table's column, named by its header row's cell: a key for what all its cells share.
AxElement column_element(const AxElement& table, std::int32_t column) {
  return table_cell_element(table_row_element(table, std::nullopt), column);
}

std::string ax_role(guint role, const StateSet& states) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
      return "AXButton";
    // A toggle button stays pressed or not: in AX words a check box.
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
      return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
      return "AXRadioButton";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXPopUpButton";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return "AXMenuButton";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return "AXMenuItem";
    // Qt holds a menu's items in a popup menu below its title's item.
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXTextField";
    case ATSPI_ROLE_TEXT:
      return states.has(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    // A word processor's document is made of paragraphs the user types into (LibreOffice Writer):
    // each editable one is a text area; a page's paragraphs are not.
    case ATSPI_ROLE_PARAGRAPH:
      return states.has(ATSPI_STATE_EDITABLE) ? "AXTextArea" : "AXUnknown";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    // A date picker (GTK's calendar) is a field of its own, named by its label.
    case ATSPI_ROLE_CALENDAR:
    case ATSPI_ROLE_DATE_EDITOR:
      return "AXDateField";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    // A table cell and a column header carry their text in their own name, where an AX cell
    // holds a static text: they read as that text, which a row folds into its line.
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
      return "AXStaticText";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "AXImage";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return "AXDialog";
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
      return "AXRow";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "AXList";
    case ATSPI_ROLE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "AXOutline";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_GROUPING:
      return "AXGroup";
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return "AXScrollArea";
    case ATSPI_ROLE_SPLIT_PANE:
      return "AXSplitGroup";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_PAGE_TAB:
      return "AXRadioButton";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
      return "AXWindow";
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return "AXWebArea";
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    case ATSPI_ROLE_SEPARATOR:
      return "AXSplitter";
    case ATSPI_ROLE_PROGRESS_BAR:
      return "AXProgressIndicator";
    default:
      return "AXUnknown";
  }
}

std::string ax_subrole(guint role) {
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
  if (role == ATSPI_ROLE_PAGE_TAB) return "AXTabButton";
  return {};
}

bool is_window_role(guint role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

bool is_text_role(guint role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT ||
         role == ATSPI_ROLE_PARAGRAPH;
}

bool is_value_role(guint role) {
  return role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_PROGRESS_BAR;
}

// Roles whose AX value comes from their states: a check box's or radio button's tick (1, or
// the mixed value 2 when half ticked), a tab's being the selected one.
bool is_check_role(guint role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
         role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_PAGE_TAB;
}

double check_value(guint role, const StateSet& states) {
  if (role == ATSPI_ROLE_PAGE_TAB) return states.has(ATSPI_STATE_SELECTED) ? 1.0 : 0.0;
  // GTK 3 keeps a half-ticked box's tick underneath and a click flips it: 3 is mixed and ticked.
  if (states.has(ATSPI_STATE_INDETERMINATE)) return states.has(ATSPI_STATE_CHECKED) ? 3.0 : 2.0;
  return states.has(ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
}

// Tables whose rows this layer reads through the Table interface when their cells are their
// children.
bool is_table_role(guint role) {
  return role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE;
}

// Whether the toolkit shows the element: SHOWING, or VISIBLE without it for one scrolled out of
// view (GTK 3 drops SHOWING from a widget its viewport has scrolled away); nothing when it sets
// neither.
std::optional<bool> shown(const StateSet& states) {
  if (states.has(ATSPI_STATE_SHOWING)) return true;
  if (states.has(ATSPI_STATE_VISIBLE)) return false;
  return std::nullopt;
}

bool wants(std::span<const std::string> names, std::initializer_list<std::string_view> any) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(any.begin(), any.end(), n) != any.end();
  });
}

DbusCall call(const AxElement& element, const char* interface, const char* member,
              std::vector<DbusArg> args = {}) {
  return DbusCall{element.owner, element.path, interface, member, std::move(args)};
}

// What this layer needs to know of an app's toolkit.
struct Toolkit {
  bool qt = false;
  // GTK 4 answers a request for a text up to offset -1 (its end) with no text at all.
  bool gtk4 = false;
};

class AtspiAccessibility final : public platform::Accessibility {
 public:
  explicit AtspiAccessibility(std::unique_ptr<AtspiTransport> transport)
      : transport_(std::move(transport)) {}

  bool trusted() override { return true; }

  std::optional<AxElement> application(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    if (pid <= 0) return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (auto found = app_buses_.find(pid); found != app_buses_.end()) {
        connect_app(found->second);
        return AxElement{found->second, kRoot};
      }
      refresh_apps();
    }
    return std::nullopt;
  }

  std::vector<std::int32_t> application_pids() override {
    std::lock_guard lock(mutex_);
    refresh_apps();
    std::vector<std::int32_t> pids;
    for (const auto& [pid, bus] : app_buses_)
      pids.push_back(pid);
    return pids;
  }

  AxValue attribute(const AxElement& element, std::string_view name) override {
    std::string names[] = {std::string(name)};
    return attributes(element, names).front();
  }

  std::vector<AxValue> attributes(const AxElement& element,
                                  std::span<const std::string> names) override {
    std::lock_guard lock(mutex_);
    AxRead read{element, names};
    // Two rounds, each with its own time-out.
    auto values = read_many(std::span(&read, 1), 2 * kCallTimeout, false);
    if (values.front()) return std::move(*values.front());
    return std::vector<AxValue>(names.size());
  }

  std::vector<std::optional<std::vector<AxValue>>> attributes_of(
      std::span<const AxRead> reads, std::chrono::milliseconds within) override {
    std::lock_guard lock(mutex_);
    return read_many(reads, within, true);
  }

  std::int32_t set_bool(const AxElement& element, std::string_view name, bool value) override {
    std::lock_guard lock(mutex_);
    if (name == "AXManualAccessibility" || name == "AXEnhancedUserInterface") {
      // Apps that build their tree only for assistive technology (Chromium) watch this flag.
      // ScreenReaderEnabled is never touched: it would start a screen reader.
      return set_status_enabled(value) ? code::kSuccess : code::kCannotComplete;
    }
    if (name == "AXFocused" && value) {
      auto reply = one(call(element, "org.a11y.atspi.Component", "GrabFocus"));
      if (reply.status == Status::answered) return code::kSuccess;
      return reply.status == Status::timed_out ? code::kCannotComplete : code::kInvalidElement;
    }
    return code::kAttributeUnsupported;
  }

  std::vector<std::string> action_names(const AxElement& element) override {
    std::lock_guard lock(mutex_);
    return action_names_of(one(call(element, "org.a11y.atspi.Action", "GetActions")));
  }

 private:
  DbusReply one(DbusCall request) {
    auto replies = transport_->exchange(std::span(&request, 1), kCallTimeout, kCallTimeout);
    return std::move(replies.front());
  }

  // Reads the named attributes of several elements: one round of requests for all of them, and
  // a second for what the first showed each one needs. A bulk read (a level of a walk) takes
  // what the apps' whole trees tell (role, names, states, children) from them, read once per walk.
  std::vector<std::optional<std::vector<AxValue>>> read_many(std::span<const AxRead> reads,
                                                             std::chrono::milliseconds within,
                                                             bool bulk) {
    auto deadline = std::chrono::steady_clock::now() + within;
    auto left = [&] {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      return std::max(rest, std::chrono::milliseconds(0));
    };
    // Table cells this layer names are read as the toolkit's own cells; each keeps its column,
    // which tells whether it toggles.
    std::vector<std::optional<AxElement>> columns_of(reads.size());
    for (std::size_t e = 0; e < reads.size(); ++e) {
      if (auto cell = table_cell_of(reads[e].element); cell && cell->row.index)
        columns_of[e] = column_element(cell->row.table, cell->column);
    }
    std::vector<AxRead> resolved(reads.begin(), reads.end());
    resolve_cells(resolved, left());
    // A single read ends the walk: the next walk reads the trees again.
    if (bulk) {
      read_trees(reads, left());
    } else {
      trees_.clear();
    }
    reads = resolved;
    std::vector<Facts> facts(reads.size());
    auto now = std::chrono::steady_clock::now();
    if (roles_.size() > kRolesKept) roles_.clear();

    // First round: what the names ask for and does not depend on the role.
    enum class Ask {
      role,
      properties,
      name,
      description,
      child_count,
      states,
      children,
      extents,
      relations,
      attributes,
      text,
      value,
      table_rows,
      table_columns,
      table_header,
      header_states,
      row_selected,
      extents_last,
      cell_toggles
    };
    std::vector<DbusCall> calls;
    std::vector<std::pair<std::size_t, Ask>> asked;
    std::unordered_map<AxElement, std::size_t> columns_asked;  // table -> the read that asks
    std::vector<std::optional<std::size_t>> columns_from(reads.size());
    // Columns asked whether they toggle, and the cells that wait for the answer.
    std::unordered_map<AxElement, std::vector<std::size_t>> toggle_waiters;
    auto as_check_box = [&](std::size_t e, Facts& f, std::chrono::steady_clock::time_point now) {
      f.role = ATSPI_ROLE_CHECK_BOX;
      roles_[reads[e].element] = {f.role, now};
    };
    auto ask = [&](std::size_t e, Ask what, DbusCall request) {
      calls.push_back(std::move(request));
      asked.emplace_back(e, what);
    };
    // The requests for a table row of this layer's own: the table's column count for its cells,
    // whether the table has it selected, and its frame from its first and last cell.
    auto ask_row = [&](std::size_t e, const TableRow& row) {
      Facts& f = facts[e];
      auto names = reads[e].names;
      f.present = true;
      f.role = ATSPI_ROLE_TABLE_ROW;
      auto columns = known_columns(row.table, now);
      if (wants(names, {"AXChildren"}) && !columns) {
        // One question per table, however many of its rows are read together.
        if (auto asker = columns_asked.find(row.table); asker != columns_asked.end()) {
          columns_from[e] = asker->second;
        } else {
          columns_asked.emplace(row.table, e);
          ask(e, Ask::table_columns,
              call(row.table, kProperties, "Get", {std::string(kTable), std::string("NColumns")}));
        }
      }
      f.table_columns = columns;
      if (row.index && wants(names, {"AXSelected"}))
        ask(e, Ask::row_selected, call(row.table, kTable, "IsRowSelected", {*row.index}));
      if (wants(names, {"AXPosition", "AXSize"})) {
        // The row spans its first and last cell, as far as the walk has read them.
        auto [from, count] = column_span(row.table, columns.value_or(0), now);
        auto first = cells_.find(table_cell_element(reads[e].element, from));
        auto last = columns || count > 0
                        ? cells_.find(table_cell_element(reads[e].element, from + count - 1))
                        : cells_.end();
        auto extents = [&](const AxElement& cell) {
          return call(cell, "org.a11y.atspi.Component", "GetExtents",
                      {static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN)});
        };
        if (first != cells_.end()) {
          ask(e, Ask::extents, extents(first->second.first));
          if (last != cells_.end() && last != first)
            ask(e, Ask::extents_last, extents(last->second.first));
        }
      }
    };
    std::vector<char> states_asked(reads.size(), 0);
    std::vector<char> children_asked(reads.size(), 0);
    // Its name and child count are known from this read: what tells a toggle's cell.
    std::vector<char> names_read(reads.size(), 0);
    std::vector<char> settled(reads.size(), 0);  // its role's requests are out
    std::vector<char> frame_after_states(reads.size(), 0);
    auto extents_of = [](const AxElement& element) {
      return call(element, "org.a11y.atspi.Component", "GetExtents",
                  {static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN)});
    };
    auto wants_children = [&](std::size_t e) {
      return wants(reads[e].names, {"AXChildren"}) ||
             (facts[e].role == ATSPI_ROLE_APPLICATION &&
              wants(reads[e].names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"}));
    };
    // The requests that depend on the element's role.
    auto by_role = [&](std::size_t e) {
      Facts& f = facts[e];
      const AxElement& element = reads[e].element;
      auto names = reads[e].names;
      settled[e] = 1;
      bool role_states = (wants(names, {"AXValue"}) && is_check_role(f.role)) ||
                         (wants(names, {"AXRole"}) &&
                          (f.role == ATSPI_ROLE_TEXT || f.role == ATSPI_ROLE_PARAGRAPH));
      if (role_states && !states_asked[e]) {
        ask(e, Ask::states, call(element, kAccessible, "GetState"));
        states_asked[e] = 1;
      }
      if (wants(names, {"AXPlaceholderValue"}) && is_text_role(f.role))
        ask(e, Ask::attributes, call(element, kAccessible, "GetAttributes"));
      if (wants(names, {"AXValue"})) {
        if (is_text_role(f.role)) {
          // The whole text: up to its end (-1), or on GTK 4 up to an offset past any end.
          const Toolkit* toolkit = toolkit_of(element.owner, left());
          const std::int32_t end = toolkit && toolkit->gtk4
                                       ? std::numeric_limits<std::int32_t>::max()
                                       : static_cast<std::int32_t>(-1);
          ask(e, Ask::text,
              call(element, "org.a11y.atspi.Text", "GetText", {static_cast<std::int32_t>(0), end}));
        } else if (is_value_role(f.role)) {
          ask(e, Ask::value,
              call(element, kProperties, "Get",
                   {std::string("org.a11y.atspi.Value"), std::string("CurrentValue")}));
        }
      }
    };
    // A few elements are read for their latency: children are asked for at once, even of an
    // element that turns out to have none. Many are read for their number: only the children
    // of elements that have some.
    const bool eager = reads.size() <= kEagerReads;
    std::vector<std::optional<TableRow>> rows(reads.size());
    for (std::size_t e = 0; e < reads.size(); ++e) {
      const AxElement& element = reads[e].element;
      auto names = reads[e].names;
      Facts& f = facts[e];
      if ((rows[e] = table_row_of(element))) {
        ask_row(e, *rows[e]);
        continue;
      }
      const TreeItem* item = bulk ? tree_item(element) : nullptr;
      if (item) {
        // What the tree tells is what GetRole, GetAll and GetState would.
        f.present = true;
        f.role = item->role;
        roles_[element] = {item->role, now};
        f.name = item->name;
        f.description = item->description;
        f.child_count = item->child_count;
        f.states = item->states;
        states_asked[e] = 1;
        names_read[e] = 1;
        if (wants_children(e)) {
          if (const auto* children = trees_.at(element.owner).tree.children_of(element)) {
            f.children = *children;
            children_asked[e] = 1;
          }
        }
      } else if (auto known = roles_.find(element);
                 known != roles_.end() && now - known->second.second < kRoleLifetime) {
        f.present = true;
        f.role = known->second.first;
      } else if (element.path == kRoot && element.owner.starts_with(':')) {
        // An app's root is its application: its role is not worth a round of its own.
        f.present = true;
        f.role = ATSPI_ROLE_APPLICATION;
      } else {
        ask(e, Ask::role, call(element, kAccessible, "GetRole"));
      }
      // Its child count comes with the names; without them, children are asked for anyway. A
      // table cell of this layer's whose role is asked again for its tick (its remembered role
      // ran out between two reads of one walk) needs them too: without, it would read as a
      // plain cell with no tick, a box unchecked for as long as the read lasts.
      const bool cell_tick = !f.present && columns_of[e] && wants(names, {"AXValue"});
      if (!item && (wants(names, {"AXTitle", "AXDescription"}) || cell_tick)) {
        names_read[e] = 1;
        if (answers_get_all(element.owner, left())) {
          ask(e, Ask::properties, call(element, kProperties, "GetAll", {std::string(kAccessible)}));
        } else {
          for (auto [what, property] :
               {std::pair{Ask::name, "Name"}, std::pair{Ask::description, "Description"},
                std::pair{Ask::child_count, "ChildCount"}})
            ask(e, what,
                call(element, kProperties, "Get",
                     {std::string(kAccessible), std::string(property)}));
        }
      }
      if (!item &&
          wants(names, {"AXEnabled", "AXFocused", "AXSelected", "AXMinimized", "AXPressed"})) {
        ask(e, Ask::states, call(element, kAccessible, "GetState"));
        states_asked[e] = 1;
      }
      if (f.present) by_role(e);
      // An app's windows are its children: whatever its role turns out to be, they are wanted.
      // A table's children are not asked for before its role is known: they may be the cells
      // of thousands of rows, which the toolkit would make objects of all at once.
      if ((eager && f.present && !is_table_role(f.role) && wants_children(e) &&
           !children_asked[e] && children_askable(f)) ||
          wants(names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"})) {
        ask(e, Ask::children, call(element, kAccessible, "GetChildren"));
        children_asked[e] = 1;
      }
      if (wants(names, {"AXPosition", "AXSize"})) {
        // The frame of an element out of view is not worth a request: a long list has most of
        // its rows there. Its states tell, from the tree or from this round.
        const bool gated = wants(names, {platform::kShown});
        if (gated && item) {
          if (!trusts_showing(element.owner) || shown(f.states) != false)
            ask(e, Ask::extents, extents_of(element));
        } else if (gated && states_asked[e]) {
          frame_after_states[e] = 1;
        } else {
          ask(e, Ask::extents, extents_of(element));
        }
      }
      if (wants(names, {"AXTitleUIElement"}))
        ask(e, Ask::relations, call(element, kAccessible, "GetRelationSet"));
    }
    auto take = [&](std::vector<DbusReply>& replies) {
      for (std::size_t i = 0; i < replies.size(); ++i) {
        auto [e, what] = asked[i];
        Facts& f = facts[e];
        const DbusReply& reply = replies[i];
        if (reply.status == Status::not_asked) {
          f.complete = false;
          continue;
        }
        switch (what) {
          case Ask::role:
            if (auto role = number_of(reply)) {
              f.present = true;
              f.role = *role;
              roles_[reads[e].element] = {*role, now};
            }
            break;
          case Ask::properties:
            read_properties(reply, f);
            break;
          case Ask::name:
            read_property(reply, "Name", f);
            break;
          case Ask::description:
            read_property(reply, "Description", f);
            break;
          case Ask::child_count:
            read_property(reply, "ChildCount", f);
            break;
          case Ask::states:
            if (auto states = states_of(reply)) {
              f.states = *states;
            } else {
              f.states_unread = true;
            }
            break;
          case Ask::children:
            f.children = references_of(reply).value_or(std::vector<AxElement>{});
            break;
          case Ask::extents:
            read_extents(reply, f);
            break;
          case Ask::relations:
            read_relations(reply, f);
            break;
          case Ask::attributes:
            f.object_attributes = text_map_of(reply);
            break;
          case Ask::text:
            if (auto text = text_of(reply)) {
              f.value = std::move(*text);
            } else if (reply.status != Status::answered) {
              f.value_unread = true;
            }
            break;
          case Ask::value:
            if (auto number = double_of(reply)) {
              f.value = *number;
            } else if (reply.status != Status::answered) {
              f.value_unread = true;
            }
            break;
          case Ask::table_rows:
            f.table_rows = int_property_of(reply);
            break;
          case Ask::table_columns:
            f.table_columns = int_property_of(reply);
            break;
          case Ask::table_header:
            f.first_header = reference_of(reply);
            break;
          case Ask::header_states:
            // Hidden column headers (a plain list) make no header row.
            if (auto states = states_of(reply)) f.header_shown = states->has(ATSPI_STATE_VISIBLE);
            break;
          case Ask::row_selected:
            f.row_selected = bool_of(reply);
            break;
          case Ask::cell_toggles:
            // The first action's name, unlike the list's, is not translated. A column that did
            // not answer in time is asked again next time, not taken for one that does not
            // toggle.
            if (reply.status != Status::timed_out)
              toggle_columns_[*columns_of[e]] = {text_of(reply) == std::string("toggle"), now};
            break;
          case Ask::extents_last: {
            Facts last;
            read_extents(reply, last);
            if (last.position && last.size && f.position && f.size) {
              double left = std::min(f.position->first, last.position->first);
              double top = std::min(f.position->second, last.position->second);
              double right = std::max(f.position->first + f.size->first,
                                      last.position->first + last.size->first);
              double bottom = std::max(f.position->second + f.size->second,
                                       last.position->second + last.size->second);
              f.position = AxPair{left, top};
              f.size = AxPair{right - left, bottom - top};
            }
            break;
          }
        }
      }
    };
    auto answers = transport_->exchange(calls, kCallTimeout, left());
    take(answers);
    for (std::size_t e = 0; e < reads.size(); ++e) {
      if (facts[e].present && states_asked[e] && !facts[e].states_unread)
        note_showing(reads[e].element.owner, facts[e].role, facts[e].states);
    }

    // Second round: what the first showed an element needs (its role, its child count).
    calls.clear();
    asked.clear();
    for (std::size_t e = 0; e < reads.size(); ++e) {
      Facts& f = facts[e];
      if (!f.present || !f.complete) continue;  // a vanished element reads as nothing at all
      if (frame_after_states[e] &&
          (f.states_unread || !trusts_showing(reads[e].element.owner) || shown(f.states) != false))
        ask(e, Ask::extents, extents_of(reads[e].element));
      if (rows[e]) {
        // A row's cells (or the column headers), named by their column: nothing is asked of the
        // toolkit until the walk reads one.
        if (columns_from[e]) f.table_columns = facts[*columns_from[e]].table_columns;
        if (!f.table_columns || !wants(reads[e].names, {"AXChildren"})) continue;
        columns_[rows[e]->table] = {*f.table_columns, now};
        auto [from, count] = column_span(rows[e]->table, *f.table_columns, now);
        for (std::int32_t c = from; c < from + count; ++c)
          f.children.push_back(table_cell_element(reads[e].element, c));
        continue;
      }
      // A cell without text in a column that toggles is a check box (GTK 3's toggle column);
      // an unticked one would read as an empty cell. A column is asked once, not each row.
      // Read for its tick alone, a cell is one when its role had to be asked again.
      if (f.role == ATSPI_ROLE_TABLE_CELL && f.name.empty() && f.child_count.value_or(0) == 0 &&
          columns_of[e] &&
          (wants(reads[e].names, {"AXRole"}) ||
           (names_read[e] && wants(reads[e].names, {"AXValue"})))) {
        if (auto toggles = known_toggles(*columns_of[e], now)) {
          if (*toggles) as_check_box(e, f, now);
        } else {
          auto& waiting = toggle_waiters[*columns_of[e]];
          if (waiting.empty())
            ask(e, Ask::cell_toggles,
                call(reads[e].element, "org.a11y.atspi.Action", "GetName", {std::int32_t{0}}));
          waiting.push_back(e);
        }
      }
      if (!settled[e]) by_role(e);
      if (is_table_role(f.role) && wants_children(e) && f.child_count.value_or(1) > 0) {
        const AxElement& table = reads[e].element;
        ask(e, Ask::table_rows,
            call(table, kProperties, "Get", {std::string(kTable), std::string("NRows")}));
        ask(e, Ask::table_columns,
            call(table, kProperties, "Get", {std::string(kTable), std::string("NColumns")}));
        ask(e, Ask::table_header, call(table, kTable, "GetColumnHeader", {std::int32_t{0}}));
        // One that counts more children than are ever asked for: whether it makes its cells on
        // demand (a spreadsheet), which then lists the cells in view.
        if (!states_asked[e] && f.child_count.value_or(0) > kChildrenAsked) {
          ask(e, Ask::states, call(table, kAccessible, "GetState"));
          states_asked[e] = 1;
        }
        // A small table's children come along, for a table that has rows of its own.
        if (!children_asked[e] && f.child_count.value_or(0) <= static_cast<int>(kEagerReads)) {
          ask(e, Ask::children, call(table, kAccessible, "GetChildren"));
          children_asked[e] = 1;
        }
        continue;
      }
      if (wants_children(e) && !children_asked[e] && f.child_count.value_or(1) > 0 &&
          children_askable(f))
        ask(e, Ask::children, call(reads[e].element, kAccessible, "GetChildren"));
    }
    auto more = transport_->exchange(calls, kCallTimeout, left());
    take(more);
    for (const auto& [column, cells] : toggle_waiters) {
      if (known_toggles(column, now).value_or(false)) {
        for (std::size_t e : cells)
          as_check_box(e, facts[e], now);
      }
    }

    // Tables: rows stand in for the cells when the cells are the table's children, with a row
    // of column headers when the table shows them; a large table whose children are rows of its
    // own has them read now.
    calls.clear();
    asked.clear();
    auto by_rows = [&](std::size_t e) {
      const Facts& f = facts[e];
      return f.present && f.complete && !rows[e] && is_table_role(f.role) && wants_children(e) &&
             cells_are_children(f);
    };
    for (std::size_t e = 0; e < reads.size(); ++e) {
      Facts& f = facts[e];
      // A cell found to be a check box after its role's requests went out: its tick.
      if (f.present && f.complete && f.role == ATSPI_ROLE_CHECK_BOX && !states_asked[e] &&
          wants(reads[e].names, {"AXValue"})) {
        ask(e, Ask::states, call(reads[e].element, kAccessible, "GetState"));
        states_asked[e] = 1;
      }
      if (by_rows(e)) {
        if (f.first_header)
          ask(e, Ask::header_states, call(*f.first_header, kAccessible, "GetState"));
      } else if (f.present && f.complete && !rows[e] && is_table_role(f.role) &&
                 wants_children(e) && !children_asked[e] && f.child_count.value_or(1) > 0 &&
                 children_askable(f)) {
        ask(e, Ask::children, call(reads[e].element, kAccessible, "GetChildren"));
      }
    }
    if (!calls.empty()) {
      auto last = transport_->exchange(calls, kCallTimeout, left());
      take(last);
    }
    for (std::size_t e = 0; e < reads.size(); ++e) {
      if (!by_rows(e)) continue;
      Facts& f = facts[e];
      f.children.clear();
      std::int32_t first_row = 0, row_count = std::min(*f.table_rows, kRowsListed);
      if (lists_cells_in_view(f)) {
        // A spreadsheet lists the cells in view: its first rows and columns are as far from
        // what the user sees as any others.
        auto window = cells_in_view(reads[e].element, left());
        if (!window) continue;
        in_view_[reads[e].element] = {*window, now};
        first_row = window->first_row;
        row_count = std::min(window->rows, kRowsListed);
      }
      if (f.header_shown) f.children.push_back(table_row_element(reads[e].element, std::nullopt));
      for (std::int32_t r = first_row; r < first_row + row_count; ++r)
        f.children.push_back(table_row_element(reads[e].element, r));
    }

    for (std::size_t e = 0; e < reads.size(); ++e) {
      Facts& f = facts[e];
      if (rows[e] && f.present) {
        // A row is as enabled as its table, and selected as the table says.
        f.states.bits |= std::uint64_t{1} << ATSPI_STATE_ENABLED;
        if (f.row_selected.value_or(false))
          f.states.bits |= std::uint64_t{1} << ATSPI_STATE_SELECTED;
        continue;
      }
      if (f.present && is_check_role(f.role) && wants(reads[e].names, {"AXValue"})) {
        if (f.states_unread) {
          f.value_unread = true;
        } else {
          f.value = check_value(f.role, f.states);
        }
      }
    }

    std::vector<std::optional<std::vector<AxValue>>> out(reads.size());
    for (std::size_t e = 0; e < reads.size(); ++e) {
      if (facts[e].complete) out[e] = values_of(reads[e].element.owner, facts[e], reads[e].names);
    }
    if (bulk) hand_out(out);
    return out;
  }

  // An app's tree as read at the start of a walk, and the elements the walk's reads have handed
  // out since (the children and title elements the next levels read).
  struct WalkTree {
    AppTree tree;
    std::chrono::steady_clock::time_point read_at;
    std::unordered_set<AxElement> handed_out;
  };

  // The tree's item for an element the walk reads: not an app (whose windows are read apart) nor
  // a table (whose rows are made here from its Table interface and its true child count).
  const TreeItem* tree_item(const AxElement& element) const {
    auto tree = trees_.find(element.owner);
    if (tree == trees_.end()) return nullptr;
    const TreeItem* item = tree->second.tree.find(element);
    if (item == nullptr || item->child_count < 0 || item->role == ATSPI_ROLE_APPLICATION ||
        is_table_role(item->role))
      return nullptr;
    return item;
  }

  // Reads, all at once, the whole tree of each app among the reads that has none for this walk:
  // one the walk has not reached from its earlier reads (a new walk), or one older than a walk.
  void read_trees(std::span<const AxRead> reads, std::chrono::milliseconds within) {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::string> owners;
    for (const auto& read : reads) {
      const AxElement& element = read.element;
      if (element.owner.empty() || table_row_of(element) || table_cell_of(element)) continue;
      if (std::find(owners.begin(), owners.end(), element.owner) != owners.end()) continue;
      auto tree = trees_.find(element.owner);
      if (tree != trees_.end() && now - tree->second.read_at < kRoleLifetime &&
          tree->second.handed_out.contains(element))
        continue;
      if (tree != trees_.end()) trees_.erase(tree);
      if (auto treeless = treeless_.find(element.owner); treeless != treeless_.end()) {
        if (now < treeless->second) continue;
        treeless_.erase(treeless);
      }
      owners.push_back(element.owner);
    }
    if (owners.empty()) return;
    std::vector<DbusCall> calls;
    for (const auto& owner : owners)
      calls.push_back(
          DbusCall{owner, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", {}});
    auto replies = transport_->exchange(calls, kCallTimeout, within);
    for (std::size_t i = 0; i < owners.size(); ++i) {
      if (replies[i].status == Status::not_asked) continue;
      auto items = tree_items_of(replies[i]);

      if (!items) {
        treeless_[owners[i]] = now + kTreelessFor;
        continue;
      }
      for (const auto& item : *items)
        note_showing(owners[i], item.role, item.states);
      trees_.insert_or_assign(owners[i], WalkTree{AppTree(std::move(*items)), now, {}});
    }
  }

  // Notes the elements a bulk read gave, which the walk's next reads may take from its trees.
  void hand_out(const std::vector<std::optional<std::vector<AxValue>>>& out) {
    auto note = [&](const AxElement& element) {
      if (auto tree = trees_.find(element.owner); tree != trees_.end())
        tree->second.handed_out.insert(element);
    };
    for (const auto& values : out) {
      if (!values) continue;
      for (const auto& value : *values) {
        if (const auto* element = std::get_if<AxElement>(&value)) {
          note(*element);
        } else if (const auto* elements = std::get_if<std::vector<AxElement>>(&value)) {
          for (const auto& one : *elements)
            note(one);
        }
      }
    }
  }

  // Whether the table's cells are its children (rows are then this layer's to make): its Table
  // interface answered, and it has at least a cell per row and column.
  // A table that makes its cells on demand has them as children too, however many it counts.
  static bool cells_are_children(const Facts& f) {
    if (!f.table_rows || !f.table_columns || *f.table_rows < 0 || *f.table_columns <= 0)
      return false;
    return counts_every_cell(f) || f.states.has(ATSPI_STATE_MANAGES_DESCENDANTS);
  }
  static bool counts_every_cell(const Facts& f) {
    return !f.child_count || static_cast<std::int64_t>(*f.child_count) >=
                                 static_cast<std::int64_t>(*f.table_rows) * *f.table_columns;
  }
  // A table that makes its cells on demand and counts fewer children than it has cells (a
  // spreadsheet's count stops at the largest 32-bit number): its rows are those in view.
  static bool lists_cells_in_view(const Facts& f) {
    return f.states.has(ATSPI_STATE_MANAGES_DESCENDANTS) && !counts_every_cell(f);
  }

  // Whether a table's column, as named by `column_element`, toggles, when read lately.
  std::optional<bool> known_toggles(const AxElement& column,
                                    std::chrono::steady_clock::time_point now) {
    auto found = toggle_columns_.find(column);
    if (found == toggle_columns_.end() || now - found->second.second >= kRoleLifetime)
      return std::nullopt;
    return found->second.first;
  }

  // Whether the element's children may be asked for all at once: not when it has too many,
  // nor when it makes them on demand (MANAGES_DESCENDANTS) and does not say how many it has.
  static bool children_askable(const Facts& f) {
    if (!f.child_count) return !f.states.has(ATSPI_STATE_MANAGES_DESCENDANTS);
    return *f.child_count <= kChildrenAsked;
  }

  // The columns a row of the table lists, as its first and its number: those in view of a table
  // that makes its cells on demand, else the first of `count`.
  std::pair<std::int32_t, std::int32_t> column_span(const AxElement& table, std::int32_t count,
                                                    std::chrono::steady_clock::time_point now) {
    auto found = in_view_.find(table);
    if (found != in_view_.end() && now - found->second.second < kRoleLifetime)
      return {found->second.first.first_column,
              std::min(found->second.first.columns, kColumnsRead)};
    return {0, std::min(count, kColumnsRead)};
  }

  // The rows and columns of the cells a table shows: from the cell at its top-left corner on
  // the screen to the one at its bottom-right. Nothing when the table does not tell them.
  std::optional<CellWindow> cells_in_view(const AxElement& table,
                                          std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    auto left = [&] {
      return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()),
                      std::chrono::milliseconds(0));
    };
    constexpr auto kScreen = static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN);
    DbusCall extents = call(table, "org.a11y.atspi.Component", "GetExtents", {kScreen});
    auto framed = transport_->exchange(std::span(&extents, 1), kCallTimeout, left());
    Facts frame;
    read_extents(framed.front(), frame);
    if (!frame.position || !frame.size || frame.size->first < 4 || frame.size->second < 4)
      return std::nullopt;
    const auto x = static_cast<std::int32_t>(frame.position->first);
    const auto y = static_cast<std::int32_t>(frame.position->second);
    const auto right = x + static_cast<std::int32_t>(frame.size->first) - 2;
    const auto bottom = y + static_cast<std::int32_t>(frame.size->second) - 2;
    std::vector<DbusCall> calls{
        call(table, "org.a11y.atspi.Component", "GetAccessibleAtPoint", {x + 1, y + 1, kScreen}),
        call(table, "org.a11y.atspi.Component", "GetAccessibleAtPoint", {right, bottom, kScreen})};
    auto corners = transport_->exchange(calls, kCallTimeout, left());
    auto top_left = reference_of(corners[0]);
    auto bottom_right = reference_of(corners[1]);
    if (!top_left || !bottom_right) return std::nullopt;
    calls = {call(*top_left, kAccessible, "GetIndexInParent"),
             call(*bottom_right, kAccessible, "GetIndexInParent")};
    auto indices = transport_->exchange(calls, kCallTimeout, left());
    auto first = int_of(indices[0]);
    auto last = int_of(indices[1]);
    if (!first || !last) return std::nullopt;
    calls = {call(table, kTable, "GetRowAtIndex", {*first}),
             call(table, kTable, "GetColumnAtIndex", {*first}),
             call(table, kTable, "GetRowAtIndex", {*last}),
             call(table, kTable, "GetColumnAtIndex", {*last})};
    auto places = transport_->exchange(calls, kCallTimeout, left());
    std::array<std::int32_t, 4> at{};
    for (std::size_t i = 0; i < at.size(); ++i) {
      auto place = int_of(places[i]);
      if (!place || *place < 0) return std::nullopt;
      at[i] = *place;
    }
    if (at[2] < at[0] || at[3] < at[1]) return std::nullopt;
    return CellWindow{at[0], at[2] - at[0] + 1, at[1], at[3] - at[1] + 1};
  }

  // A table's column count read lately.
  std::optional<std::int32_t> known_columns(const AxElement& table,
                                            std::chrono::steady_clock::time_point now) {
    auto found = columns_.find(table);
    if (found == columns_.end() || now - found->second.second >= kRoleLifetime) return std::nullopt;
    return found->second.first;
  }

  // The toolkit's own objects for the cells among the reads, and for the first and last cell of
  // the rows whose frame is read, asked for all at once; a cell asked for within about one walk
  // is taken as it was (a sorted table puts other rows there).
  void resolve_cells(std::vector<AxRead>& reads, std::chrono::milliseconds within) {
    if (cells_.size() > kRolesKept) cells_.clear();
    if (columns_.size() > kRolesKept) columns_.clear();
    if (in_view_.size() > kRolesKept) in_view_.clear();
    if (toggle_columns_.size() > kRolesKept) toggle_columns_.clear();
    auto now = std::chrono::steady_clock::now();
    auto deadline = now + within;
    auto left = [&] {
      return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now()),
                      std::chrono::milliseconds(0));
    };
    auto fresh = [&](const AxElement& cell) {
      auto known = cells_.find(cell);
      return known != cells_.end() && now - known->second.second < kRoleLifetime ? known
                                                                                 : cells_.end();
    };
    // The column counts of tables whose rows' frames are read without their cells known.
    std::vector<DbusCall> calls;
    std::vector<AxElement> tables;
    for (const auto& read : reads) {
      auto row = table_row_of(read.element);
      if (!row || !wants(read.names, {"AXPosition", "AXSize"}) || known_columns(row->table, now) ||
          std::find(tables.begin(), tables.end(), row->table) != tables.end())
        continue;
      calls.push_back(
          call(row->table, kProperties, "Get", {std::string(kTable), std::string("NColumns")}));
      tables.push_back(row->table);
    }
    if (!calls.empty()) {
      auto counts = transport_->exchange(calls, kCallTimeout, left());
      for (std::size_t i = 0; i < tables.size(); ++i)
        if (auto count = int_property_of(counts[i])) columns_[tables[i]] = {*count, now};
      calls.clear();
    }
    std::vector<AxElement> asked;
    std::unordered_set<AxElement> asked_once;
    auto ask_cell = [&](const AxElement& element, const TableCell& cell) {
      if (!asked_once.insert(element).second) return;
      const AxElement& table = cell.row.table;
      if (cell.row.index) {
        calls.push_back(call(table, kTable, "GetAccessibleAt", {*cell.row.index, cell.column}));
      } else {
        calls.push_back(call(table, kTable, "GetColumnHeader", {cell.column}));
      }
      asked.push_back(element);
    };
    for (auto& read : reads) {
      if (auto cell = table_cell_of(read.element)) {
        if (auto known = fresh(read.element); known != cells_.end()) {
          read.element = known->second.first;
        } else {
          ask_cell(read.element, *cell);
        }
      } else if (auto row = table_row_of(read.element);
                 row && wants(read.names, {"AXPosition", "AXSize"})) {
        auto [from, count] =
            column_span(row->table, known_columns(row->table, now).value_or(0), now);
        std::vector<std::int32_t> columns{from};
        if (count > 1) columns.push_back(from + count - 1);
        for (std::int32_t column : columns) {
          AxElement element = table_cell_element(read.element, column);
          if (fresh(element) == cells_.end()) ask_cell(element, TableCell{*row, column});
        }
      }
    }
    if (calls.empty()) return;
    auto replies = transport_->exchange(calls, kCallTimeout, left());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      // A cell the table does not give reads as a vanished element.
      if (auto real = reference_of(replies[i])) cells_[asked[i]] = {*real, now};
    }
    for (auto& read : reads) {
      if (!table_cell_of(read.element)) continue;
      if (auto known = fresh(read.element); known != cells_.end())
        read.element = known->second.first;
    }
  }

  std::vector<AxValue> values_of(const std::string& owner, const Facts& f,
                                 std::span<const std::string> names) {
    std::vector<AxValue> values(names.size());
    if (!f.present) return values;
    // Windows of an application: its window children that are not minimised.
    std::optional<std::vector<AxElement>> windows;
    std::optional<AxElement> active_window;
    if (f.role == ATSPI_ROLE_APPLICATION &&
        wants(names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"})) {
      windows.emplace();
      std::vector<DbusCall> calls;
      for (const auto& child : f.children) {
        calls.push_back(call(child, kAccessible, "GetRole"));
        calls.push_back(call(child, kAccessible, "GetState"));
      }
      auto replies = transport_->exchange(calls, kCallTimeout, kCallTimeout);
      for (std::size_t c = 0; c < f.children.size(); ++c) {
        auto child_role = number_of(replies[2 * c]);
        auto child_states = states_of(replies[2 * c + 1]);
        if (!child_role || !child_states) continue;
        roles_[f.children[c]] = {*child_role, std::chrono::steady_clock::now()};
        if (!is_window_role(*child_role) || child_states->has(ATSPI_STATE_ICONIFIED) ||
            !child_states->has(ATSPI_STATE_SHOWING))
          continue;
        windows->push_back(f.children[c]);
        // The last active one: an app lists a window it opens after the one it opened it from,
        // and for a moment both say they are active (LibreOffice's Save dialog over its
        // document, a tenth of a second), or the older one keeps saying so.
        if (child_states->has(ATSPI_STATE_ACTIVE)) active_window = f.children[c];
      }
    }

    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      if (n == "AXRole") {
        values[i] = ax_role(f.role, f.states);
      } else if (n == "AXSubrole") {
        if (auto sub = ax_subrole(f.role); !sub.empty()) values[i] = sub;
      } else if (n == "AXTitle") {
        values[i] = f.name;
      } else if (n == "AXDescription") {
        values[i] = f.description;
      } else if (n == "AXValue") {
        if (f.value) {
          values[i] = *f.value;
        } else if (f.value_unread) {
          values[i] = platform::AxUnread{};
        }
      } else if (f.states_unread && (n == "AXEnabled" || n == "AXFocused" || n == "AXSelected" ||
                                     n == "AXMinimized")) {
        values[i] = platform::AxUnread{};
      } else if (n == "AXEnabled") {
        // GTK 4 never sets ENABLED, and GTK 3 drops it from a half-ticked box: either state
        // means the user can work it.
        values[i] = f.states.has(ATSPI_STATE_ENABLED) || f.states.has(ATSPI_STATE_SENSITIVE);
      } else if (n == "AXFocused") {
        values[i] = f.states.has(ATSPI_STATE_FOCUSED);
      } else if (n == "AXSelected") {
        // A tab's being the selected one is its value.
        values[i] = f.states.has(ATSPI_STATE_SELECTED) && f.role != ATSPI_ROLE_PAGE_TAB;
      } else if (n == "AXMinimized") {
        values[i] = f.states.has(ATSPI_STATE_ICONIFIED);
      } else if (n == platform::kShown) {
        if (!f.states_unread && trusts_showing(owner)) {
          if (auto in_view = shown(f.states)) values[i] = *in_view;
        }
      } else if (n == "AXPressed") {
        if (f.states_unread) {
          values[i] = platform::AxUnread{};
        } else {
          values[i] = f.states.has(ATSPI_STATE_PRESSED);
        }
      } else if (n == "AXPosition") {
        if (f.position) values[i] = *f.position;
      } else if (n == "AXSize") {
        if (f.size) values[i] = *f.size;
      } else if (n == "AXChildren") {
        values[i] = f.role == ATSPI_ROLE_APPLICATION && windows ? *windows : f.children;
      } else if (n == "AXPlaceholderValue") {
        if (auto found = f.object_attributes.find("placeholder-text");
            found != f.object_attributes.end())
          values[i] = found->second;
      } else if (n == "AXTitleUIElement") {
        if (f.labelled_by) values[i] = *f.labelled_by;
      } else if (n == "AXWindows") {
        if (windows) values[i] = *windows;
      } else if (n == "AXFocusedWindow") {
        if (active_window) values[i] = *active_window;
      } else if (n == "AXMainWindow") {
        if (windows && !windows->empty()) values[i] = windows->front();
      }
    }
    return values;
  }

  // The toolkit of the app on `owner`, asked once per app; nothing when it did not answer
  // within `within` (it is asked again next time). `copies`: how many times the question goes
  // out at once, one per connection to the app.
  const Toolkit* toolkit_of(const std::string& owner, std::chrono::milliseconds within,
                            std::size_t copies = 1) {
    if (auto known = toolkits_.find(owner); known != toolkits_.end()) return &known->second;
    std::vector<DbusCall> calls;
    for (std::size_t copy = 0; copy < std::max<std::size_t>(copies, 1); ++copy)
      for (const char* property : {"ToolkitName", "Version"})
        calls.push_back(
            DbusCall{owner,
                     kRoot,
                     kProperties,
                     "Get",
                     {std::string("org.a11y.atspi.Application"), std::string(property)}});
    auto replies = transport_->exchange(calls, kCallTimeout, within);
    std::optional<std::string> name;
    std::string version;
    for (std::size_t i = 0; i + 1 < replies.size() && !name; i += 2) {
      name = text_property_of(replies[i]);
      if (name) version = text_property_of(replies[i + 1]).value_or("");
    }
    if (!name) return nullptr;
    if (toolkits_.size() > kRolesKept) toolkits_.clear();
    Toolkit toolkit;
    toolkit.qt = name->size() >= 2 && (*name)[0] == 'Q' && (*name)[1] == 't';
    toolkit.gtk4 = g_ascii_strcasecmp(name->c_str(), "GTK") == 0 &&
                   g_ascii_strtoull(version.c_str(), nullptr, 10) >= 4;
    return &toolkits_.insert_or_assign(owner, toolkit).first->second;
  }

  // Whether the app on `owner` may be asked for all its Accessible properties at once. Qt 5
  // ends the whole app on that request (a crash in its bridge), so a Qt app is asked for each
  // property on its own; so is an app whose toolkit did not answer within `within`.
  bool answers_get_all(const std::string& owner, std::chrono::milliseconds within) {
    const Toolkit* toolkit = toolkit_of(owner, within);
    return toolkit != nullptr && !toolkit->qt;
  }

  // Notes an app whose toolkit sets SHOWING on what it shows inside its windows, seen from one
  // element's role and states.
  void note_showing(const std::string& owner, guint role, const StateSet& states) {
    if (states.has(ATSPI_STATE_SHOWING) && !is_window_role(role) && role != ATSPI_ROLE_APPLICATION)
      shows_inside_.insert(owner);
  }

  // Whether the app on `owner` is one whose VISIBLE without SHOWING means out of view: its
  // toolkit sets SHOWING on the elements inside its windows (GTK 3, Qt, Chromium). GTK 4.8 sets
  // it on its windows alone; there the frame against the window and the scroll area decides.
  bool trusts_showing(const std::string& owner) const { return shows_inside_.contains(owner); }

  // Connects to an app when it is first found, as a client of the desktop's accessibility
  // library is connected before it reads: the connections a walk of it uses are opened, and the
  // app's toolkit is asked for once on each of them (which completes their handshakes and tells
  // how its elements may be asked for their names), so that its first read waits for neither.
  void connect_app(const std::string& owner) {
    if (connected_.contains(owner)) return;
    if (connected_.size() > kRolesKept) connected_.clear();
    const std::size_t lanes = transport_->open_lanes(owner, kCallTimeout);
    if (lanes == 0) return;  // not answering: connected when it next is found
    connected_.insert(owner);
    (void)toolkit_of(owner, kCallTimeout, lanes);
  }

  // Maps the processes on the accessibility bus to their connections.
  void refresh_apps() {
    auto listed =
        one(call(AxElement{"org.a11y.atspi.Registry", kRoot}, kAccessible, "GetChildren"));
    auto apps = references_of(listed);
    if (!apps) return;
    std::vector<DbusCall> calls;
    for (const auto& app : *apps)
      calls.push_back(DbusCall{"org.freedesktop.DBus",
                               "/org/freedesktop/DBus",
                               "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID",
                               {app.owner}});
    auto pids = transport_->exchange(calls, kCallTimeout, kCallTimeout);
    app_buses_.clear();
    for (std::size_t i = 0; i < apps->size(); ++i) {
      if (auto pid = number_of(pids[i]))
        app_buses_[static_cast<std::int32_t>(*pid)] = (*apps)[i].owner;
    }
  }

  // org.a11y.Status IsEnabled on the session bus.
  bool set_status_enabled(bool value) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) {
      g_error_free(error);
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(value)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kCallTimeout.count()), nullptr, &error);
    g_object_unref(session);
    if (!reply) {
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  std::mutex mutex_;
  std::unique_ptr<AtspiTransport> transport_;
  // Roles read lately: a later read of the same element that needs only its role to decide what
  // to ask (a walk's second look at an element) does not ask for it again.
  std::unordered_map<AxElement, std::pair<guint, std::chrono::steady_clock::time_point>> roles_;
  std::unordered_map<std::int32_t, std::string> app_buses_;
  // The whole trees of the apps the current walk reads, by their connection, and the apps that
  // cannot give one with the time they are asked again.
  std::unordered_map<std::string, WalkTree> trees_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> treeless_;
  // By connection: the apps' toolkits, and the apps seen to set SHOWING inside their windows.
  std::unordered_map<std::string, Toolkit> toolkits_;
  std::unordered_set<std::string> shows_inside_;
  std::unordered_set<std::string> connected_;  // apps connected to: see connect_app
  // The toolkit's objects for the table cells this layer names, and tables' column counts with
  // the time they were read.
  std::unordered_map<AxElement, std::pair<AxElement, std::chrono::steady_clock::time_point>> cells_;
  std::unordered_map<AxElement, std::pair<std::int32_t, std::chrono::steady_clock::time_point>>
      columns_;
  // The cells in view of the tables that make their cells on demand, with the time they were
  // read.
  std::unordered_map<AxElement, std::pair<CellWindow, std::chrono::steady_clock::time_point>>
      in_view_;
  // Whether a table's column holds toggles, by the column's header cell, with the time it was
  // read: every row's cell in it is the same kind.
  std::unordered_map<AxElement, std::pair<bool, std::chrono::steady_clock::time_point>>
      toggle_columns_;
};

// The accessibility bus's address, from the session bus's org.a11y.Bus.
std::optional<std::string> accessibility_bus_address() {
  if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kCallTimeout.count()),
      nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::string out = address;
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::unique_ptr<platform::Accessibility> make_atspi_accessibility() {
  auto address = accessibility_bus_address();
  if (!address) {
    core::log("ax", "no accessibility bus; reading other apps is unavailable");
    return platform::make_unavailable_accessibility();
  }
  auto transport = AtspiTransport::connect(*address);
  if (!transport) return platform::make_unavailable_accessibility();
  return std::make_unique<AtspiAccessibility>(std::move(transport));
}

}  // namespace linux_atspi
