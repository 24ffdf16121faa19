#include "ax/actions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <vector>

#include "ax/element.h"
#include "ax/role.h"
#include "core/text.h"
#include "keys/chord.h"
#include "keys/post.h"
#include "ui_snapshot/fill_check.h"

namespace ax {

namespace {

using namespace std::chrono_literals;
using namespace ui_snapshot::action;
using platform::Delivery;

constexpr auto kCheckboxSettle = 150ms;
constexpr auto kPopupOpen = 200ms;
constexpr auto kFillSettle = 120ms;
constexpr int kAncestors = 3;
constexpr std::size_t kScrollSearchLimit = 300;
constexpr double kScrollStep = 0.25;
constexpr std::size_t kListedLabels = 30;
// Toolkits answer late (GTK 4, Qt): an effect not seen at the first read is looked for again for
// this long before it counts as missing.
constexpr auto kLateAnswer = 1000ms;
constexpr auto kLatePoll = 50ms;

constexpr std::string_view kNoPosition =
    "this element has no accessibility action and no position on screen; it needs the screen "
    "(request_screen) or a different control";
constexpr std::string_view kBackgroundClick =
    "clicked with a background pointer event; check the result, and call request_screen if "
    "nothing changed";
// A text field's own action is its Enter key, which may submit the form it is in; the pointer
// events this program can post to a window behind others are dropped by GTK 3, and focusing the
// field through the app raises its window.
constexpr std::string_view kFieldClickRefused =
    "clicking a text field here would press its Enter key, which may submit its form, or bring "
    "its window to the front, so nothing was done; fill or press on the field types into it "
    "without a click";
constexpr std::string_view kNoFocus =
    "the field would not take keyboard focus, so nothing was typed; it needs the screen or a "
    "different control";
// Taking the focus brings the window to the front on this desktop, which the run may not do.
constexpr std::string_view kFocusWouldRaise =
    "focusing would bring the app's window to the front, so the focus was left where it is; fill "
    "types into a field without it";
// A key that should have changed the element (a character, an arrow, a deletion) but did not.
constexpr std::string_view kKeyWithoutEffect = "the key had no visible effect on the element";
// A shortcut may act elsewhere (save, copy), so an unchanged element does not prove it failed.
constexpr std::string_view kShortcutWithoutChange = "no visible change in the element";
constexpr std::string_view kFocusNeedsScreen = ", or call request_screen to use the screen";
constexpr std::string_view kFocusNeedsFront = ", or focus the app's window first";

struct Context {
  Desktop& desktop;
  const AppTarget& target;
  bool computer_mode;
  const ActionInput& input;
  // Foreground only with the screen and the app in front: otherwise nothing may move the
  // pointer, raise a window or go through the shared input stream.
  Delivery delivery;
  // How posted keys reach the app: as `delivery`, except that with the screen a window of ours
  // in front (the bar the user typed the task into) does not keep them: the app's window is
  // given the keyboard focus and takes them, or they are refused.
  Delivery keys;

  platform::Accessibility& ax() { return desktop.accessibility; }
  bool stopped() const { return input.running && !input.running->load(); }
};

// Whether `seen` holds now or within the time a slow toolkit takes to answer.
template <class Seen>
bool seen_within(Context& c, Seen seen) {
  if (seen()) return true;
  for (auto waited = 0ms; waited < kLateAnswer; waited += kLatePoll) {
    if (c.stopped()) return false;
    c.desktop.clock.sleep_for(kLatePoll);
    if (seen()) return true;
  }
  return false;
}

core::Result<void> check_code(std::int32_t code) {
  if (code != platform::ax_code::kSuccess) return core::fail(describe_error(code));
  return {};
}

std::optional<AxElement> element_of(const AxValue& value) {
  if (const auto* element = std::get_if<AxElement>(&value)) return *element;
  return std::nullopt;
}

std::vector<AxElement> elements_of(const AxValue& value) {
  if (const auto* list = std::get_if<std::vector<AxElement>>(&value)) return *list;
  return {};
}

std::string role_of(platform::Accessibility& ax, const AxElement& element) {
  return value_text(ax.attribute(element, "AXRole")).value_or("");
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string text_value(platform::Accessibility& ax, const AxElement& element) {
  return value_text(ax.attribute(element, "AXValue")).value_or("");
}

bool reads_true(platform::Accessibility& ax, const AxElement& element, std::string_view name) {
  AxValue value = ax.attribute(element, name);
  const auto* flag = std::get_if<bool>(&value);
  return flag && *flag;
}

// Focusing raises the window on this desktop, so only with the screen and the app in front. A
// field that has the focus already keeps it untouched: grabbing it again selects the whole text
// of a GTK entry, and the next key would replace it.
void focus(Context& c, const AxElement& element) {
  if (c.delivery != Delivery::Foreground) return;
  if (reads_true(c.ax(), element, "AXFocused")) return;
  (void)c.ax().set_bool(element, "AXFocused", true);
}

// An element the app says is out of view (below the fold of a page) is scrolled into view by
// the app before the pointer goes to it: its frame would lie outside the window, or under
// another part of it, and the click would land on whatever is there.
void scroll_into_view(Context& c, const AxElement& element) {
  const bool out_of_view = c.ax().attribute(element, platform::kShown) == AxValue(false);
  if (!out_of_view) return;
  if (c.ax().perform_action(element, "AXScrollToVisible") != platform::ax_code::kSuccess) return;
  (void)seen_within(c,
                    [&] { return c.ax().attribute(element, platform::kShown) == AxValue(true); });
}

core::Result<std::string> mouse_click(Context& c, const AxElement& element, int count) {
  scroll_into_view(c, element);
  std::optional<Rect> found;
  AxElement at = element;
  for (int level = 0; level <= kAncestors; ++level) {
    auto rect = frame(c.ax(), at);
    if (rect && rect->width > 0 && rect->height > 0) {
      found = rect;
      break;
    }
    auto parent = element_of(c.ax().attribute(at, "AXParent"));
    if (!parent) break;
    at = *parent;
  }
  if (!found) return core::fail(std::string(kNoPosition));
  const double x = found->x + found->width / 2;
  const double y = found->y + found->height / 2;
  // The real pointer only with the screen and the app in front: on a window behind others it
  // would click whatever lies over the point.
  if (c.delivery == Delivery::Foreground) {
    if (auto clicked = c.input.input.click(c.target.pid, x, y, count, Delivery::Foreground);
        !clicked)
      return std::unexpected(clicked.error());
    return std::string("clicked with the pointer");
  }
  if (auto clicked = c.input.input.click(c.target.pid, x, y, count, Delivery::Background); !clicked)
    return std::unexpected(clicked.error());
  return std::string(kBackgroundClick);
}

bool ticked(platform::Accessibility& ax, const AxElement& element) {
  AxValue value = ax.attribute(element, "AXValue");
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* number = std::get_if<double>(&value)) return *number > 0;
  return false;
}

bool has_focus(Context& c, const AxElement& element) {
  if (reads_true(c.ax(), element, "AXFocused")) return true;
  auto app = c.ax().application(c.target.pid);
  if (!app) return false;
  auto focused = element_of(c.ax().attribute(*app, "AXFocusedUIElement"));
  return focused && *focused == element;
}

bool is_text_input(std::string_view role) {
  return role == "AXTextField" || role == "AXTextArea";
}

// `read_box_back`: a pointer event sent to a window in the background may be dropped by the
// toolkit (GTK 4 drops them), so a box clicked that way is read back, and the click is not
// reported as done while the box stays as it was.
core::Result<std::string> click(Context& c, const AxElement& element, bool read_box_back = true) {
  // A text field's click is its focus, never its own action: that is its Enter key, which may
  // submit a half-filled form. With the screen the field takes the focus through the app itself
  // (the pointer could land on something over the field, a panel or a pop-up), and the pointer
  // clicks it only when it would not.
  if (is_text_input(role_of(c.ax(), element))) {
    if (has_focus(c, element)) return std::string("focused");
    if (c.delivery != Delivery::Foreground)
      return core::fail(std::string(kFieldClickRefused) +
                        std::string(c.computer_mode ? kFocusNeedsFront : kFocusNeedsScreen));
    focus(c, element);
    if (seen_within(c, [&] { return has_focus(c, element); })) return std::string("focused");
    return mouse_click(c, element, 1);
  }
  if (auto pressed = press_any(c.ax(), element)) {
    if (!*pressed) return std::unexpected(pressed->error());
    return std::string();
  }
  if (c.ax().is_settable(element, "AXSelected").value_or(false)) {
    if (auto set = set_bool(c.ax(), element, "AXSelected", true); !set)
      return std::unexpected(set.error());
    return std::string("selected");
  }
  AxElement at = element;
  for (int level = 0; level < kAncestors; ++level) {
    auto parent = element_of(c.ax().attribute(at, "AXParent"));
    if (!parent) break;
    at = *parent;
    if (auto pressed = press_any(c.ax(), at)) {
      if (!*pressed) return std::unexpected(pressed->error());
      return std::string("pressed its parent control");
    }
  }
  std::optional<bool> box_was;
  if (read_box_back && c.delivery == Delivery::Background) {
    const std::string role = role_of(c.ax(), element);
    const bool box = role == "AXCheckBox" || role == "AXRadioButton";
    // A radio button that is on already stays on.
    if (box && !(role == "AXRadioButton" && ticked(c.ax(), element)))
      box_was = ticked(c.ax(), element);
  }
  auto clicked = mouse_click(c, element, 1);
  if (!clicked || !box_was) return clicked;
  c.desktop.clock.sleep_for(kCheckboxSettle);
  if (seen_within(c, [&] { return ticked(c.ax(), element) != *box_was; })) return std::string();
  return core::fail("the checkbox did not change");
}

core::Result<std::string> check(Context& c, const AxElement& element, bool wanted) {
  const char* word = wanted ? "checked" : "unchecked";
  if (ticked(c.ax(), element) == wanted) return std::string("already ") + word;
  if (auto clicked = click(c, element, false); !clicked) return std::unexpected(clicked.error());
  c.desktop.clock.sleep_for(kCheckboxSettle);
  if (seen_within(c, [&] { return ticked(c.ax(), element) == wanted; })) return std::string();
  return core::fail("the checkbox did not change");
}

core::Result<void> select_all_text(Context& c, const AxElement& element) {
  std::string text = text_value(c.ax(), element);
  if (text.empty()) return {};
  // The range counts UTF-16 code units.
  double units = 0;
  std::size_t pos = 0;
  while (pos < text.size())
    units += core::next_scalar(text, pos) > 0xffff ? 2 : 1;
  std::int32_t code = c.ax().set_value(element, "AXSelectedTextRange", AxPair{0, units});
  if (code != platform::ax_code::kSuccess)
    return core::fail("couldn't select the field's existing text to replace it (" +
                      describe_error(code) + ")");
  return {};
}

core::Result<std::string> fill(Context& c, const AxElement& element, std::string_view value,
                               std::int32_t pid) {
  const bool secure = value_text(c.ax().attribute(element, "AXSubrole")) == "AXSecureTextField";
  focus(c, element);
  const std::string before = text_value(c.ax(), element);
  if (c.ax().is_settable(element, "AXValue").value_or(false)) {
    if (c.ax().set_value(element, "AXValue", std::string(value)) == platform::ax_code::kSuccess) {
      if (secure) return std::string();
      c.desktop.clock.sleep_for(kFillSettle);
      std::string after = text_value(c.ax(), element);
      // A toolkit that applies the write late still shows the old text at first.
      if (after == before && value != before)
        (void)seen_within(c, [&] { return (after = text_value(c.ax(), element)) != before; });
      auto judged = ui_snapshot::fill_outcome(value, after);
      const bool clean = judged && judged->empty();
      if (core::trim(after).empty() || after == before) {
        if (clean) return std::string();
      } else {
        return judged;
      }
    }
  }
  focus(c, element);
  c.desktop.clock.sleep_for(kFillSettle);
  // Firefox moves the focus a moment after it was asked to.
  if (!seen_within(c, [&] { return has_focus(c, element); })) {
    // The written value may have arrived after all: nothing needs typing then.
    auto shown = ui_snapshot::fill_outcome(value, text_value(c.ax(), element));
    if (!value.empty() && shown && shown->empty()) return std::string();
    return core::fail(std::string(kNoFocus));
  }
  if (auto selected = select_all_text(c, element); !selected)
    return std::unexpected(selected.error());
  if (value.empty()) {
    if (auto pressed = keys::post::press_to_pid(c.input.input, pid, "delete", c.keys); !pressed)
      return std::unexpected(pressed.error());
  } else if (auto typed =
                 keys::post::type_to_pid(c.input.input, pid, value, c.keys, c.input.running.get());
             !typed) {
    return std::unexpected(typed.error());
  }
  if (secure) return std::string("typed");
  c.desktop.clock.sleep_for(kFillSettle);
  auto judged = ui_snapshot::fill_outcome(value, text_value(c.ax(), element));
  if (!judged) return judged;
  if (judged->empty()) return std::string("typed");
  return judged;
}

core::Result<std::string> select(Context& c, const AxElement& element, std::string_view value) {
  const std::string role = role_of(c.ax(), element);
  if (role == "AXComboBox" || role == "AXTextField") {
    auto pid = c.ax().element_pid(element);
    if (!pid) return core::fail(describe_error(platform::ax_code::kCannotComplete));
    if (*pid < 1) return core::fail("couldn't tell which app owns this element");
    return fill(c, element, value, *pid);
  }
  if (role == "AXMenuButton" || role == "AXPopUpButton") {
    if (auto pressed = check_code(c.ax().perform_action(element, "AXPress")); !pressed)
      return std::unexpected(pressed.error());
    c.desktop.clock.sleep_for(kPopupOpen);
    auto items = menu_items(c.ax(), element);
    if (auto match = find_labeled(c.ax(), items, value)) {
      if (auto pressed = check_code(c.ax().perform_action(*match, "AXPress")); !pressed)
        return std::unexpected(pressed.error());
      return std::string();
    }
    for (const auto& child : elements_of(c.ax().attribute(element, "AXChildren"))) {
      if (role_of(c.ax(), child) == "AXMenu") {
        (void)c.ax().perform_action(child, "AXCancel");
        break;
      }
    }
    return core::fail("no option " + keys::quoted(value) + "; options: " + labels(c.ax(), items));
  }
  return core::fail("select works on popups and combo boxes, not " + role_label(role, ""));
}

// What a key can change in an element: its text or number, its caret or selection, whether it
// has the focus or is selected.
struct Look {
  std::array<AxValue, 5> values;
};

Look look(Context& c, const AxElement& element) {
  Look out;
  std::size_t i = 0;
  for (std::string_view name : {std::string_view("AXValue"), platform::kNumericValue,
                                std::string_view("AXSelectedTextRange"),
                                std::string_view("AXFocused"), std::string_view("AXSelected")})
    out.values[i++] = c.ax().attribute(element, name);
  return out;
}

// A value that could not be read this time is unknown, not changed.
bool changed(std::span<const AxValue> before, std::span<const AxValue> after) {
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (std::holds_alternative<platform::AxUnread>(before[i]) ||
        std::holds_alternative<platform::AxUnread>(after[i]))
      continue;
    if (before[i] != after[i]) return true;
  }
  return false;
}

bool changed(const Look& before, const Look& after) {
  return changed(before.values, after.values);
}

// Where a key's effect may show besides the element: a key acts on the app's focused element,
// which need not be the one named (a notebook's tab named while its neighbour has the focus),
// and moves the selection among the element's neighbours (the next tab, the next row): the
// neighbours, and the attribute that holds their being selected (a tab's is its value).
struct Around {
  std::vector<AxElement> siblings;
  std::string_view selected = "AXSelected";
};

// Beyond this many neighbours (the rows of a long table) they are not watched: the read of
// each would cost more than the key, and there the element itself shows the moved selection.
constexpr std::size_t kWatchedSiblings = 64;

Around around(Context& c, const AxElement& element) {
  Around out;
  auto parent = element_of(c.ax().attribute(element, "AXParent"));
  if (!parent) return out;
  auto siblings = elements_of(c.ax().attribute(*parent, "AXChildren"));
  if (siblings.size() > kWatchedSiblings) return out;
  out.siblings = std::move(siblings);
  // A tab's neighbours are tabs.
  if (value_text(c.ax().attribute(element, "AXSubrole")) == "AXTabButton") out.selected = "AXValue";
  return out;
}

std::vector<AxValue> look_around(Context& c, const Around& around) {
  std::vector<AxValue> out;
  out.reserve(around.siblings.size());
  for (const auto& sibling : around.siblings)
    out.push_back(c.ax().attribute(sibling, around.selected));
  return out;
}

namespace key_code {
constexpr std::uint16_t kHome = 115, kEnd = 119, kPageUp = 116, kPageDown = 121, kLeft = 123,
                        kRight = 124, kDown = 125, kUp = 126, kForwardDelete = 117;
}

// Keys whose whole effect is on the control that takes them: typing, moving, deleting, focus.
bool acts_on_element(const keys::Chord& chord) {
  if (chord.command || chord.control || chord.option) return false;
  if (std::holds_alternative<char32_t>(chord.key)) return true;
  using namespace key_code;
  const std::uint16_t code = std::get<keys::KeyCode>(chord.key).code;
  for (std::uint16_t plain :
       {kHome, kEnd, kPageUp, kPageDown, kLeft, kRight, kDown, kUp, kForwardDelete,
        keys::code::kDelete, keys::code::kTab, keys::code::kSpace})
    if (code == plain) return true;
  return false;
}

std::optional<double> number_of(const AxValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  return std::nullopt;
}

// Byte offset of the character at `index` (AT-SPI counts characters), clamped to the end.
std::size_t byte_offset(const std::string& text, double index) {
  std::size_t pos = 0;
  for (double i = 0; i < index && pos < text.size(); ++i)
    (void)core::next_scalar(text, pos);
  return pos;
}

// A key for an app in the background, done through the element's own interfaces: a key posted
// to the app's window would reach whatever has the focus there, or nothing. Nothing when the key
// has no such counterpart; else the result of the write.
std::optional<core::Result<void>> key_through_element(Context& c, const AxElement& element,
                                                      const keys::Chord& chord) {
  using namespace key_code;
  if (chord.command || chord.control || chord.option) return std::nullopt;
  if (!c.ax().is_settable(element, "AXValue").value_or(false)) return std::nullopt;
  const auto* named = std::get_if<keys::KeyCode>(&chord.key);
  const std::uint16_t code = named ? named->code : 0;
  // A spin button or slider steps by its own increment.
  if (auto number = number_of(c.ax().attribute(element, platform::kNumericValue));
      number && (code == kUp || code == kDown || code == kLeft || code == kRight)) {
    double step = number_of(c.ax().attribute(element, "AXValueIncrement")).value_or(0);
    if (step <= 0) step = 1;
    double wanted = *number + (code == kUp || code == kRight ? step : -step);
    if (auto low = number_of(c.ax().attribute(element, "AXMinValue")))
      wanted = std::max(wanted, *low);
    if (auto high = number_of(c.ax().attribute(element, "AXMaxValue")))
      wanted = std::min(wanted, *high);
    return check_code(c.ax().set_value(element, "AXValue", wanted));
  }
  AxValue read = c.ax().attribute(element, "AXValue");
  const auto* text = std::get_if<std::string>(&read);
  if (!text) return std::nullopt;
  std::string inserted;
  if (const auto* c32 = std::get_if<char32_t>(&chord.key)) {
    char32_t typed = *c32;
    if (chord.shift) {
      if (typed >= U'a' && typed <= U'z')
        typed = typed - U'a' + U'A';
      else if (!(typed >= U'A' && typed <= U'Z'))
        return std::nullopt;
    }
    core::append_utf8(inserted, typed);
  } else if (code == keys::code::kSpace) {
    inserted = " ";
  } else if (chord.shift) {
    return std::nullopt;
  }
  const double length = static_cast<double>(core::scalar_count(*text));
  AxPair range{length, 0};
  AxValue selection = c.ax().attribute(element, "AXSelectedTextRange");
  if (const auto* selected = std::get_if<AxPair>(&selection)) range = *selected;
  const double start = std::clamp(range.first, 0.0, length);
  const double end = std::clamp(range.first + range.second, start, length);
  auto replace = [&](double from, double to, const std::string& with) -> core::Result<void> {
    std::string next =
        text->substr(0, byte_offset(*text, from)) + with + text->substr(byte_offset(*text, to));
    if (auto written = check_code(c.ax().set_value(element, "AXValue", next)); !written)
      return written;
    const double caret = from + static_cast<double>(core::scalar_count(with));
    return check_code(c.ax().set_value(element, "AXSelectedTextRange", AxPair{caret, 0}));
  };
  auto move_to = [&](double caret) {
    return check_code(c.ax().set_value(element, "AXSelectedTextRange", AxPair{caret, 0}));
  };
  if (!inserted.empty()) return replace(start, end, inserted);
  if (code == keys::code::kDelete) {
    if (end > start) return replace(start, end, "");
    if (start > 0) return replace(start - 1, start, "");
    return core::Result<void>{};
  }
  if (code == kForwardDelete) {
    if (end > start) return replace(start, end, "");
    if (start < length) return replace(start, start + 1, "");
    return core::Result<void>{};
  }
  // Lines of a text area are the app's to lay out: only a one-line field moves here.
  if (role_of(c.ax(), element) != "AXTextField") return std::nullopt;
  if (code == kHome) return move_to(0);
  if (code == kEnd) return move_to(length);
  if (code == kLeft) return move_to(end > start ? start : std::max(0.0, start - 1));
  if (code == kRight) return move_to(end > start ? end : std::min(length, start + 1));
  return std::nullopt;
}

core::Result<std::string> press(Context& c, const std::optional<AxElement>& referenced,
                                const std::string& key) {
  std::optional<AxElement> element = referenced;
  if (!element) {
    if (auto app = c.ax().application(c.target.pid))
      element = element_of(c.ax().attribute(*app, "AXFocusedUIElement"));
    if (!element) return core::fail("nothing is focused; pass a ref");
  }
  const auto actions = c.ax().action_names(*element);
  const std::string lowered = core::to_lower(key);
  std::optional<std::string_view> action;
  if ((lowered == " " || lowered == "space") && has(actions, "AXPress")) action = "AXPress";
  if (lowered == "enter" || lowered == "return") {
    if (has(actions, "AXConfirm"))
      action = "AXConfirm";
    else if (has(actions, "AXPress"))
      action = "AXPress";
  }
  if ((lowered == "esc" || lowered == "escape") && has(actions, "AXCancel")) action = "AXCancel";
  if (action) {
    if (auto done = check_code(c.ax().perform_action(*element, *action)); !done)
      return std::unexpected(done.error());
    return std::string();
  }
  auto chord = keys::parse_chord(key);
  if (!chord) return std::unexpected(chord.error());
  // A key is done only when it shows: the element and what is around it are read again, with
  // time for a slow toolkit.
  const Look before = look(c, *element);
  const Around neighbours = around(c, *element);
  std::vector<AxValue> around_before;
  std::optional<core::Result<void>> written;
  if (c.delivery == Delivery::Background) {
    around_before = look_around(c, neighbours);
    written = key_through_element(c, *element, *chord);
  }
  if (written) {
    if (!*written) return std::unexpected(written->error());
  } else {
    focus(c, *element);
    // Read after the focus was given, which is not the key's effect.
    if (c.delivery != Delivery::Background) around_before = look_around(c, neighbours);
    if (auto pressed = keys::post::press_to_pid(c.input.input, c.target.pid, key, c.keys); !pressed)
      return std::unexpected(pressed.error());
  }
  if (seen_within(c, [&] {
        return changed(before, look(c, *element)) ||
               changed(around_before, look_around(c, neighbours));
      }))
    return std::string();
  if (acts_on_element(*chord)) return core::fail(std::string(kKeyWithoutEffect));
  return std::string(kShortcutWithoutChange);
}

struct Direction {
  std::string_view bar;
  std::string_view page_action;
  double step;
  std::string_view name;
};

Direction direction_of(ui_snapshot::ScrollDirection direction) {
  switch (direction) {
    case ui_snapshot::ScrollDirection::up:
      return {"AXVerticalScrollBar", "AXScrollUpByPage", -kScrollStep, "Up"};
    case ui_snapshot::ScrollDirection::down:
      return {"AXVerticalScrollBar", "AXScrollDownByPage", kScrollStep, "Down"};
    case ui_snapshot::ScrollDirection::left:
      return {"AXHorizontalScrollBar", "AXScrollLeftByPage", -kScrollStep, "Left"};
    case ui_snapshot::ScrollDirection::right:
      break;
  }
  return {"AXHorizontalScrollBar", "AXScrollRightByPage", kScrollStep, "Right"};
}

std::optional<AxElement> scroll_area(Context& c, const std::optional<AxElement>& start) {
  if (start) {
    AxElement at = *start;
    while (true) {
      if (role_of(c.ax(), at) == "AXScrollArea") return at;
      auto parent = element_of(c.ax().attribute(at, "AXParent"));
      if (!parent) break;
      at = *parent;
    }
  }
  auto app = c.ax().application(c.target.pid);
  if (!app) return std::nullopt;
  auto window = focused_window(c.ax(), *app);
  if (!window) return std::nullopt;
  auto first = elements_of(c.ax().attribute(*window, "AXChildren"));
  std::deque<AxElement> queue(first.begin(), first.end());
  std::size_t examined = 0;
  while (!queue.empty() && examined < kScrollSearchLimit) {
    AxElement element = queue.front();
    queue.pop_front();
    ++examined;
    if (role_of(c.ax(), element) == "AXScrollArea") return element;
    for (auto& child : elements_of(c.ax().attribute(element, "AXChildren")))
      queue.push_back(std::move(child));
  }
  return std::nullopt;
}

core::Result<std::string> scroll(Context& c, const std::optional<AxElement>& start,
                                 const Scroll& action) {
  const std::uint32_t pages = std::clamp<std::uint32_t>(action.pages, 1, kMaxScrollPages);
  const Direction direction = direction_of(action.direction);
  auto area = scroll_area(c, start);
  if (!area) return core::fail("nothing scrollable here");
  if (has(c.ax().action_names(*area), direction.page_action)) {
    for (std::uint32_t page = 0; page < pages; ++page) {
      if (c.stopped()) return core::fail("stopped");
      if (auto done = check_code(c.ax().perform_action(*area, direction.page_action)); !done)
        return std::unexpected(done.error());
    }
    return std::string();
  }
  auto bar = element_of(c.ax().attribute(*area, direction.bar));
  if (!bar) return core::fail("nothing to scroll " + std::string(direction.name));
  AxValue value = c.ax().attribute(*bar, "AXValue");
  double current = 0;
  if (const auto* number = std::get_if<double>(&value)) current = *number;
  if (const auto* flag = std::get_if<bool>(&value)) current = *flag ? 1 : 0;
  const double wanted = std::clamp(current + direction.step * pages, 0.0, 1.0);
  if (std::abs(wanted - current) < std::numeric_limits<double>::epsilon())
    return std::string("already at the end");
  if (auto done = check_code(c.ax().set_value(*bar, "AXValue", wanted)); !done)
    return std::unexpected(done.error());
  return std::string();
}

core::Result<std::string> menu(Context& c, const std::vector<std::string>& path) {
  auto app = c.ax().application(c.target.pid);
  std::optional<AxElement> bar;
  if (app) bar = element_of(c.ax().attribute(*app, "AXMenuBar"));
  if (!bar) return core::fail("this app has no menu bar");
  if (path.empty()) return core::fail("menu path is empty");
  auto items = elements_of(c.ax().attribute(*bar, "AXChildren"));
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto item = find_labeled(c.ax(), items, path[i]);
    if (!item)
      return core::fail("no menu item " + keys::quoted(path[i]) +
                        "; available: " + labels(c.ax(), items));
    if (i + 1 == path.size()) {
      AxValue enabled_value = c.ax().attribute(*item, "AXEnabled");
      if (auto* enabled = std::get_if<bool>(&enabled_value); enabled && !*enabled)
        return core::fail("menu item " + keys::quoted(path[i]) + " is disabled");
      if (auto done = check_code(c.ax().perform_action(*item, "AXPress")); !done)
        return std::unexpected(done.error());
      return std::string();
    }
    items = menu_items(c.ax(), *item);
  }
  return std::string();
}

std::string normalised(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, 3) == "...") {
      out += "…";
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return core::to_lower(core::trim(out));
}

}  // namespace

std::optional<core::Result<void>> press_any(platform::Accessibility& accessibility,
                                            const AxElement& element) {
  const auto names = accessibility.action_names(element);
  for (std::string_view action : {"AXPress", "AXConfirm", "AXPick", "AXOpen"}) {
    if (has(names, action)) return check_code(accessibility.perform_action(element, action));
  }
  return std::nullopt;
}

std::optional<AxElement> find_labeled(platform::Accessibility& accessibility,
                                      const std::vector<AxElement>& items,
                                      std::string_view wanted) {
  const std::string want = normalised(wanted);
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items)
    names.push_back(normalised(label(accessibility, item)));
  for (std::size_t i = 0; i < items.size(); ++i)
    if (names[i] == want) return items[i];
  if (!want.empty())
    for (std::size_t i = 0; i < items.size(); ++i)
      if (names[i].find(want) != std::string::npos) return items[i];
  return std::nullopt;
}

std::string labels(platform::Accessibility& accessibility, const std::vector<AxElement>& items) {
  std::string out;
  std::size_t listed = 0;
  for (const auto& item : items) {
    if (listed == kListedLabels) break;
    // GTK pads a menu item's title with spaces where its shortcut is drawn.
    std::string text(core::trim(label(accessibility, item)));
    if (text.empty()) continue;
    if (listed++ > 0) out += " | ";
    out += text;
  }
  return out;
}

std::vector<AxElement> menu_items(platform::Accessibility& accessibility,
                                  const AxElement& element) {
  auto children = elements_of(accessibility.attribute(element, "AXChildren"));
  if (role_of(accessibility, element) == "AXMenu") {
    // A menu that is its own title (GTK's and LibreOffice's "Edit") holds its items directly,
    // and a menu among them is a submenu item ("Paste Special"), named like any item. Only a
    // nameless menu below it is a holder of the items.
    for (const auto& child : children)
      if (role_of(accessibility, child) == "AXMenu" && label(accessibility, child).empty())
        return elements_of(accessibility.attribute(child, "AXChildren"));
    return children;
  }
  // A title item (a menu bar's, Qt's, a pop-up button's) holds its items in a menu below it.
  for (const auto& child : children)
    if (role_of(accessibility, child) == "AXMenu")
      return elements_of(accessibility.attribute(child, "AXChildren"));
  return {};
}

core::Result<std::string> perform_action(Desktop& desktop, AxState& state, const AppTarget& target,
                                         const ui_snapshot::UiAction& action, bool computer_mode,
                                         const ActionInput& input) {
  std::optional<AxElement> element;
  if (auto refs = action.targets(); !refs.empty()) {
    auto resolved = resolve_ref(state, target, refs.front());
    if (!resolved) return std::unexpected(resolved.error());
    element = *resolved;
  }
  bool in_front = false;
  bool ours_in_front = false;
  if (computer_mode) {
    auto front = desktop.workspace.frontmost_app();
    in_front = front && front->pid == target.pid;
    ours_in_front = front && front->pid == desktop.workspace.own_pid();
  }
  const Delivery delivery = in_front ? Delivery::Foreground : Delivery::Background;
  Context c{desktop, target,   computer_mode,
            input,   delivery, ours_in_front ? Delivery::Foreground : delivery};
  return std::visit(
      [&](const auto& step) -> core::Result<std::string> {
        using T = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<T, Click>) {
          return click(c, *element);
        } else if constexpr (std::is_same_v<T, DoubleClick>) {
          if (has(c.ax().action_names(*element), "AXOpen")) {
            if (auto done = check_code(c.ax().perform_action(*element, "AXOpen")); !done)
              return std::unexpected(done.error());
            return std::string();
          }
          return mouse_click(c, *element, 2);
        } else if constexpr (std::is_same_v<T, Hover>) {
          if (!computer_mode)
            return core::fail(
                "hover needs the pointer; native apps only support it after request_screen");
          auto rect = frame(c.ax(), *element);
          if (!rect) return core::fail("element has no position");
          if (auto moved =
                  c.input.input.move_pointer(rect->x + rect->width / 2, rect->y + rect->height / 2);
              !moved)
            return std::unexpected(moved.error());
          return std::string();
        } else if constexpr (std::is_same_v<T, Focus>) {
          if (role_of(c.ax(), *element) == "AXWindow") {
            if (auto done = check_code(c.ax().perform_action(*element, "AXRaise")); !done)
              return std::unexpected(done.error());
            return std::string();
          }
          if (c.delivery != Delivery::Foreground) {
            // The element that has the focus already needs nothing; any other would raise the
            // window with it.
            if (reads_true(c.ax(), *element, "AXFocused")) return std::string();
            return core::fail(std::string(kFocusWouldRaise) +
                              std::string(computer_mode ? kFocusNeedsFront : kFocusNeedsScreen));
          }
          if (auto done = set_bool(c.ax(), *element, "AXFocused", true); !done)
            return std::unexpected(done.error());
          return std::string();
        } else if constexpr (std::is_same_v<T, Fill>) {
          return fill(c, *element, step.value, target.pid);
        } else if constexpr (std::is_same_v<T, Select>) {
          return select(c, *element, step.value);
        } else if constexpr (std::is_same_v<T, Check>) {
          return check(c, *element, step.checked);
        } else if constexpr (std::is_same_v<T, Press>) {
          return press(c, element, step.key);
        } else if constexpr (std::is_same_v<T, Scroll>) {
          return scroll(c, element, step);
        } else if constexpr (std::is_same_v<T, Drag>) {
          return core::fail("drag is only available in web pages");
        } else {
          return menu(c, step.path);
        }
      },
      action.step);
}

PerformAction action_performer(platform::ProcessInput& input,
                               std::shared_ptr<const std::atomic<bool>> running) {
  return [&input, running](Desktop& desktop, AxState& state, const AppTarget& target,
                           const ui_snapshot::UiAction& action, bool computer_mode) {
    ActionInput bound{input, running};
    return perform_action(desktop, state, target, action, computer_mode, bound);
  };
}

}  // namespace ax
