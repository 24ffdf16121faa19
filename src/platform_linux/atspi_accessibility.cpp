// AX vocabulary to AT-SPI2: roles and states become AX roles and flags, relations become the
// title element, Component extents become position and size, and org.a11y.Status IsEnabled
// stands for the writable "manual accessibility" attributes. The requests that many elements
// need go out together over the transport and are answered back to back: a first round asks
// every element for its role, states and names, a second only what its role and child count
// call for (children, extents, text, placeholder, value).
#include "platform_linux/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "platform_linux/atspi_replies.h"
#include "platform_linux/atspi_transport.h"

namespace platform_linux {
namespace {

using platform::AxElement;
using platform::AxPair;
using platform::AxRead;
using platform::AxValue;
namespace code = platform::ax_code;
using Status = DbusReply::Status;

// The limit for one bus request. Public reads that set no budget of their own are built from it,
// and the direct session-bus calls pass its count as milliseconds.
constexpr auto kCallTimeout = std::chrono::milliseconds(1500);
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// An element's role does not change; a remembered one is trusted for about one walk.
constexpr auto kRoleLifetime = std::chrono::milliseconds(2500);
// When the role cache holds more than this, the next read_many empties it whole. The size is
// checked only at the start of a read, so one large read can pass it.
constexpr std::size_t kRolesKept = 20000;
// Up to and including this many elements in one read, children are asked for in the first round. A
// read of 65 waits for the child counts instead.
constexpr std::size_t kEagerReads = 64;

// The states matter for ATSPI_ROLE_TEXT alone, where MULTI_LINE separates a text area from a text
// field. That is why read_many fetches the states of such an element even when only AXRole is
// wanted; another role that comes to depend on a state needs the same there. Roles not listed
// become AXUnknown.
std::string ax_role(guint role, const StateSet& states) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXButton";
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
    case ATSPI_ROLE_MENU:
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
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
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
    case ATSPI_ROLE_TABLE_CELL:
      return "AXCell";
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

// Tells apart elements that share an AX role: a page tab reads as AXRadioButton and a password
// entry as AXTextField, and only the subrole marks them. An empty string means no subrole, and
// values_of then leaves the value unset.
std::string ax_subrole(guint role) {
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return "AXSecureTextField";
  if (role == ATSPI_ROLE_PAGE_TAB) return "AXTabButton";
  return {};
}

// The roles values_of accepts as windows among an application's children. Dialogs, alerts and file
// choosers count too, although ax_role does not call them AXWindow.
bool is_window_role(guint role) {
  return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
         role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

// This and the next two predicates decide where AXValue comes from: the Text interface, the Value
// interface or the CHECKED state. They share no role, so an element has at most one source for its
// value.
bool is_text_role(guint role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT;
}

bool is_value_role(guint role) {
  return role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_PROGRESS_BAR;
}

// Toggle buttons belong here although their AX role is AXButton, so they also answer AXValue with
// 1.0 or 0.0.
bool is_check_role(guint role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
         role == ATSPI_ROLE_TOGGLE_BUTTON;
}

// True when at least one of the requested names is in `any`; an empty request wants nothing.
bool wants(std::span<const std::string> names, std::initializer_list<std::string_view> any) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return std::find(any.begin(), any.end(), n) != any.end();
  });
}

DbusCall call(const AxElement& element, const char* interface, const char* member,
              std::vector<DbusArg> args = {}) {
  return DbusCall{element.owner, element.path, interface, member, std::move(args)};
}

// Public methods that touch the bus or the caches take mutex_ and hold it through their bus
// exchanges, so calls from several threads run one after another. The private helpers expect it to
// be held already and must not lock it, since std::mutex is not recursive.
class AtspiAccessibility final : public platform::Accessibility {
 public:
  // The transport must not be null, as it is used without a check; make_atspi_accessibility tests
  // it first.
  explicit AtspiAccessibility(std::unique_ptr<AtspiTransport> transport)
      : transport_(std::move(transport)) {}

  bool trusted() override { return true; }

  // Looks in the remembered map first, so a known process costs no bus request. A miss rebuilds
  // the map and looks again, which finds an app that joined the bus since. The element returned is
  // the root object of the app's connection.
  std::optional<AxElement> application(std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    if (pid <= 0) return std::nullopt;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (auto found = app_buses_.find(pid); found != app_buses_.end())
        return AxElement{found->second, kRoot};
      refresh_apps();
    }
    return std::nullopt;
  }

  // Takes no lock itself because attributes() does. One name always gives back one value, possibly
  // empty, so front() is valid.
  AxValue attribute(const AxElement& element, std::string_view name) override {
    std::string names[] = {std::string(name)};
    return attributes(element, names).front();
  }

  std::vector<AxValue> attributes(const AxElement& element,
                                  std::span<const std::string> names) override {
    std::lock_guard lock(mutex_);
    AxRead read{element, names};
    // Two rounds, each with its own time-out.
    auto values = read_many(std::span(&read, 1), 2 * kCallTimeout);
    if (values.front()) return std::move(*values.front());
    // The read ran out of time before every request was sent. This method cannot report that, so
    // the caller gets one empty value per name, the same as for a vanished element.
    return std::vector<AxValue>(names.size());
  }

  // Results stand in the order of `reads`. An entry without a list means the time ran out before
  // all its requests were sent; a list of empty values means the element gave no role. Callers can
  // tell "not read" from "gone" this way.
  std::vector<std::optional<std::vector<AxValue>>> attributes_of(
      std::span<const AxRead> reads, std::chrono::milliseconds within) override {
    std::lock_guard lock(mutex_);
    return read_many(reads, within);
  }

  // The two accessibility flags are switched for the whole session, so `element` plays no part in
  // them. AXFocused can only be set to true; a request to clear it ends as unsupported, like any
  // other name.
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
      // A time-out may only mean a busy app, so it is kept apart from the other failures, which
      // are reported as an invalid element.
      return reply.status == Status::timed_out ? code::kCannotComplete : code::kInvalidElement;
    }
    return code::kAttributeUnsupported;
  }

  std::vector<std::string> action_names(const AxElement& element) override {
    std::lock_guard lock(mutex_);
    return action_names_of(one(call(element, "org.a11y.atspi.Action", "GetActions")));
  }

 private:
  // Sends a single request and waits for it. It relies on the transport giving one reply for each
  // request, whatever the outcome.
  DbusReply one(DbusCall request) {
    auto replies = transport_->exchange(std::span(&request, 1), kCallTimeout, kCallTimeout);
    return std::move(replies.front());
  }

  // Reads the named attributes of several elements: one round of requests for all of them, and
  // a second for what the first showed each one needs.
  std::vector<std::optional<std::vector<AxValue>>> read_many(std::span<const AxRead> reads,
                                                             std::chrono::milliseconds within) {
    // One deadline covers both rounds, so a slow first round leaves less time for the second.
    // left() stops at zero, so the transport never gets a negative budget.
    auto deadline = std::chrono::steady_clock::now() + within;
    auto left = [&] {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      return std::max(rest, std::chrono::milliseconds(0));
    };
    // facts, states_asked, children_asked and settled all use the element's index in `reads`. The
    // facts fill up over both rounds and become values only at the end.
    std::vector<Facts> facts(reads.size());
    auto now = std::chrono::steady_clock::now();
    if (roles_.size() > kRolesKept) roles_.clear();

    // First round: what the names ask for and does not depend on the role.
    enum class Ask {
      role,
      properties,
      states,
      children,
      extents,
      relations,
      attributes,
      text,
      value
    };
    // calls and asked grow together: reply i answers calls[i], and asked[i] says which element and
    // which fact it is for. Requests must be added through ask(), or the replies would land on the
    // wrong facts.
    std::vector<DbusCall> calls;
    std::vector<std::pair<std::size_t, Ask>> asked;
    auto ask = [&](std::size_t e, Ask what, DbusCall request) {
      calls.push_back(std::move(request));
      asked.emplace_back(e, what);
    };
    // These marks keep a request from going out twice when both the names and the role call for
    // it, or when the second round comes to an element the first has already served.
    std::vector<char> states_asked(reads.size(), 0);
    std::vector<char> children_asked(reads.size(), 0);
    std::vector<char> settled(reads.size(), 0);  // its role's requests are out
    auto wants_children = [&](std::size_t e) {
      return wants(reads[e].names, {"AXChildren"}) ||
             (facts[e].role == ATSPI_ROLE_APPLICATION &&
              wants(reads[e].names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"}));
    };
    // The requests that depend on the element's role.
    auto by_role = [&](std::size_t e) {
      // Needs facts[e].role to be known. It runs in the first round for a remembered role and in
      // the second for one just read, and settled keeps it to one run per element.
      Facts& f = facts[e];
      const AxElement& element = reads[e].element;
      auto names = reads[e].names;
      settled[e] = 1;
      // A check role takes its value from the CHECKED state, and a text role needs MULTI_LINE to
      // pick its AX role. In both cases the names alone did not show that states were needed.
      bool role_states = (wants(names, {"AXValue"}) && is_check_role(f.role)) ||
                         (wants(names, {"AXRole"}) && f.role == ATSPI_ROLE_TEXT);
      if (role_states && !states_asked[e]) {
        ask(e, Ask::states, call(element, kAccessible, "GetState"));
        states_asked[e] = 1;
      }
      if (wants(names, {"AXPlaceholderValue"}) && is_text_role(f.role))
        ask(e, Ask::attributes, call(element, kAccessible, "GetAttributes"));
      if (wants(names, {"AXValue"})) {
        if (is_text_role(f.role)) {
          // Offsets 0 to -1 ask for the whole text, as -1 stands for its end.
          ask(e, Ask::text,
              call(element, "org.a11y.atspi.Text", "GetText",
                   {static_cast<std::int32_t>(0), static_cast<std::int32_t>(-1)}));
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
    for (std::size_t e = 0; e < reads.size(); ++e) {
      const AxElement& element = reads[e].element;
      auto names = reads[e].names;
      Facts& f = facts[e];
      // A fresh remembered role saves the GetRole request and lets the role's own requests join
      // the first round. The element then counts as present without having answered, and the hit
      // does not extend the entry's lifetime.
      if (auto known = roles_.find(element);
          known != roles_.end() && now - known->second.second < kRoleLifetime) {
        f.present = true;
        f.role = known->second.first;
      } else {
        ask(e, Ask::role, call(element, kAccessible, "GetRole"));
      }
      // Its child count comes with the names; without them, children are asked for anyway.
      if (wants(names, {"AXTitle", "AXDescription"}))
        ask(e, Ask::properties, call(element, kProperties, "GetAll", {std::string(kAccessible)}));
      if (wants(names, {"AXEnabled", "AXFocused", "AXSelected", "AXMinimized"})) {
        ask(e, Ask::states, call(element, kAccessible, "GetState"));
        states_asked[e] = 1;
      }
      if (f.present) by_role(e);
      // An app's windows are its children: whatever its role turns out to be, they are wanted.
      if ((eager && wants_children(e)) ||
          wants(names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"})) {
        ask(e, Ask::children, call(element, kAccessible, "GetChildren"));
        children_asked[e] = 1;
      }
      // One GetExtents reply serves both position and size. Screen coordinates are asked for, so
      // the position is not relative to the element's window.
      if (wants(names, {"AXPosition", "AXSize"}))
        ask(e, Ask::extents,
            call(element, "org.a11y.atspi.Component", "GetExtents",
                 {static_cast<std::uint32_t>(ATSPI_COORD_TYPE_SCREEN)}));
      if (wants(names, {"AXTitleUIElement"}))
        ask(e, Ask::relations, call(element, kAccessible, "GetRelationSet"));
    }
    // Files each reply under the fact it was asked for. A request never sent makes the whole
    // element incomplete, while a request that failed leaves just that fact at its default.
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
            // Apart from a remembered role, this reply alone marks an element as present. Without
            // it every value of the element stays empty, whatever its other requests returned.
            if (auto role = number_of(reply)) {
              f.present = true;
              f.role = *role;
              // Stamped with the time the read began rather than when the reply came, so an entry
              // lapses slightly early and not late.
              roles_[reads[e].element] = {*role, now};
            }
            break;
          case Ask::properties:
            read_properties(reply, f);
            break;
          case Ask::states:
            // A failed GetState becomes an empty set, so the flags of a present element read as
            // false and not as missing.
            f.states = states_of(reply).value_or(StateSet{});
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
            if (auto text = text_of(reply)) f.value = std::move(*text);
            break;
          case Ask::value:
            if (auto number = double_of(reply)) f.value = *number;
            break;
        }
      }
    };
    auto answers = transport_->exchange(calls, kCallTimeout, left());
    take(answers);

    // Second round: what the first showed an element needs (its role, its child count).
    calls.clear();
    // take() counts from zero in asked, so both lists must be emptied before the second round.
    asked.clear();
    for (std::size_t e = 0; e < reads.size(); ++e) {
      Facts& f = facts[e];
      if (!f.present || !f.complete) continue;  // a vanished element reads as nothing at all
      if (!settled[e]) by_role(e);
      // An unknown child count is taken as 1, so the children are still asked for. In a read of
      // 200 elements with titles where 150 report a count of 0, only the other 50 get a
      // GetChildren request.
      if (wants_children(e) && !children_asked[e] && f.child_count.value_or(1) > 0)
        ask(e, Ask::children, call(reads[e].element, kAccessible, "GetChildren"));
    }
    auto more = transport_->exchange(calls, kCallTimeout, left());
    take(more);
    // Done after both rounds because the states of a check role may arrive in either.
    for (std::size_t e = 0; e < reads.size(); ++e) {
      Facts& f = facts[e];
      if (f.present && is_check_role(f.role) && wants(reads[e].names, {"AXValue"}))
        f.value = f.states.has(ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
    }

    std::vector<std::optional<std::vector<AxValue>>> out(reads.size());
    for (std::size_t e = 0; e < reads.size(); ++e) {
      if (facts[e].complete) out[e] = values_of(facts[e], reads[e].names);
    }
    return out;
  }

  // Gives one value per name in the same order, left empty where the fact is missing or the name
  // is not known. For an application asked about its windows it makes another exchange, with a
  // time-out of its own and not the caller's remaining budget.
  std::vector<AxValue> values_of(const Facts& f, std::span<const std::string> names) {
    std::vector<AxValue> values(names.size());
    if (!f.present) return values;
    // Windows of an application: its window children that are not minimised.
    std::optional<std::vector<AxElement>> windows;
    std::optional<AxElement> active_window;
    if (f.role == ATSPI_ROLE_APPLICATION &&
        wants(names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"})) {
      // Set even when no child qualifies, so an application without shown windows answers
      // AXWindows with an empty list, while another kind of element gives no value.
      windows.emplace();
      std::vector<DbusCall> calls;
      for (const auto& child : f.children) {
        calls.push_back(call(child, kAccessible, "GetRole"));
        calls.push_back(call(child, kAccessible, "GetState"));
      }
      auto replies = transport_->exchange(calls, kCallTimeout, kCallTimeout);
      // Each child has two replies in a row: role at 2c, states at 2c + 1. Child 3, for example,
      // reads replies 6 and 7, so the two push_back calls above must keep their order.
      for (std::size_t c = 0; c < f.children.size(); ++c) {
        auto child_role = number_of(replies[2 * c]);
        auto child_states = states_of(replies[2 * c + 1]);
        // A child is judged only when both replies came; otherwise it is left out of the windows.
        if (!child_role || !child_states) continue;
        roles_[f.children[c]] = {*child_role, std::chrono::steady_clock::now()};
        // A window must be SHOWING as well as not ICONIFIED, so one that is hidden without being
        // minimised is left out too.
        if (!is_window_role(*child_role) || child_states->has(ATSPI_STATE_ICONIFIED) ||
            !child_states->has(ATSPI_STATE_SHOWING))
          continue;
        windows->push_back(f.children[c]);
        // If several windows claim to be active, the first in child order is kept.
        if (child_states->has(ATSPI_STATE_ACTIVE) && !active_window) active_window = f.children[c];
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
        if (f.value) values[i] = *f.value;
      } else if (n == "AXEnabled") {
        values[i] = f.states.has(ATSPI_STATE_ENABLED);
      } else if (n == "AXFocused") {
        values[i] = f.states.has(ATSPI_STATE_FOCUSED);
      } else if (n == "AXSelected") {
        values[i] = f.states.has(ATSPI_STATE_SELECTED);
      } else if (n == "AXMinimized") {
        values[i] = f.states.has(ATSPI_STATE_ICONIFIED);
      } else if (n == "AXPosition") {
        if (f.position) values[i] = *f.position;
      } else if (n == "AXSize") {
        if (f.size) values[i] = *f.size;
      } else if (n == "AXChildren") {
        // An application's children are narrowed to its shown windows only when the same read also
        // asks for a window attribute. AXChildren without one returns every child.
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
        // The main window is the first shown one in child order, which need not be the active one.
        if (windows && !windows->empty()) values[i] = windows->front();
      }
    }
    return values;
  }

  // Maps the processes on the accessibility bus to their connections.
  void refresh_apps() {
    // The registry's root lists the applications as its children, and the bus itself then tells
    // which process owns each connection.
    auto listed =
        one(call(AxElement{"org.a11y.atspi.Registry", kRoot}, kAccessible, "GetChildren"));
    auto apps = references_of(listed);
    // When the list cannot be read, the old map stays in use.
    if (!apps) return;
    std::vector<DbusCall> calls;
    for (const auto& app : *apps)
      calls.push_back(DbusCall{"org.freedesktop.DBus",
                               "/org/freedesktop/DBus",
                               "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID",
                               {app.owner}});
    auto pids = transport_->exchange(calls, kCallTimeout, kCallTimeout);
    // Rebuilt from nothing so that processes no longer on the bus drop out. pids[i] belongs to
    // (*apps)[i]; an app whose process id could not be read is skipped, and if one process has
    // several connections the last listed is kept.
    app_buses_.clear();
    for (std::size_t i = 0; i < apps->size(); ++i) {
      if (auto pid = number_of(pids[i]))
        app_buses_[static_cast<std::int32_t>(*pid)] = (*apps)[i].owner;
    }
  }

  // org.a11y.Status IsEnabled on the session bus.
  bool set_status_enabled(bool value) {
    // GLib sets the error exactly when a call returns null, so each failure path frees it and the
    // success path has none to free. The call blocks for up to kCallTimeout with mutex_ held.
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
    // Drops only the reference g_bus_get_sync gave; the session connection is shared within the
    // process.
    g_object_unref(session);
    if (!reply) {
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  // Guards the transport and both maps below.
  std::mutex mutex_;
  std::unique_ptr<AtspiTransport> transport_;
  // Roles read lately: a later read of the same element that needs only its role to decide what
  // to ask (a walk's second look at an element) does not ask for it again.
  std::unordered_map<AxElement, std::pair<guint, std::chrono::steady_clock::time_point>> roles_;
  // Process id to bus connection name. It is filled by refresh_apps, which runs only when
  // application() misses.
  std::unordered_map<std::int32_t, std::string> app_buses_;
};

// The accessibility bus's address, from the session bus's org.a11y.Bus.
std::optional<std::string> accessibility_bus_address() {
  // The environment variable takes precedence over asking the session bus; an empty one counts as
  // unset.
  if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_error_free(error);
    return std::nullopt;
  }
  // The expected type "(s)" turns a reply of another shape into an error, so the unpacking below
  // can rely on finding one string.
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
  // "&s" lends a pointer into the reply without copying, so the string must be copied before the
  // reply is released.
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

}  // namespace platform_linux
