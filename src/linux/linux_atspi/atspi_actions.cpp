/*
 * Operates the controls of other programs over the accessibility bus with GDBus, as a layer around
 * a reader that already answers most questions. The factory at the end opens a bus connection and
 * hands it with the reader to the wrapper class, or gives back the reader alone when there is
 * nothing to connect to. Reads the wrapper does not answer itself go on to the reader; writes,
 * actions and selections become D-Bus calls that all pass through one function, whose reply is
 * then turned into a platform result code. One mutex covers the connection and the per-app cache:
 * the public entry points take it, and the private helpers rely on it being held.
 */
#include "linux_atspi/atspi_actions.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "linux_atspi/atspi_replies.h"

namespace linux_atspi {
namespace {

using platform::AxElement;
using platform::AxPair;
using platform::AxValue;
namespace code = platform::ax_code;

// Milliseconds for one D-Bus call, not for one operation: a method that makes five calls can wait
// five times this long, with the mutex held throughout.
constexpr int kCallTimeoutMs = 1500;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// Upper bound on the elements that find_in_windows tests in one search. Each of them costs at
// least one round trip to the app, so the bound is what keeps a huge tree from blocking the
// caller.
constexpr std::size_t kSearchLimit = 600;

// The toolkit's action names that stand for pressing a control. Firefox names a box's action by
// what it does now ("check", "uncheck"), a list option's "select" and a drop-down's "open".
constexpr std::string_view kPressNames[] = {"click", "press",   "toggle", "jump",
                                            "check", "uncheck", "select", "open"};

// Lets unique_ptr give up a GVariant reference. It needs no null check, since unique_ptr does not
// run its deleter on a null pointer.
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// The outcome of one call: either a value, or none and a hint why. timed_out has a meaning only
// when value is empty, and error_code() uses it to tell a slow app from an element that is gone.
struct Reply {
  Variant value;
  bool timed_out = false;
  explicit operator bool() const { return static_cast<bool>(value); }
};

// Finds the address of the accessibility bus, which is a bus of its own beside the session bus. A
// non-empty environment variable wins; otherwise the session bus is asked for it. Gives nullopt
// when there is no session bus or the request fails.
std::optional<std::string> bus_address() {
  if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  // The reply does not depend on the connection, so this reference is dropped before the result is
  // looked at and both outcomes below are covered.
  g_object_unref(session);
  if (!reply) {
    g_error_free(error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  // The "&s" format lends a pointer into the reply instead of copying, so the string has to be
  // copied into out before the reply is released.
  g_variant_get(reply, "(&s)", &address);
  std::string out = address;
  g_variant_unref(reply);
  return out;
}

// Adds operating to a reading Accessibility. The lock is a plain std::mutex, so a method that
// holds it must call only helpers that do not lock: calling back into attribute() or
// perform_action() from one of them would deadlock.
class AtspiOperating final : public platform::Accessibility {
 public:
  AtspiOperating(std::unique_ptr<platform::Accessibility> reader, GDBusConnection* bus,
                 WindowOrigin window_origin)
      : reader_(std::move(reader)), bus_(bus), window_origin_(std::move(window_origin)) {}
  ~AtspiOperating() override { g_object_unref(bus_); }

  bool trusted() override { return reader_->trusted(); }
  std::vector<std::int32_t> application_pids() override { return reader_->application_pids(); }
  std::optional<AxElement> application(std::int32_t pid) override {
    return reader_->application(pid);
  }
  // Goes straight to the reader without taking mutex_, so the names that attribute() treats
  // specially are not treated specially in this list form.
  std::vector<AxValue> attributes(const AxElement& element,
                                  std::span<const std::string> names) override {
    return reader_->attributes(element, names);
  }
  // A snapshot reads a whole tree level in one round through the reader's own connections.
  std::vector<std::optional<std::vector<AxValue>>> attributes_of(
      std::span<const platform::AxRead> reads, std::chrono::milliseconds within) override {
    return reader_->attributes_of(reads, within);
  }

  // Answers one attribute by name. The names tested below are worked out here with calls of their
  // own, and what matches none of them falls through to the reader at the end. An empty AxValue
  // means that there is no such value or that the app did not answer.
  AxValue attribute(const AxElement& element, std::string_view name) override {
    std::lock_guard lock(mutex_);
    // Table rows are sorted out first, so that none of the element queries below is sent for them:
    // the parent is the table they were derived from, and the rest is the reader's business.
    if (auto row = table_row_of(element)) {
      if (name == "AXParent") return row->table;
      return reader_->attribute(element, name);
    }
    if (name == "AXPosition") return on_screen(element);
    if (name == "AXValue") return text_or_value(element);
    if (name == "AXParent") {
      auto parent = parent_of(element);
      if (parent) return *parent;
      return {};
    }
    // Here the element is expected to be the application, because its children are taken as the
    // windows to search. The state test shifts the wanted bit down to bit 0 and masks it; the
    // shift binds tighter than the &.
    if (name == "AXFocusedUIElement") {
      if (auto found = find_in_windows(
              element, [&](const AxElement& e) { return states(e) >> ATSPI_STATE_FOCUSED & 1U; }))
        return *found;
      return {};
    }
    if (name == "AXMenuBar") {
      if (auto found = find_in_windows(
              element, [&](const AxElement& e) { return role(e) == ATSPI_ROLE_MENU_BAR; }))
        return *found;
      return {};
    }
    if (name == "AXVerticalScrollBar" || name == "AXHorizontalScrollBar") {
      const auto wanted =
          name == "AXVerticalScrollBar" ? ATSPI_STATE_VERTICAL : ATSPI_STATE_HORIZONTAL;
      // Looks through the direct children only. The role is compared first, so the second call,
      // for the states, is made just for children that are scroll bars.
      auto bar_among = [&](const AxElement& holder) -> std::optional<AxElement> {
        for (const auto& child : children(holder))
          if (role(child) == ATSPI_ROLE_SCROLL_BAR && (states(child) >> wanted & 1U)) return child;
        return std::nullopt;
      };
      if (auto bar = bar_among(element)) return *bar;
      // A viewport scrolls by the bars of the scrolled pane around it.
      if (role(element) == ATSPI_ROLE_VIEWPORT)
        if (auto parent = parent_of(element))
          if (auto bar = bar_among(*parent)) return *bar;
      return {};
    }
    if (name == "AXSelectedTextRange") {
      // The selection, or the caret as an empty range; offsets count characters.
      auto caret = int_property(element, "org.a11y.atspi.Text", "CaretOffset");
      // The caret is asked for first because it doubles as the test for a text: without a caret
      // offset there is no range at all, not even an empty one.
      if (!caret) return {};
      auto selection =
          call(element, "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0), "(ii)");
      // Both stay 0 when GetSelection fails, which then reads as no selection and leads to the
      // caret. AT-SPI gives start and end, while the pair returned is start and length: a
      // selection from 3 to 7 becomes {3, 4}, and a caret at 5 alone becomes {5, 0}.
      gint start = 0, end = 0;
      if (selection) g_variant_get(selection.value.get(), "(ii)", &start, &end);
      if (end > start) return AxPair{static_cast<double>(start), static_cast<double>(end - start)};
      return AxPair{static_cast<double>(*caret), 0};
    }
    // A number control's own value and step, for keys that move it without the keyboard.
    if (name == platform::kNumericValue)
      return optional_number(number_property(element, "CurrentValue"));
    if (name == "AXValueIncrement")
      return optional_number(number_property(element, "MinimumIncrement"));
    if (name == "AXMinValue") return optional_number(number_property(element, "MinimumValue"));
    if (name == "AXMaxValue") return optional_number(number_property(element, "MaximumValue"));
    if (name == "AXValue" && role(element) == ATSPI_ROLE_SCROLL_BAR) {
      // Scroll bars read as the fraction of their range, as the scroll action expects.
      auto range = value_range(element);
      if (!range) return {};
      auto [low, high, current] = *range;
      if (high <= low) return 0.0;
      return (current - low) / (high - low);
    }
    return reader_->attribute(element, name);
  }

  // Handles selecting here and leaves other names, and deselecting an ordinary element, to the
  // reader. For a table row anything but selecting is refused, as is a row without a known index.
  std::int32_t set_bool(const AxElement& element, std::string_view name, bool value) override {
    if (auto row = table_row_of(element)) {
      // A table's row is selected through the table, and is selected only when the table says
      // so afterwards.
      if (name != "AXSelected" || !value || !row->index) return code::kAttributeUnsupported;
      std::lock_guard lock(mutex_);
      auto added = call(row->table, "org.a11y.atspi.Table", "AddRowSelection",
                        g_variant_new("(i)", *row->index), "(b)");
      // Only a missing reply ends the attempt here. A reply of false is passed over, because the
      // IsRowSelected call that follows decides the result.
      if (!added) return error_code(added);
      auto now = call(row->table, "org.a11y.atspi.Table", "IsRowSelected",
                      g_variant_new("(i)", *row->index), "(b)");
      if (!now) return error_code(now);
      return bool_of(now) ? code::kSuccess : code::kFailure;
    }
    if (name == "AXSelected" && value) {
      std::lock_guard lock(mutex_);
      // AT-SPI selects through the container: the parent is told which of its children to select,
      // by position. So both the parent and the element's index in it are needed before the call
      // can be made.
      auto parent = parent_of(element);
      auto index = call(element, kAccessible, "GetIndexInParent", nullptr, "(i)");
      if (!parent || !index) return code::kInvalidElement;
      gint at = 0;
      g_variant_get(index.value.get(), "(i)", &at);
      auto done =
          call(*parent, "org.a11y.atspi.Selection", "SelectChild", g_variant_new("(i)", at), "(b)");
      return result_of(done);
    }
    return reader_->set_bool(element, name, value);
  }

  // Translates the toolkit's action names into the platform's, dropping duplicates and names it
  // has no counterpart for. A button with "click" and "activate" yields a single AXPress; an
  // editable field with the same two yields AXPress and AXConfirm.
  std::vector<std::string> action_names(const AxElement& element) override {
    // A table's row has no actions of its own: it is selected.
    if (table_row_of(element)) return {};
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    auto raw = toolkit_actions(element);
    auto add = [&](std::string name) {
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    };
    for (const auto& action : raw) {
      if (std::find(std::begin(kPressNames), std::end(kPressNames), action) !=
          std::end(kPressNames))
        add("AXPress");
      // A text field's "activate" is its Enter key: pressing it must not stand for a click.
      else if (action == "activate")
        add(editable(element) ? "AXConfirm" : "AXPress");
    }
    return out;
  }

  // Finds the toolkit action that matches the platform name and runs it by its index. The first
  // match wins: for AXPress on the list "activate", "click" a button uses index 0, while an
  // editable field skips "activate" and uses index 1.
  std::int32_t perform_action(const AxElement& element, std::string_view action) override {
    if (table_row_of(element)) return code::kActionUnsupported;
    std::lock_guard lock(mutex_);
    auto raw = toolkit_actions(element);
    // An empty list can mean an element without actions or one that no longer answers. The extra
    // GetRole call tells them apart, so that a vanished element is reported as invalid and not as
    // unsupported.
    if (raw.empty() && !present(element)) return code::kInvalidElement;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < raw.size() && !index; ++i) {
      const bool press = std::find(std::begin(kPressNames), std::end(kPressNames), raw[i]) !=
                         std::end(kPressNames);
      if (action == "AXPress" && (press || (raw[i] == "activate" && !editable(element)))) index = i;
      if (action == "AXConfirm" && raw[i] == "activate") index = i;
    }
    if (!index && action == "AXCancel") {
      for (std::size_t i = 0; i < raw.size() && !index; ++i)
        if (raw[i] == "cancel" || raw[i] == "close" || raw[i] == "dismiss") index = i;
      // A pop-up menu without a way to dismiss it is closed by its control: the press of a
      // combo box whose pop-up shows toggles it shut.
      if (!index && role(element) == ATSPI_ROLE_MENU &&
          (states(element) >> ATSPI_STATE_SHOWING & 1U))
        if (auto parent = parent_of(element); parent && role(*parent) == ATSPI_ROLE_COMBO_BOX)
          return do_press(*parent);
    }
    // Scrolling belongs to the Component interface and has no entry in the action list, so it has
    // to be handled before the check for a missing index below.
    if (action == "AXScrollToVisible") {
      if (!has_interface(element, "org.a11y.atspi.Component")) return code::kActionUnsupported;
      return result_of(call(element, "org.a11y.atspi.Component", "ScrollTo",
                            g_variant_new("(u)", static_cast<guint32>(ATSPI_SCROLL_ANYWHERE)),
                            "(b)"));
    }
    if (!index) return code::kActionUnsupported;
    auto done = call(element, "org.a11y.atspi.Action", "DoAction",
                     g_variant_new("(i)", static_cast<gint>(*index)), "(b)");
    return result_of(done);
  }

  // Runs the first press-like action of an element, leaving "activate" out. It does not take the
  // mutex: perform_action calls it for the combo box around a menu while already holding the lock,
  // and locking again would hang.
  std::int32_t do_press(const AxElement& element) {
    auto raw = toolkit_actions(element);
    for (std::size_t i = 0; i < raw.size(); ++i)
      if (std::find(std::begin(kPressNames), std::end(kPressNames), raw[i]) !=
          std::end(kPressNames))
        return result_of(call(element, "org.a11y.atspi.Action", "DoAction",
                              g_variant_new("(i)", static_cast<gint>(i)), "(b)"));
    return code::kActionUnsupported;
  }

  // Three answers: true, false, and nullopt when the element, or a row's table, does not answer at
  // all. Whether a value can be set is judged by the interfaces the element offers; whether it can
  // be selected depends on both its parent and its own state.
  std::optional<bool> is_settable(const AxElement& element, std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (auto row = table_row_of(element)) {
      if (!present(row->table)) return std::nullopt;
      return name == "AXSelected" && row->index &&
             has_interface(row->table, "org.a11y.atspi.Table");
    }
    if (!present(element)) return std::nullopt;
    if (name == "AXValue")
      return editable(element) || has_interface(element, "org.a11y.atspi.Value");
    if (name == "AXSelected") {
      auto parent = parent_of(element);
      return parent && has_interface(*parent, "org.a11y.atspi.Selection") &&
             (states(element) >> ATSPI_STATE_SELECTABLE & 1U);
    }
    return false;
  }

  // Writes a value or a text range. What happens to "AXValue" depends on the type handed in: a
  // string goes into a text field or spin button, a double to the Value interface, and other types
  // are refused.
  std::int32_t set_value(const AxElement& element, std::string_view name,
                         const AxValue& value) override {
    if (table_row_of(element)) return code::kAttributeUnsupported;
    std::lock_guard lock(mutex_);
    if (name == "AXValue") {
      if (const auto* text = std::get_if<std::string>(&value)) {
        // A spin button holds a number: written as its text, GTK 4 keeps the old number until
        // the field loses the focus, and the write read back as not taken. A number is written
        // as its value, which the field then shows.
        if (auto number = number_in(*text); number && role(element) == ATSPI_ROLE_SPIN_BUTTON) {
          auto done = call(element, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue",
                                         g_variant_new_double(*number)),
                           "()");
          if (done) return code::kSuccess;
        }
        // Refused as unsupported if the element still answers and as invalid if it does not, so a
        // caller can tell a read-only control from one that has disappeared.
        if (!editable(element))
          return present(element) ? code::kAttributeUnsupported : code::kInvalidElement;
        auto done = call(element, "org.a11y.atspi.EditableText", "SetTextContents",
                         g_variant_new("(s)", text->c_str()), "(b)");
        return result_of(done);
      }
      if (const auto* number = std::get_if<double>(&value)) {
        double wanted = *number;
        // For a scroll bar the number handed in is a fraction of its range, so it is mapped onto
        // the bar's own scale first: with a range of 0 to 200, 0.25 is written as 50. Other
        // controls get the number unchanged.
        if (role(element) == ATSPI_ROLE_SCROLL_BAR) {
          auto range = value_range(element);
          if (!range) return code::kAttributeUnsupported;
          auto [low, high, current] = *range;
          (void)current;
          wanted = low + wanted * (high - low);
        }
        auto done = call(element, "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue",
                                       g_variant_new_double(wanted)),
                         "()");
        // A property Set has an empty reply with no boolean in it, so any reply counts as success,
        // and result_of(), which reads a "(b)", must not be used here.
        return done ? code::kSuccess : error_code(done);
      }
      return code::kAttributeUnsupported;
    }
    if (name == "AXSelectedTextRange") {
      const auto* range = std::get_if<AxPair>(&value);
      if (range == nullptr) return code::kAttributeUnsupported;
      const auto start = static_cast<gint>(range->first);
      // The pair holds start and length, AT-SPI wants start and end: {3, 4} is sent as 3 and 7.
      // Fractions are cut off by the cast.
      const auto end = static_cast<gint>(range->first + range->second);
      // An empty range places the caret.
      if (end == start)
        return result_of(call(element, "org.a11y.atspi.Text", "SetCaretOffset",
                              g_variant_new("(i)", start), "(b)"));
      auto done = call(element, "org.a11y.atspi.Text", "SetSelection",
                       g_variant_new("(iii)", 0, start, end), "(b)");
      // SetSelection changes selection number 0, which exists only when something is already
      // selected. If the app answers false, a new selection is added instead. A call that got no
      // reply is not followed by a second one.
      if (done && !bool_of(done))
        done = call(element, "org.a11y.atspi.Text", "AddSelection",
                    g_variant_new("(ii)", start, end), "(b)");
      return result_of(done);
    }
    return code::kAttributeUnsupported;
  }

  // Asks the bus itself, not the app, which process owns the connection name. That is why this
  // uses call_on() with the bus's own name and path instead of call().
  std::optional<std::int32_t> element_pid(const AxElement& element) override {
    std::lock_guard lock(mutex_);
    auto reply =
        call_on("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", g_variant_new("(s)", element.owner.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint pid = 0;
    g_variant_get(reply.value.get(), "(u)", &pid);
    return static_cast<std::int32_t>(pid);
  }

 private:
  // GTK 4 gives every position within the element's window, also when asked for the screen's
  // (it does not know where its windows are on X11): a pointer sent there clicked elsewhere.
  AxValue on_screen(const AxElement& element) {
    AxValue read = reader_->attribute(element, "AXPosition");
    auto* at = std::get_if<AxPair>(&read);
    // The reader's position is returned as it is when there is none to correct, when no lookup for
    // window origins was supplied, or when the app already reports screen positions.
    if (!at || !window_origin_ || !window_relative(element.owner)) return read;
    AxElement window = element;
    // Climbs to the top-level window. parent_of() gives nothing for the application's root, so the
    // last element reached is the window. The limit of 64 steps ends the climb even if an app
    // reports parents in a circle.
    for (int depth = 0; depth < 64; ++depth) {
      auto parent = parent_of(window);
      if (!parent) break;
      window = *parent;
    }
    AxValue size = reader_->attribute(window, "AXSize");
    const auto* extent = std::get_if<AxPair>(&size);
    auto pid =
        call_on("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", g_variant_new("(s)", element.owner.c_str()), "(u)");
    if (!extent || !pid) return {};
    guint number = 0;
    g_variant_get(pid.value.get(), "(u)", &number);
    // The window is looked up by process and size, since its accessible object does not tell where
    // it is on the screen. With an origin of {200, 100}, an element at {12, 30} in the window ends
    // up at {212, 130}.
    auto origin = window_origin_(static_cast<std::int32_t>(number), static_cast<int>(extent->first),
                                 static_cast<int>(extent->second));
    // A position that cannot be placed on the screen is no position to click at.
    if (!origin) return {};
    return AxPair{at->first + origin->first, at->second + origin->second};
  }

  // GTK 4 answers a request for a field's whole text (up to offset -1) with no text at all: a
  // fill that had worked read as one that had not, and was typed a second time. The text is
  // asked for again by its length then.
  AxValue text_or_value(const AxElement& element) {
    AxValue read = reader_->attribute(element, "AXValue");
    const auto* text = std::get_if<std::string>(&read);
    if (!text || !text->empty()) return read;
    auto count = int_property(element, "org.a11y.atspi.Text", "CharacterCount");
    // A field that is truly empty, or an element without the Text interface, ends here with the
    // reader's empty string. The second text request is made only when the app itself counts at
    // least one character.
    if (!count || *count <= 0) return read;
    auto whole =
        call(element, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, *count), "(s)");
    if (!whole) return read;
    const gchar* got = "";
    g_variant_get(whole.value.get(), "(&s)", &got);
    return std::string(got);
  }

  // Whether the app on the connection `owner` is a GTK 4 (or later) one; asked once per app.
  bool window_relative(const std::string& owner) {
    // The result is kept per connection name, false as well as true, so later positions from the
    // same app cost no further calls for its toolkit.
    if (auto known = window_relative_.find(owner); known != window_relative_.end())
      return known->second;
    const AxElement root{owner, "/org/a11y/atspi/accessible/root"};
    auto text_of = [&](const char* property) {
      std::string out;
      auto reply = call(root, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.a11y.atspi.Application", property), "(v)");
      if (!reply) return out;
      GVariant* boxed = g_variant_get_child_value(reply.value.get(), 0);
      GVariant* inner = g_variant_get_variant(boxed);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING))
        out = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      g_variant_unref(boxed);
      return out;
    };
    const std::string toolkit = text_of("ToolkitName");
    const std::string version = text_of("Version");
    // The name is compared without regard to case. The number parse stops at the first character
    // that is no digit, so a version "4.12.1" gives 4 and "3.24" gives 3; an empty version gives 0
    // and so false.
    const bool relative = g_ascii_strcasecmp(toolkit.c_str(), "GTK") == 0 &&
                          g_ascii_strtoull(version.c_str(), nullptr, 10) >= 4;
    window_relative_[owner] = relative;
    return relative;
  }

  // The one place where the class sends a message. It takes over the floating parameters in every
  // case, so callers build them inline with g_variant_new and never release them. GDBus checks the
  // reply against reply_type and turns a mismatch into an error, so a non-empty Reply can be
  // unpacked with that format without another check.
  Reply call_on(const std::string& owner, const std::string& path, const char* interface,
                const char* method, GVariant* parameters, const char* reply_type) {
    Reply out;
    if (owner.empty()) {
      // The call that would have consumed the parameters is not made on this path, so the floating
      // reference is sunk and released here; otherwise the variant would leak.
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return out;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, owner.c_str(), path.c_str(), interface,
                                                  method, parameters, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                                  nullptr, &error);
    if (reply) {
      out.value.reset(reply);
    } else {
      // No answer in time can arrive as either of two errors, one from GIO and one from D-Bus.
      // Both count as a timeout; other errors leave the flag false.
      out.timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
      g_error_free(error);
    }
    return out;
  }

  Reply call(const AxElement& element, const char* interface, const char* method,
             GVariant* parameters, const char* reply_type) {
    return call_on(element.owner, element.path, interface, method, parameters, reply_type);
  }

  // The number a whole text (white space around it aside) writes, if it is one.
  static std::optional<double> number_in(std::string_view text) {
    while (!text.empty() && g_ascii_isspace(text.front()))
      text.remove_prefix(1);
    while (!text.empty() && g_ascii_isspace(text.back()))
      text.remove_suffix(1);
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must use up the whole text: " 42 " gives 42, while "12 px", "3,5" and an empty
    // text give nothing. from_chars ignores the locale, so the decimal sign is a point.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
  }

  // For replies without a value only. A timeout means the app may still be busy; anything else is
  // taken to mean that the element cannot be reached any more.
  static std::int32_t error_code(const Reply& reply) {
    return reply.timed_out ? code::kCannotComplete : code::kInvalidElement;
  }

  // Expects a reply that holds a value of type "(b)"; callers check for an empty one first.
  static bool bool_of(const Reply& reply) {
    gboolean ok = FALSE;
    g_variant_get(reply.value.get(), "(b)", &ok);
    return ok;
  }

  static std::int32_t result_of(const Reply& reply) {
    if (!reply) return error_code(reply);
    return bool_of(reply) ? code::kSuccess : code::kFailure;
  }

  // An element counts as present if it answers GetRole, whatever the role is.
  bool present(const AxElement& element) { return static_cast<bool>(role_reply(element)); }

  Reply role_reply(const AxElement& element) {
    return call(element, kAccessible, "GetRole", nullptr, "(u)");
  }

  // Gives 0, the invalid role, when the call fails, so comparing the result with a real role is
  // simply false.
  guint role(const AxElement& element) {
    auto reply = role_reply(element);
    guint out = 0;
    if (reply) g_variant_get(reply.value.get(), "(u)", &out);
    return out;
  }

  // Joins the two 32-bit words of the state set into one number, so that a state's enum value is
  // its bit position: state 33 is bit 1 of the second word. A failed call gives 0, and every state
  // then reads as not set.
  std::uint64_t states(const AxElement& element) {
    auto reply = call(element, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return 0;
    GVariant* list = g_variant_get_child_value(reply.value.get(), 0);
    gsize count = 0;
    const auto* words =
        static_cast<const guint32*>(g_variant_get_fixed_array(list, &count, sizeof(guint32)));
    std::uint64_t bits = 0;
    if (count > 0) bits = words[0];
    if (count > 1) bits |= static_cast<std::uint64_t>(words[1]) << 32;
    g_variant_unref(list);
    return bits;
  }

  std::vector<AxElement> children(const AxElement& element) {
    std::vector<AxElement> out;
    auto reply = call(element, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariant* list = g_variant_get_child_value(reply.value.get(), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    // The strings are borrowed from the list, which therefore stays alive until the loop is done.
    // The null path is how AT-SPI writes "no object", so such entries are left out.
    while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path))
      if (std::string_view(path) != "/org/a11y/atspi/null") out.push_back(AxElement{bus, path});
    g_variant_unref(list);
    return out;
  }

  // The parent, or nullopt when the call fails, the property has another type, or the parent is
  // the null object or the application's root. Leaving out the root makes a window the top of its
  // tree, which on_screen() depends on.
  std::optional<AxElement> parent_of(const AxElement& element) {
    auto reply = call(element, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kAccessible, "Parent"), "(v)");
    if (!reply) return std::nullopt;
    // The reply is a tuple around a variant, so it takes two steps to reach the content. Each step
    // returns a reference of its own, and both are released after the borrowed strings have been
    // used.
    GVariant* boxed = g_variant_get_child_value(reply.value.get(), 0);
    GVariant* inner = g_variant_get_variant(boxed);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    std::optional<AxElement> out;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
      g_variant_get(inner, "(&s&o)", &bus, &path);
      if (std::string_view(path) != "/org/a11y/atspi/null" &&
          std::string_view(path) != "/org/a11y/atspi/accessible/root")
        out = AxElement{bus, path};
    }
    g_variant_unref(inner);
    g_variant_unref(boxed);
    return out;
  }

  std::vector<std::string> interfaces(const AxElement& element) {
    std::vector<std::string> out;
    auto reply = call(element, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply) return out;
    GVariant* list = g_variant_get_child_value(reply.value.get(), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* name = nullptr;
    while (g_variant_iter_next(&iter, "&s", &name))
      out.emplace_back(name);
    g_variant_unref(list);
    return out;
  }

  bool has_interface(const AxElement& element, std::string_view name) {
    auto list = interfaces(element);
    return std::find(list.begin(), list.end(), name) != list.end();
  }

  // Needs both the interface and the state: a read-only field may still offer EditableText, and
  // only the state says whether it accepts input at present.
  bool editable(const AxElement& element) {
    return has_interface(element, "org.a11y.atspi.EditableText") &&
           (states(element) >> ATSPI_STATE_EDITABLE & 1U);
  }

  // The actions' own names ("click", "press"): GetActions lists the names translated for the
  // user ("Click", or "Klicken" under a German locale), which say nothing reliable. Lower-cased:
  // Qt names them "Press", "Toggle", "ShowMenu".
  std::vector<std::string> toolkit_actions(const AxElement& element) {
    std::vector<std::string> names;
    auto reply = call(element, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))");
    if (!reply) return names;
    GVariant* list = g_variant_get_child_value(reply.value.get(), 0);
    // GetActions serves only for the count here; the names come from one GetName call each, so
    // three actions take four calls.
    const gsize count = g_variant_n_children(list);
    g_variant_unref(list);
    for (gsize i = 0; i < count; ++i) {
      auto name = call(element, "org.a11y.atspi.Action", "GetName",
                       g_variant_new("(i)", static_cast<gint>(i)), "(s)");
      // If GetName fails, an empty name is still stored. The position in the result is the index
      // that DoAction expects, and skipping an entry would make later indexes run the wrong
      // action.
      const gchar* text = "";
      if (name) g_variant_get(name.value.get(), "(&s)", &text);
      std::string lowered = text;
      for (char& ch : lowered)
        ch = static_cast<char>(g_ascii_tolower(ch));
      names.push_back(std::move(lowered));
    }
    return names;
  }

  // Reads one property of the Value interface; a property of a type other than double is treated
  // like a missing one.
  std::optional<double> number_property(const AxElement& element, const char* name) {
    auto reply = call(element, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.a11y.atspi.Value", name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* boxed = g_variant_get_child_value(reply.value.get(), 0);
    GVariant* inner = g_variant_get_variant(boxed);
    std::optional<double> out;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE)) out = g_variant_get_double(inner);
    g_variant_unref(inner);
    g_variant_unref(boxed);
    return out;
  }

  static AxValue optional_number(std::optional<double> number) {
    if (number) return *number;
    return {};
  }

  std::optional<std::int32_t> int_property(const AxElement& element, const char* interface,
                                           const char* name) {
    auto reply = call(element, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* boxed = g_variant_get_child_value(reply.value.get(), 0);
    GVariant* inner = g_variant_get_variant(boxed);
    std::optional<std::int32_t> out;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(inner);
    g_variant_unref(inner);
    g_variant_unref(boxed);
    return out;
  }

  // Minimum, maximum and current value, in this order, from three separate calls. It is all or
  // nothing: one missing number gives nullopt.
  std::optional<std::tuple<double, double, double>> value_range(const AxElement& element) {
    auto low = number_property(element, "MinimumValue");
    auto high = number_property(element, "MaximumValue");
    auto current = number_property(element, "CurrentValue");
    if (!low || !high || !current) return std::nullopt;
    return std::tuple{*low, *high, *current};
  }

  // Breadth-first through the app's windows, the active one first.
  template <class Match>
  std::optional<AxElement> find_in_windows(const AxElement& app, Match match) {
    auto windows = children(app);
    // Brings the active window to the front and keeps the order of the others. With windows A and
    // B, of which B is active, the search tests B, A, then B's children, then A's.
    std::stable_partition(windows.begin(), windows.end(),
                          [&](const AxElement& w) { return states(w) >> ATSPI_STATE_ACTIVE & 1U; });
    std::deque<AxElement> queue(windows.begin(), windows.end());
    std::size_t seen = 0;
    // The count goes up with each element taken from the queue, so the search ends after
    // kSearchLimit elements even if the tree is larger or loops back on itself. An element beyond
    // that is reported as not found.
    while (!queue.empty() && seen++ < kSearchLimit) {
      AxElement element = queue.front();
      queue.pop_front();
      if (match(element)) return element;
      for (auto& child : children(element))
        queue.push_back(std::move(child));
    }
    return std::nullopt;
  }

  std::unique_ptr<platform::Accessibility> reader_;
  // Holds the one reference that the factory got when it opened the connection; the destructor
  // releases it.
  GDBusConnection* bus_;
  // May be empty, in which case on_screen() leaves positions as the reader gave them.
  WindowOrigin window_origin_;
  std::map<std::string, bool> window_relative_;
  // Held for a whole operation and not just for one call, so steps such as finding an action's
  // index and running it are not mixed with another thread's calls through this object.
  std::mutex mutex_;
};

}  // namespace

// Wraps the reader, which must not be null, or returns it unchanged when no bus address is found,
// the reader reports that it is not trusted, or the connection fails. In those cases the caller
// still gets an object that can be used for whatever the reader offers.
std::unique_ptr<platform::Accessibility> make_atspi_operating(
    std::unique_ptr<platform::Accessibility> reader, WindowOrigin window_origin) {
  auto address = bus_address();
  if (!address || !reader->trusted()) return reader;
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    core::log("ax", "cannot connect to the accessibility bus for actions: {}", error->message);
    g_error_free(error);
    return reader;
  }
  return std::make_unique<AtspiOperating>(std::move(reader), bus, std::move(window_origin));
}

}  // namespace linux_atspi
