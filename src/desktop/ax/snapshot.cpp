#include "ax/snapshot.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "ax/electron.h"
#include "ax/element.h"
#include "ax/role.h"
#include "core/log.h"
#include "core/text.h"
#include "ui_snapshot/rows.h"
#include "ui_snapshot/text.h"

namespace ax {
namespace {

using namespace std::chrono_literals;
using ui_snapshot::Snapshot;
using ui_snapshot::UiNode;

constexpr auto kWalkTimeLimit = 2500ms;
constexpr auto kRevealPause = 300ms;
constexpr auto kReopenPause = 900ms;
constexpr auto kSettlePause = 250ms;
constexpr int kSettleRereads = 6;
// Toolkits join the accessibility bus in their own time: GTK 4 lists its window up to a second
// after the window shows, later on a busy machine. A read of an app that started less than this
// long ago waits for the tree of its window until then.
constexpr auto kJoinAge = 10s;
constexpr auto kJoinPoll = 100ms;

// The batched attributes, in slot order.
const std::vector<std::string>& batched_names() {
  static const std::vector<std::string> names = {"AXRole",        "AXSubrole",
                                                 "AXTitle",       "AXDescription",
                                                 "AXValue",       "AXEnabled",
                                                 "AXFocused",     "AXSelected",
                                                 "AXPosition",    "AXSize",
                                                 "AXChildren",    "AXPlaceholderValue",
                                                 "AXVisibleRows", std::string(platform::kShown),
                                                 "AXPressed"};
  return names;
}

struct Attributes {
  std::string role, subrole, title, description;
  AxValue value;
  bool enabled = true, focused = false, selected = false;
  std::optional<Rect> frame;
  // False when the toolkit says it is out of view: its frame is then not read.
  std::optional<bool> shown;
  // AXPressed: a button that stays down once clicked (GTK 4's toggle button) is down.
  bool pressed = false;
  std::vector<AxElement> children;
  std::string placeholder;
  // The text of a nameless field's title element, when the walk read it ahead (nothing inside
  // when it has none or its text is blank).
  bool title_element_read = false;
  std::optional<std::string> title_element_text;
  // Its value, or its states, are unknown: the app did not give them this time, or the walk ran
  // out of time before the second look at the element was answered.
  bool value_unread = false;
  bool states_unread = false;
};

std::string text_of(const AxValue& value) {
  return value_text(value).value_or("");
}
bool is_true(const AxValue& value) {
  const bool* flag = std::get_if<bool>(&value);
  return flag != nullptr && *flag;
}
bool blank(std::string_view text) {
  return core::trim(text).empty();
}

Attributes decode(std::vector<AxValue> values) {
  values.resize(batched_names().size());
  Attributes a;
  a.role = text_of(values[0]);
  a.subrole = text_of(values[1]);
  a.title = text_of(values[2]);
  a.description = text_of(values[3]);
  // A value or states the app did not give this time.
  a.value_unread = std::holds_alternative<platform::AxUnread>(values[4]);
  auto unread = [](const AxValue& v) { return std::holds_alternative<platform::AxUnread>(v); };
  a.states_unread =
      std::any_of(values.begin() + 5, values.begin() + 8, unread) || unread(values[14]);
  a.value = std::move(values[4]);
  if (const bool* enabled = std::get_if<bool>(&values[5])) a.enabled = *enabled;
  a.focused = is_true(values[6]);
  a.selected = is_true(values[7]);
  const auto* position = std::get_if<AxPair>(&values[8]);
  const auto* size = std::get_if<AxPair>(&values[9]);
  if (position && size)
    a.frame = Rect{position->first, position->second, size->first, size->second};
  if (auto* children = std::get_if<std::vector<AxElement>>(&values[10]))
    a.children = std::move(*children);
  a.placeholder = text_of(values[11]);
  if (auto* rows = std::get_if<std::vector<AxElement>>(&values[12]); rows && !rows->empty())
    a.children = std::move(*rows);
  if (const bool* shown = std::get_if<bool>(&values[13])) a.shown = *shown;
  a.pressed = is_true(values[14]);
  return a;
}

enum class NodeKind { interactive, content, row, structure };

bool one_of(std::string_view role, std::initializer_list<std::string_view> roles) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

NodeKind kind_of(const Attributes& a) {
  if (one_of(a.role, {"AXButton", "AXCheckBox", "AXRadioButton", "AXPopUpButton", "AXMenuButton",
                      "AXMenuItem", "AXLink", "AXTextField", "AXTextArea", "AXComboBox", "AXSlider",
                      "AXStepper", "AXIncrementor", "AXDisclosureTriangle", "AXSegmentedControl",
                      "AXColorWell", "AXDateField"}))
    return NodeKind::interactive;
  if (one_of(a.role, {"AXStaticText", "AXImage", "AXHeading", "AXDialog", "AXSheet"}))
    return NodeKind::content;
  if (a.role == "AXRow") return NodeKind::row;
  return a.subrole == "AXTabButton" ? NodeKind::interactive : NodeKind::structure;
}

// The overlap of two rectangles, when it has a positive width and height.
std::optional<Rect> overlap(const Rect& a, const Rect& b) {
  double left = std::max(a.x, b.x);
  double right = std::min(a.x + a.width, b.x + b.width);
  double top = std::max(a.y, b.y);
  double bottom = std::min(a.y + a.height, b.y + b.height);
  if (right - left <= 0 || bottom - top <= 0) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

Rect unbounded() {
  constexpr double big = std::numeric_limits<double>::max();
  return Rect{-big / 4, -big / 4, big / 2, big / 2};
}

std::size_t ref_count(const Snapshot& snapshot) {
  return static_cast<std::size_t>(std::count_if(snapshot.nodes.begin(), snapshot.nodes.end(),
                                                [](const UiNode& n) { return n.ref.has_value(); }));
}

// Whether an element of this kind gives a line (its children then sit one level deeper).
bool gives_line(const Attributes& a, NodeKind kind) {
  std::string_view name = blank(a.title) ? a.description : a.title;
  switch (kind) {
    case NodeKind::structure:
      return one_of(a.role, {"AXGroup", "AXList", "AXTable", "AXOutline", "AXToolbar", "AXTabGroup",
                             "AXWebArea"}) &&
             !blank(name);
    case NodeKind::content:
      if (a.role == "AXImage") return !blank(name);
      if (a.role == "AXStaticText") {
        const auto* value = std::get_if<std::string>(&a.value);
        return (value && !blank(*value)) || !blank(name);
      }
      return true;
    case NodeKind::interactive:
    case NodeKind::row:
      return true;
  }
  return false;
}

bool skipped(const Attributes& a) {
  return one_of(a.role, {"AXScrollBar", "AXValueIndicator", "AXRuler", "AXMenuBar", "AXGrowArea"});
}

// Some of the batched attributes, asked for together, and where they go among all of them.
struct Look {
  std::vector<std::string> names;

  void fill(std::vector<AxValue>& all, std::vector<AxValue> read) const {
    const auto& every = batched_names();
    for (std::size_t i = 0; i < names.size() && i < read.size(); ++i) {
      auto slot = std::find(every.begin(), every.end(), names[i]);
      if (slot == every.end()) continue;  // kept apart (a title element)
      all[static_cast<std::size_t>(slot - every.begin())] = std::move(read[i]);
    }
  }
};

// What an element is and what lies below it.
const Look& first_look() {
  static const Look look{
      {"AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXChildren", "AXVisibleRows"}};
  return look;
}

constexpr const char* kTitleElement = "AXTitleUIElement";

// Fields whose name, when they have none of their own, is their label's.
bool is_labelled_field(std::string_view role) {
  return one_of(role, {"AXTextField", "AXTextArea", "AXComboBox", "AXDateField", "AXIncrementor"});
}

// A field named by nothing of its own, whose line takes its title element's text.
bool names_by_title_element(const Attributes& a) {
  return blank(a.title) && blank(a.description) && is_labelled_field(a.role);
}

// What its line needs, given the first look; nothing for an element without a line to show.
const Look* second_look(const Attributes& a, NodeKind kind, bool in_row) {
  static const std::string shown{platform::kShown};
  static const Look control{{"AXValue", "AXEnabled", "AXFocused", "AXSelected", "AXPosition",
                             "AXSize", shown, "AXPlaceholderValue", "AXPressed"}};
  static const Look nameless_field{{"AXValue", "AXEnabled", "AXFocused", "AXSelected", "AXPosition",
                                    "AXSize", shown, "AXPlaceholderValue", "AXPressed",
                                    kTitleElement}};
  static const Look text{{"AXValue"}};
  static const Look placed_text{{"AXValue", "AXPosition", "AXSize", shown}};
  static const Look placed{{"AXPosition", "AXSize", shown}};
  static const Look document{{"AXEnabled", "AXPosition", "AXSize", shown}};
  switch (kind) {
    case NodeKind::interactive:
    case NodeKind::row:
      return names_by_title_element(a) ? &nameless_field : &control;
    case NodeKind::content:
      // A text line below a row is folded into the row, where its place does not show.
      if (a.role == "AXStaticText") return in_row ? &text : &placed_text;
      return gives_line(a, kind) ? &placed : nullptr;
    case NodeKind::structure:
      // Whether a document is shown decides whether it is read; the states that tell come with
      // its enabled state, named or not.
      if (a.role == "AXWebArea") return &document;
      return gives_line(a, kind) || a.role == "AXScrollArea" ? &placed : nullptr;
  }
  return nullptr;
}

// What a title element's text is read from.
const std::vector<std::string>& title_element_names() {
  static const std::vector<std::string> names = {"AXValue", "AXTitle", "AXDescription"};
  return names;
}

// The title element's text from its value, else its title or description; nothing when blank.
std::optional<std::string> title_element_text(const std::vector<AxValue>& values) {
  auto text = value_text(values[0]);
  std::string name;
  if (text) {
    name = *text;
  } else {
    for (const AxValue& other : {values[1], values[2]}) {
      auto written = value_text(other);
      if (written && !blank(*written)) {
        name = *written;
        break;
      }
    }
  }
  if (blank(name)) return std::nullopt;
  return name;
}

class Walk {
 public:
  Walk(Desktop& desktop, AxState& state)
      : desktop_(desktop), state_(state), started_(desktop.clock.now()) {}

  // Reads ahead, a whole level of the tree at a time, the elements that `visit` will read in
  // depth-first order, so the walk waits for the app about once per level instead of once per
  // element. Each element is looked at twice: first what it is (role, names, children), then
  // only what its line needs (value, states and frame for a control; the frame of a line or a
  // scroll area; nothing for a structure without a line). A text field without a name of its
  // own is also asked for its title element, whose text is read in the round after. The second
  // look at one level, and the title elements found by the one before, go out with the first
  // look at the next. The limits decide as in `visit`: nothing below a skipped role or past the
  // line depth, nothing that depth-first order puts past the element limit, and nothing more
  // once the time is up.
  void read_ahead(const std::vector<AxElement>& roots) {
    struct Item {
      AxElement element;
      std::size_t depth;
      bool in_row;  // below a row, whose text lines are folded into it
      std::vector<std::size_t> children;
      std::vector<AxValue> values;
      bool pending = true;  // its first look not asked yet
    };
    // A nameless field and the title element that names it.
    struct Label {
      AxElement field;
      AxElement title_element;
    };
    std::vector<Item> items;
    std::vector<std::size_t> tops;
    for (const auto& root : roots) {
      tops.push_back(items.size());
      items.push_back(Item{root, 0, false, {}, {}});
    }
    std::vector<std::size_t> firsts = tops;
    std::vector<std::pair<std::size_t, const Look*>> seconds;
    std::vector<Label> labels;
    while (!firsts.empty() || !seconds.empty() || !labels.empty()) {
      auto elapsed = desktop_.clock.now() - started_;
      if (elapsed > kWalkTimeLimit) return;
      // An element's place in depth-first order is at least the number of elements known to
      // come before it; one whose place is past the limit is never read.
      std::vector<std::size_t> wanted;
      std::vector<char> reached(items.size(), 0);
      std::size_t before = 0;
      std::vector<std::size_t> stack(tops.rbegin(), tops.rend());
      while (!stack.empty() && before < kWalkElementLimit) {
        std::size_t at = stack.back();
        stack.pop_back();
        reached[at] = 1;
        if (items[at].pending) wanted.push_back(at);
        ++before;
        for (auto child = items[at].children.rbegin(); child != items[at].children.rend(); ++child)
          stack.push_back(*child);
      }
      for (std::size_t at : firsts)
        items[at].pending = false;
      // Nor is the second look taken at an element that the children found since put past it.
      std::erase_if(seconds, [&](const auto& second) { return !reached[second.first]; });

      std::vector<platform::AxRead> reads;
      reads.reserve(wanted.size() + seconds.size() + labels.size());
      for (std::size_t at : wanted)
        reads.push_back(platform::AxRead{items[at].element, first_look().names});
      for (const auto& [at, look] : seconds)
        reads.push_back(platform::AxRead{items[at].element, look->names});
      for (const auto& label : labels)
        reads.push_back(platform::AxRead{label.title_element, title_element_names()});
      auto within = std::chrono::duration_cast<std::chrono::milliseconds>(kWalkTimeLimit - elapsed);
      auto values = desktop_.accessibility.attributes_of(reads, within);
      values.resize(reads.size());

      std::vector<std::size_t> next_firsts;
      std::vector<std::pair<std::size_t, const Look*>> next_seconds;
      std::vector<Label> next_labels;
      const std::size_t labels_from = wanted.size() + seconds.size();
      for (std::size_t k = 0; k < labels.size(); ++k) {
        auto& answer = values[labels_from + k];
        auto field = ahead_.find(labels[k].field);
        if (!answer || field == ahead_.end()) continue;  // the walk asks when it gets there
        answer->resize(title_element_names().size());
        field->second.title_element_read = true;
        field->second.title_element_text = title_element_text(*answer);
      }
      for (std::size_t k = 0; k < seconds.size(); ++k) {
        auto& answer = values[wanted.size() + k];
        if (!answer) continue;  // not read: the walk decides when it gets there
        auto [at, look] = seconds[k];
        std::optional<AxElement> title_element;
        if (auto name = std::find(look->names.begin(), look->names.end(), kTitleElement);
            name != look->names.end()) {
          auto slot = static_cast<std::size_t>(name - look->names.begin());
          if (slot < answer->size()) {
            if (const auto* linked = std::get_if<AxElement>(&(*answer)[slot]))
              title_element = *linked;
          }
        }
        look->fill(items[at].values, std::move(*answer));
        Attributes a = decode(std::move(items[at].values));
        if (title_element) {
          next_labels.push_back(Label{items[at].element, *title_element});
        } else if (look->names.back() == kTitleElement) {
          a.title_element_read = true;  // it has none
        }
        ahead_.insert_or_assign(items[at].element, std::move(a));
      }
      for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (!values[k]) continue;
        std::size_t at = wanted[k];
        Item& item = items[at];
        item.values.assign(batched_names().size(), AxValue{});
        first_look().fill(item.values, std::move(*values[k]));
        Attributes a = decode(item.values);
        if (!skipped(a)) {
          NodeKind kind = kind_of(a);
          // A static text's line may still come from its value: count it without one here, so
          // no element the walk reaches is left out.
          std::size_t depth = item.depth + (gives_line(a, kind) ? 1 : 0);
          bool in_row = item.in_row || kind == NodeKind::row;
          if (depth <= kWalkDepthLimit) {
            for (const auto& child : a.children) {
              items[at].children.push_back(items.size());
              next_firsts.push_back(items.size());
              items.push_back(Item{child, depth, in_row, {}, {}});
            }
          }
          if (const Look* look = second_look(a, kind, items[at].in_row)) {
            next_seconds.emplace_back(at, look);
            // Unknown until the second look is answered.
            a.value_unread = a.states_unread = true;
          }
        }
        // Read in time: should its second look not be, the walk shows what the first gave.
        ahead_.insert_or_assign(items[at].element, std::move(a));
      }
      firsts = std::move(next_firsts);
      seconds = std::move(next_seconds);
      labels = std::move(next_labels);
    }
  }

  void visit(const AxElement& element, std::size_t depth, const Rect& clip,
             std::vector<UiNode>& out) {
    // An element read ahead was asked for before the time was up.
    auto ahead = ahead_.find(element);
    if (count_ >= kWalkElementLimit || depth > kWalkDepthLimit) {
      ++cuts_;
      return;
    }
    if (ahead == ahead_.end() && desktop_.clock.now() - started_ > kWalkTimeLimit) {
      ++cuts_;
      timed_out_ = true;
      return;
    }
    ++count_;
    Attributes a;
    if (ahead != ahead_.end()) {
      a = std::move(ahead->second);
      ahead_.erase(ahead);
    } else {
      a = decode(desktop_.accessibility.attributes(element, batched_names()));
    }
    if (skipped(a)) return;
    NodeKind kind = kind_of(a);
    // A text whose value the time left no answer for is not shown as no text: the walk counts it
    // as cut short.
    if (a.role == "AXStaticText" && a.value_unread) {
      ++cuts_;
      timed_out_ = true;
    }

    // A browser keeps documents it does not show among the window's children: the tabs in the
    // background and the New Tab page it loads ahead. Only the shown document is read.
    if (a.role == "AXWebArea" && a.shown == false) return;

    bool on_screen = true;
    Rect visible = clip;
    if (a.shown == false) {
      on_screen = false;
    } else if (a.frame) {
      auto part = overlap(*a.frame, clip);
      on_screen = part.has_value();
      if (part) visible = *part;
    }
    Rect child_clip = (a.role == "AXScrollArea" && on_screen) ? visible : clip;

    std::optional<UiNode> line = node_for(element, a, kind, depth, on_screen);
    std::vector<UiNode> children;
    std::size_t child_depth = line ? depth + 1 : depth;
    const std::uint64_t cuts_before = cuts_;
    for (const auto& child : a.children)
      visit(child, child_depth, child_clip, children);

    if (kind == NodeKind::row && line) {
      // A row cut short inside shows none of its cells rather than some: its line would read as
      // the whole row ("MRN 2" for "MRN 2 | Bo"), or as an empty one.
      if (cuts_ != cuts_before) return;
      auto folded = ui_snapshot::fold_row(std::move(*line), std::move(children));
      out.insert(out.end(), std::make_move_iterator(folded.begin()),
                 std::make_move_iterator(folded.end()));
      return;
    }
    if (line) out.push_back(std::move(*line));
    out.insert(out.end(), std::make_move_iterator(children.begin()),
               std::make_move_iterator(children.end()));
  }

  std::uint64_t count() const { return count_; }
  bool truncated() const { return cuts_ > 0; }

  // Names each field that has no name of its own, nor a linked label, after the text beside it:
  // the nearest text on its row to its left, else the nearest just above it, with no other field
  // between them. A text names one field at most. Listed in tree order, a label may come before or
  // after its field (a grid lists its cells in any order), so the line order alone would leave the
  // model guessing.
  void name_fields_by_position(std::vector<UiNode>& nodes) {
    std::vector<char> used(texts_.size(), 0);
    for (const auto& [ref, field] : nameless_) {
      std::optional<std::size_t> best;
      double best_distance = 0;
      for (std::size_t i = 0; i < texts_.size(); ++i) {
        const Rect& label = texts_[i].second;
        if (used[i] || blank(texts_[i].first)) continue;
        double middle = label.y + label.height / 2;
        double gap = 0;
        // The space between the text and the field, where another field would take the text.
        Rect between{};
        if (middle >= field.y && middle <= field.y + field.height &&
            label.x + label.width <= field.x + 1) {
          gap = field.x - (label.x + label.width);
          between = Rect{label.x + label.width - 1, field.y, gap + 2, field.height};
        } else if (label.y + label.height <= field.y + 1 && label.x < field.x + field.width &&
                   label.x + label.width > field.x &&
                   field.y - (label.y + label.height) <= std::max(field.height, 24.0)) {
          // Above: counted as farther than any label on the row.
          gap = 1e6 + field.y - (label.y + label.height);
          between = Rect{field.x, label.y + label.height - 1, field.width,
                         field.y - (label.y + label.height) + 2};
        } else {
          continue;
        }
        bool blocked = std::any_of(fields_.begin(), fields_.end(), [&](const Rect& other) {
          return !(other == field) && other.x >= between.x && other.y >= between.y &&
                 other.x + other.width <= between.x + between.width &&
                 other.y + other.height <= between.y + between.height;
        });
        if (blocked) continue;
        if (!best || gap < best_distance) {
          best = i;
          best_distance = gap;
        }
      }
      if (!best) continue;
      used[*best] = 1;
      for (auto& node : nodes) {
        if (node.ref == ref) node.name = core::trim(texts_[*best].first);
      }
    }
  }
  // The time limit, not the element or depth limit, left something unread.
  bool timed_out() const { return timed_out_; }

 private:
  std::optional<UiNode> node_for(const AxElement& element, const Attributes& a, NodeKind kind,
                                 std::size_t depth, bool on_screen) {
    if (!gives_line(a, kind)) return std::nullopt;
    std::string role = role_label(a.role, a.subrole);
    std::string name = blank(a.title) ? a.description : a.title;
    switch (kind) {
      case NodeKind::structure:
        return UiNode::context(role, name, depth, on_screen);
      case NodeKind::content:
        if (a.role == "AXStaticText") {
          const auto* value = std::get_if<std::string>(&a.value);
          std::string text = (value && !blank(*value)) ? *value : name;
          if (a.frame && on_screen) texts_.push_back({text, *a.frame});
          return UiNode::context("text", text, depth, on_screen);
        }
        return UiNode::context(role, name, depth, on_screen);
      case NodeKind::interactive:
      case NodeKind::row:
        break;
    }
    bool nameless = false;
    if (blank(name) && is_labelled_field(a.role)) {
      auto linked = a.title_element_read ? a.title_element_text : title_element_name(element);
      name = linked.value_or(a.placeholder);
      nameless = blank(name);
    }
    UiNode node = UiNode::context(role, name, depth, on_screen);
    node.ref = state_.refs.assign(element);
    if (nameless && a.frame && on_screen) nameless_.push_back({*node.ref, *a.frame});
    if (is_labelled_field(a.role) && a.frame && on_screen) fields_.push_back(*a.frame);
    node.value_unread = a.value_unread;
    node.states_unread = a.states_unread;
    bool hides_value = one_of(a.role, {"AXCheckBox", "AXRadioButton", "AXDisclosureTriangle"}) ||
                       a.subrole == "AXSecureTextField";
    if (!hides_value) {
      if (const auto* text = std::get_if<std::string>(&a.value)) {
        node.value = *text;
      } else if (std::holds_alternative<double>(a.value)) {
        node.value = value_text(a.value);
      }
    }
    // A box's tick is its value: unknown with it.
    const bool ticks = one_of(a.role, {"AXCheckBox", "AXRadioButton"});
    if (ticks && a.value_unread) node.states_unread = true;
    if (ticks && !a.value_unread) {
      // A half-ticked box (the mixed value 2) is neither checked nor unchecked; one that also
      // keeps its tick underneath (3, as GTK 3 does) says so, since a click flips that tick.
      const double* number = std::get_if<double>(&a.value);
      bool mixed = number && (*number == 2 || *number == 3);
      if (mixed) {
        node.states.push_back("mixed");
        if (*number == 3) node.states.push_back("checked");
      } else {
        bool checked = (number && *number > 0) || is_true(a.value);
        node.states.push_back(checked ? "checked" : "unchecked");
      }
    }
    if (a.pressed && a.role == "AXButton") node.states.push_back("pressed");
    if (a.focused) node.states.push_back("focused");
    if (a.selected) node.states.push_back("selected");
    if (!a.enabled) node.states.push_back("disabled");
    return node;
  }

  // The text of the label linked as the field's title element, when it is not blank.
  std::optional<std::string> title_element_name(const AxElement& element) {
    auto& accessibility = desktop_.accessibility;
    AxValue linked = accessibility.attribute(element, "AXTitleUIElement");
    const auto* title = std::get_if<AxElement>(&linked);
    if (title == nullptr) return std::nullopt;
    auto text = value_text(accessibility.attribute(*title, "AXValue"));
    std::string name = text ? *text : label(accessibility, *title);
    if (blank(name)) return std::nullopt;
    return name;
  }

  Desktop& desktop_;
  AxState& state_;
  core::Clock::Instant started_;
  std::unordered_map<AxElement, Attributes> ahead_;
  // On-screen texts and nameless fields with their frames, for naming fields by position.
  std::vector<std::pair<std::string, Rect>> texts_;
  std::vector<std::pair<std::string, Rect>> nameless_;
  std::vector<Rect> fields_;  // every field's frame
  std::uint64_t count_ = 0;
  // Places where the walk's limits left something unread.
  std::uint64_t cuts_ = 0;
  bool timed_out_ = false;
};

// Whether the window server shows a normal window of the app.
bool has_shown_window(Desktop& desktop, const AppTarget& target) {
  auto windows = desktop.windows.windows();
  return windows && std::any_of(windows->begin(), windows->end(), [&](const auto& window) {
           return window.pid == target.pid && window.normal;
         });
}

// Why minimised windows stay so in Background mode, for the log.
void log_left_minimised(const AppTarget& target) {
  core::log("ax",
            "{} (pid {}): its windows are minimised and stay so: the window manager brings a "
            "window it restores to the front (Background mode)",
            target.name, target.pid);
}

// Brings up a window of an app whose accessibility tree lists none: unhides it, restores its
// minimised windows, and at last asks the desktop to open it again, unless the window server
// shows a window of it already: the app is then silent on the accessibility bus, and opening it
// again would only start a second copy. Gives whether that is so. In Background mode nothing
// comes to the front: minimised windows stay so (`left_minimised`), and a window opened again
// that took the front gives it back (`front_note` says so where it could not).
bool reveal_window(Desktop& desktop, const AppTarget& target, const AxElement& app,
                   bool computer_mode, bool& left_minimised,
                   std::optional<std::string>& front_note) {
  auto& accessibility = desktop.accessibility;
  if (desktop.workspace.is_hidden(target.pid)) {
    if (!computer_mode) {
      log_left_minimised(target);
      left_minimised = true;
      return false;
    }
    desktop.workspace.unhide(target.pid);
  }
  AxValue windows = accessibility.attribute(app, "AXWindows");
  if (auto* list = computer_mode ? std::get_if<std::vector<AxElement>>(&windows) : nullptr) {
    for (const auto& window : *list) {
      if (is_true(accessibility.attribute(window, "AXMinimized")))
        accessibility.set_bool(window, "AXMinimized", false);
    }
  }
  desktop.clock.sleep_for(kRevealPause);
  if (focused_window(accessibility, app)) {
    core::log("ax", "revealed a window for {}", target.name);
    return false;
  }
  if (has_shown_window(desktop, target)) {
    core::log("ax", "{} (pid {}) shows a window its accessibility tree does not list", target.name,
              target.pid);
    return true;
  }
  const auto before = desktop.workspace.front_window();
  if (desktop.workspace.launch(target.bundle_path.value_or(target.name))) {
    desktop.clock.sleep_for(kReopenPause);
    front_note = settle_front(desktop, target.pid, target.name, before, !computer_mode);
  }
  if (focused_window(accessibility, app)) core::log("ax", "revealed a window for {}", target.name);
  return false;
}

// The app's element once it joins the bus, waited for while the app shows a window and is
// younger than the age by which apps that join have joined. An older app is not waited for.
std::optional<AxElement> wait_to_join(Desktop& desktop, const AppTarget& target) {
  const auto age = desktop.workspace.process_age(target.pid);
  if (!age || *age >= kJoinAge) return std::nullopt;
  const auto until = desktop.clock.now() + (kJoinAge - *age);
  while (has_shown_window(desktop, target) && desktop.clock.now() < until) {
    // A stopped run asks for nothing more: the wait ends with it.
    if (desktop.stopped()) return std::nullopt;
    desktop.clock.sleep_for(kJoinPoll);
    if (auto app = desktop.accessibility.application(target.pid)) return app;
  }
  return std::nullopt;
}

// Whether an app shows a window, or has only minimised ones, which are brought back (not in
// Background mode, where that would bring the app to the front).
bool shows_window(Desktop& desktop, const AppTarget& target, bool computer_mode) {
  if (desktop.workspace.is_hidden(target.pid)) {
    if (computer_mode) {
      desktop.workspace.unhide(target.pid);
    } else {
      log_left_minimised(target);
    }
    return true;
  }
  return has_shown_window(desktop, target);
}

}  // namespace

namespace {

std::string no_usable_tree_note(bool computer_mode) {
  return std::string(
             "This window exposes no usable accessibility tree (remote desktop, "
             "Citrix, canvas or custom-drawn UI).") +
         " " +
         (computer_mode ? "Use the computer tool with screenshots and coordinates for this app."
                        : "It needs the screen: call request_screen with a short reason.");
}

// The walk of a window already found (or of none). `shown_without_tree`: the app shows a window
// that has no accessibility tree at all.
Snapshot walk_window(Desktop& desktop, AxState& state, const AppTarget& target,
                     const std::optional<AxElement>& window, bool computer_mode,
                     bool shown_without_tree = false, bool ended = false,
                     bool left_minimised = false) {
  auto& accessibility = desktop.accessibility;
  // The window's title, frame and children in one read.
  static const std::vector<std::string> kWindowNames = {"AXTitle", "AXDescription", "AXPosition",
                                                        "AXSize", "AXChildren"};
  std::vector<AxValue> facts =
      window ? accessibility.attributes(*window, kWindowNames) : std::vector<AxValue>();
  facts.resize(kWindowNames.size());
  std::string title;
  for (const AxValue& text : {facts[0], facts[1]}) {
    auto written = value_text(text);
    if (written && !blank(*written)) {
      title = *written;
      break;
    }
  }
  std::uint64_t identity = window ? std::hash<AxElement>{}(*window) : 0;

  Snapshot snapshot;
  snapshot.key = "ax:" + std::to_string(target.pid) + ":" + std::to_string(identity);
  state.refs.begin(snapshot.key);

  Walk walk(desktop, state);
  if (window) {
    const auto* position = std::get_if<AxPair>(&facts[2]);
    const auto* size = std::get_if<AxPair>(&facts[3]);
    Rect clip = position && size
                    ? Rect{position->first, position->second, size->first, size->second}
                    : unbounded();
    if (auto* list = std::get_if<std::vector<AxElement>>(&facts[4])) {
      walk.read_ahead(*list);
      for (const auto& child : *list)
        walk.visit(child, 0, clip, snapshot.nodes);
      walk.name_fields_by_position(snapshot.nodes);
    }
  }

  std::string cleaned = ui_snapshot::clean_text(title, 80);
  snapshot.header =
      title.empty() ? "App: " + target.name : "App: " + target.name + " — window " + cleaned;
  if (!window && ended) {
    // Its last window closed with it (a dialog answered): there is no menu left to open another.
    snapshot.note = "This app is no longer running; its windows have closed.";
  } else if (!window && left_minimised) {
    snapshot.note =
        "This app's windows are minimised. In Background mode they stay so, since restoring one "
        "would bring the app to the front. It needs the screen: call request_screen with a short "
        "reason.";
    snapshot.needs_screen = true;
  } else if (!window && shown_without_tree) {
    snapshot.note = no_usable_tree_note(computer_mode);
    snapshot.needs_screen = true;
  } else if (!window) {
    snapshot.note =
        "This app has no open window to read. Open one with a menu action, e.g. ui_act menu "
        "\"File > New Window\".";
    snapshot.needs_screen = true;
  } else if (walk.timed_out()) {
    // A slow app, not a large window nor a tree without controls (the rows it did not finish
    // are left out whole): asking again may well read it whole.
    snapshot.note = "(The read ran out of time after " + std::to_string(walk.count()) +
                    " elements; the elements it did not reach are not listed.)";
  } else if (ref_count(snapshot) == 0 && snapshot.nodes.size() <= 3) {
    snapshot.note = no_usable_tree_note(computer_mode);
    snapshot.needs_screen = true;
  } else if (walk.truncated()) {
    snapshot.note = "(Tree truncated after " + std::to_string(walk.count()) +
                    " elements; scroll or target a smaller window for the rest.)";
  }
  snapshot.partial = walk.truncated();
  return snapshot;
}

}  // namespace

Snapshot walk_app(Desktop& desktop, AxState& state, const AppTarget& target, const AxElement& app,
                  bool computer_mode) {
  return walk_window(desktop, state, target, focused_window(desktop.accessibility, app),
                     computer_mode);
}

core::Result<Snapshot> snapshot_app(Desktop& desktop, AxState& state, const AppTarget& target,
                                    bool computer_mode) {
  auto& accessibility = desktop.accessibility;
  if (!accessibility.trusted()) return core::fail(permission_message(accessibility));
  auto started = desktop.clock.now();
  auto app = accessibility.application(target.pid);
  bool on_bus = app.has_value();
  // The flags below are the desktop's, not the app's: they are set even for an app that is not
  // on the accessibility bus.
  if (!app) app = AxElement{"", ""};

  bool first = state.prepared_pids.insert(target.pid).second;
  if (first) {
    accessibility.set_bool(*app, "AXManualAccessibility", true);
    if (target.is_chromium_browser()) accessibility.set_bool(*app, "AXEnhancedUserInterface", true);
  }
  // An app just started may show its window before it joins the bus. (One on the bus that lists
  // no window yet is given the pause for revealing one.)
  if (!on_bus) {
    if (auto joined = wait_to_join(desktop, target)) {
      app = joined;
      on_bus = true;
    }
  }
  std::optional<AxElement> window;
  bool shown_without_tree = false;
  bool left_minimised = false;
  std::optional<std::string> front_note;
  if (on_bus) {
    // The window found here is the one walked, unless it takes revealing.
    auto windows = app_windows(accessibility, *app);
    if (!windows.focused) {
      shown_without_tree =
          reveal_window(desktop, target, *app, computer_mode, left_minimised, front_note);
      windows = app_windows(accessibility, *app);
    }
    window = windows.focused;
    state.windows[target.pid] = std::move(windows.shown);
  } else {
    // Its windows have nothing to read, and opening the app again would only start another copy
    // of it: a window it shows is reported as one without a tree.
    shown_without_tree = shows_window(desktop, target, computer_mode);
    core::log("ax", "{} (pid {}) is not on the accessibility bus", target.name, target.pid);
  }

  const bool ended = !window && !desktop.workspace.app_for_pid(target.pid);
  Snapshot snapshot = walk_window(desktop, state, target, window, computer_mode, shown_without_tree,
                                  ended, left_minimised);
  if (on_bus && first && (target.is_chromium_browser() || is_electron_app(target))) {
    bool grew = false;
    for (int i = 0; i < kSettleRereads; ++i) {
      desktop.clock.sleep_for(kSettlePause);
      Snapshot next = walk_app(desktop, state, target, *app, computer_mode);
      bool more = ref_count(next) > ref_count(snapshot);
      snapshot = std::move(next);
      if (more) {
        grew = true;
      } else if (grew) {
        break;
      }
    }
  }

  if (front_note) snapshot.note = snapshot.note ? *snapshot.note + " " + *front_note : *front_note;

  auto elapsed = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(
      desktop.clock.now() - started);
  core::log("ax", "snapshot {} (pid {}): {} lines, {} refs in {:.1f}ms", target.name, target.pid,
            snapshot.nodes.size(), ref_count(snapshot), elapsed.count());
  return snapshot;
}

namespace {

// Names in the snapshot's note the windows of `after` that `before` did not have.
void note_new_windows(platform::Accessibility& accessibility, const std::vector<AxElement>& before,
                      const std::vector<AxElement>& after, Snapshot& snapshot) {
  std::vector<std::string> titles;
  for (const auto& window : after) {
    if (std::find(before.begin(), before.end(), window) != before.end()) continue;
    std::string title;
    for (const char* name : {"AXTitle", "AXDescription"}) {
      auto written = value_text(accessibility.attribute(window, name));
      if (written && !blank(*written)) {
        title = *written;
        break;
      }
    }
    titles.push_back(title.empty()
                         ? "(untitled)"
                         : ui_snapshot::quoted_literal(ui_snapshot::clean_text(title, 80)));
  }
  if (titles.empty()) return;
  std::string line =
      titles.size() == 1 ? "A new window of this app opened: " : "New windows of this app opened: ";
  for (std::size_t i = 0; i < titles.size(); ++i)
    line += (i == 0 ? "" : ", ") + titles[i];
  line += ".";
  snapshot.note = snapshot.note ? line + "\n" + *snapshot.note : line;
}

// Dialogs that show neither a name nor any content: a pop-up the app has put up and not yet
// filled (Firefox's form message is an empty alert for a tenth of a second before its text).
std::size_t empty_dialogs(const Snapshot& snapshot) {
  std::size_t count = 0;
  const auto& nodes = snapshot.nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].role == "dialog" && blank(nodes[i].name) &&
        (i + 1 == nodes.size() || nodes[i + 1].depth <= nodes[i].depth))
      ++count;
  }
  return count;
}

}  // namespace

core::Result<Snapshot> snapshot_after_input(Desktop& desktop, AxState& state,
                                            const AppTarget& target, bool computer_mode,
                                            const Snapshot* before) {
  auto& clock = desktop.clock;
  const auto since = clock.now();
  // The windows the app showed before the input, when it was read before.
  std::optional<std::vector<AxElement>> windows_before;
  if (auto known = state.windows.find(target.pid); known != state.windows.end())
    windows_before = known->second;
  auto windows_now = [&] {
    auto known = state.windows.find(target.pid);
    return known == state.windows.end() ? std::vector<AxElement>() : known->second;
  };
  auto read = snapshot_app(desktop, state, target, computer_mode);
  if (!read) return read;
  Snapshot current = std::move(*read);
  std::vector<AxElement> windows = windows_now();
  // A read that found no window has tried to bring one up (and may have started the app
  // again): it is not repeated.
  auto windowless = [&](const Snapshot& snapshot) {
    return snapshot.key == "ax:" + std::to_string(target.pid) + ":0";
  };
  if (windowless(current)) return current;
  auto alike = [](const Snapshot& a, const Snapshot& b) {
    return a.key == b.key && a.header == b.header && a.nodes == b.nodes && a.note == b.note;
  };
  while (clock.now() - since < kInputLimit) {
    clock.sleep_for(kInputPoll);
    const auto began = clock.now();
    auto next = snapshot_app(desktop, state, target, computer_mode);
    if (!next) break;  // the read before stands
    if (windowless(*next)) return next;
    // A window that came or went is a change even while the one read in front shows none.
    const bool same_windows = windows == windows_now();
    const bool opened = windows_before && *windows_before != windows_now();
    // A pop-up that came up empty is read again until its content is in.
    const bool filling = before != nullptr && empty_dialogs(*next) > empty_dialogs(*before);
    const bool settled = alike(current, *next) && same_windows && !filling &&
                         began - since >= kInputQuiet &&
                         (before == nullptr || !alike(*before, *next) || opened);
    current = std::move(*next);
    windows = windows_now();
    if (settled) break;
  }
  if (windows_before) note_new_windows(desktop.accessibility, *windows_before, windows, current);
  return current;
}

core::Result<AxElement> resolve_ref(const AxState& state, const AppTarget& target,
                                    std::string_view ref) {
  // The registry is shared by every driver of the session; its numbering belongs to the target
  // of the last snapshot only.
  std::string prefix = "ax:" + std::to_string(target.pid) + ":";
  if (!state.refs.key().starts_with(prefix))
    return core::fail(ui_snapshot::unknown_ref_message(ref));
  return state.refs.require(ref);
}

}  // namespace ax
