// AX vocabulary to AT-SPI2: roles and states become AX roles and flags, relations become the
// title element, Component extents become position and size, and org.a11y.Status IsEnabled
// stands for the writable "manual accessibility" attributes. The requests one element needs go
// out together and are awaited together, so reading an element costs one round trip (two for
// text and value roles) instead of one per attribute.
#include "platform_linux/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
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

namespace platform_linux {
namespace {

using platform::AxElement;
using platform::AxPair;
using platform::AxValue;
namespace code = platform::ax_code;

constexpr int kCallTimeoutMs = 1500;
// Read-ahead answers older than a whole walk are read again.
constexpr auto kAheadLifetime = std::chrono::milliseconds(2500);
constexpr std::size_t kAheadRound = 64;
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

struct StateSet {
  std::uint64_t bits = 0;
  bool has(AtspiStateType state) const { return (bits >> static_cast<int>(state)) & 1U; }
};

// One pending request of a batch.
struct Pending {
  Variant reply;
  bool error = false;
  bool done = false;
  bool timed_out = false;
};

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
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT;
}

bool is_value_role(guint role) {
  return role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_PROGRESS_BAR;
}

bool is_check_role(guint role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
         role == ATSPI_ROLE_TOGGLE_BUTTON;
}

std::vector<AxElement> references(GVariant* list) {
  // a(so)
  std::vector<AxElement> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path)) {
    if (std::string_view(path) == "/org/a11y/atspi/null") continue;
    out.push_back(AxElement{bus, path});
  }
  return out;
}

class AtspiAccessibility final : public platform::Accessibility {
 public:
  explicit AtspiAccessibility(GDBusConnection* bus) : bus_(bus), context_(g_main_context_new()) {}
  ~AtspiAccessibility() override {
    g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  bool trusted() override { return true; }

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

  AxValue attribute(const AxElement& element, std::string_view name) override {
    std::string names[] = {std::string(name)};
    return attributes(element, names).front();
  }

  std::vector<AxValue> attributes(const AxElement& element,
                                  std::span<const std::string> names) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> wanted(names.begin(), names.end());
    std::optional<std::vector<AxValue>> ready;
    if (auto found = ahead_.find(element); found != ahead_.end()) {
      Ahead entry = std::move(found->second);
      ahead_.erase(found);
      if (entry.names == wanted &&
          std::chrono::steady_clock::now() - entry.read_at < kAheadLifetime)
        ready = std::move(entry.values);
    }
    auto values = ready ? std::move(*ready) : std::move(read_many({element}, names).front());
    // A walk reads every child next: read them all now in one round.
    if (names.size() > 1) {
      auto at = std::find(wanted.begin(), wanted.end(), "AXChildren") - wanted.begin();
      if (static_cast<std::size_t>(at) < wanted.size()) {
        if (auto* children = std::get_if<std::vector<AxElement>>(&values[at]);
            children && !children->empty()) {
          // In rounds of a bounded size, so the app answers each round well within the
          // time-out of its requests.
          for (std::size_t from = 0; from < children->size(); from += kAheadRound) {
            std::size_t to = std::min(children->size(), from + kAheadRound);
            std::vector<AxElement> round(children->begin() + from, children->begin() + to);
            auto read = read_many(round, names);
            auto now = std::chrono::steady_clock::now();
            for (std::size_t c = 0; c < round.size(); ++c)
              ahead_[round[c]] = Ahead{wanted, std::move(read[c]), now};
          }
        }
      }
    }
    return values;
  }

  std::int32_t set_bool(const AxElement& element, std::string_view name, bool value) override {
    std::lock_guard lock(mutex_);
    ahead_.clear();
    if (name == "AXManualAccessibility" || name == "AXEnhancedUserInterface") {
      // Apps that build their tree only for assistive technology (Chromium) watch this flag.
      // ScreenReaderEnabled is never touched: it would start a screen reader.
      return set_status_enabled(value) ? code::kSuccess : code::kCannotComplete;
    }
    if (name == "AXFocused" && value) {
      auto reply = call(element, "org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)");
      return reply.reply ? code::kSuccess : error_code(reply);
    }
    return code::kAttributeUnsupported;
  }

  std::vector<std::string> action_names(const AxElement& element) override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    auto reply = call(element, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))");
    if (!reply.reply) return names;
    GVariant* list = g_variant_get_child_value(reply.reply.get(), 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar *action = nullptr, *description = nullptr, *keys = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s&s)", &action, &description, &keys))
      names.emplace_back(action);
    g_variant_unref(list);
    return names;
  }

 private:
  struct Request {
    std::string interface;
    std::string method;
    GVariant* parameters;  // floating, consumed by the call
    const char* reply_type;
  };

  struct Call {
    AxElement element;
    Request request;
  };

  // Sends every request at once and waits for all of them, each at most 1.5 s: the other
  // process answers them back to back, and this thread wakes once for many answers.
  std::vector<Pending> send_all(std::vector<Call> calls) {
    std::vector<Pending> results(calls.size());
    struct Slot {
      Pending* pending;
      std::size_t* outstanding;
    };
    std::size_t outstanding = 0;
    std::vector<Slot> slots(calls.size());
    g_main_context_push_thread_default(context_);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      auto& [element, request] = calls[i];
      if (element.owner.empty()) {
        if (request.parameters) g_variant_unref(g_variant_ref_sink(request.parameters));
        results[i].error = results[i].done = true;
        continue;
      }
      slots[i] = Slot{&results[i], &outstanding};
      ++outstanding;
      g_dbus_connection_call(
          bus_, element.owner.c_str(), element.path.c_str(), request.interface.c_str(),
          request.method.c_str(), request.parameters, G_VARIANT_TYPE(request.reply_type),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* slot = static_cast<Slot*>(data);
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
              slot->pending->reply.reset(reply);
            } else {
              slot->pending->error = true;
              slot->pending->timed_out =
                  g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
              g_error_free(error);
            }
            slot->pending->done = true;
            --*slot->outstanding;
          },
          &slots[i]);
    }
    while (outstanding > 0)
      g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
    return results;
  }

  std::vector<Pending> batch(const AxElement& element, std::vector<Request> requests) {
    std::vector<Call> calls;
    calls.reserve(requests.size());
    for (auto& r : requests)
      calls.push_back(Call{element, std::move(r)});
    return send_all(std::move(calls));
  }

  Pending call(const AxElement& element, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type) {
    auto results = batch(element, {Request{interface, method, parameters, reply_type}});
    return std::move(results.front());
  }

  static std::int32_t error_code(const Pending& pending) {
    return pending.timed_out ? code::kCannotComplete : code::kInvalidElement;
  }

  Pending property(const AxElement& element, const char* interface, const char* name) {
    return call(element, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", interface, name), "(v)");
  }

  // What the first round of requests told about one element.
  struct Facts {
    bool present = false;
    guint role = 0;
    StateSet states;
    std::string name, description;
    std::vector<AxElement> children;
    std::optional<AxPair> position, size;
    std::map<std::string, std::string> object_attributes;
    std::optional<AxElement> labelled_by;
    std::optional<AxValue> value;
  };

  static bool wants(std::span<const std::string> names,
                    std::initializer_list<std::string_view> any) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return std::find(any.begin(), any.end(), n) != any.end();
    });
  }

  // Reads the named attributes of several elements with one round of requests for all of them
  // (and a second one for the text and value roles).
  std::vector<std::vector<AxValue>> read_many(const std::vector<AxElement>& elements,
                                              std::span<const std::string> names) {
    const bool want_extents = wants(names, {"AXPosition", "AXSize"});
    const bool want_attributes = wants(names, {"AXPlaceholderValue"});
    const bool want_relations = wants(names, {"AXTitleUIElement"});
    const bool want_value = wants(names, {"AXValue"});
    std::vector<Call> calls;
    std::vector<std::size_t> first(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e) {
      first[e] = calls.size();
      const AxElement& element = elements[e];
      calls.push_back({element, {kAccessible, "GetRole", nullptr, "(u)"}});
      calls.push_back({element, {kAccessible, "GetState", nullptr, "(au)"}});
      calls.push_back({element,
                       {"org.freedesktop.DBus.Properties", "GetAll",
                        g_variant_new("(s)", kAccessible), "(a{sv})"}});
      calls.push_back({element, {kAccessible, "GetChildren", nullptr, "(a(so))"}});
      if (want_extents)
        calls.push_back(
            {element,
             {"org.a11y.atspi.Component", "GetExtents",
              g_variant_new("(u)", static_cast<guint>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))"}});
      if (want_relations)
        calls.push_back({element, {kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))"}});
    }
    auto replies = send_all(std::move(calls));

    std::vector<Facts> facts(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e) {
      std::size_t at = first[e];
      Facts& f = facts[e];
      if (!replies[at].reply) continue;  // a vanished element reads as nothing at all
      f.present = true;
      g_variant_get(replies[at].reply.get(), "(u)", &f.role);
      if (replies[at + 1].reply) {
        GVariant* list = g_variant_get_child_value(replies[at + 1].reply.get(), 0);
        gsize count = 0;
        const auto* words =
            static_cast<const guint32*>(g_variant_get_fixed_array(list, &count, sizeof(guint32)));
        if (count > 0) f.states.bits = words[0];
        if (count > 1) f.states.bits |= static_cast<std::uint64_t>(words[1]) << 32;
        g_variant_unref(list);
      }
      if (replies[at + 2].reply) {
        GVariant* dict = g_variant_get_child_value(replies[at + 2].reply.get(), 0);
        const gchar* text = nullptr;
        if (g_variant_lookup(dict, "Name", "&s", &text)) f.name = text;
        if (g_variant_lookup(dict, "Description", "&s", &text)) f.description = text;
        g_variant_unref(dict);
      }
      if (replies[at + 3].reply) {
        GVariant* list = g_variant_get_child_value(replies[at + 3].reply.get(), 0);
        f.children = references(list);
        g_variant_unref(list);
      }
      std::size_t next = at + 4;
      if (want_extents) {
        if (replies[next].reply) {
          gint x = 0, y = 0, w = 0, h = 0;
          g_variant_get(replies[next].reply.get(), "((iiii))", &x, &y, &w, &h);
          f.position = AxPair{static_cast<double>(x), static_cast<double>(y)};
          f.size = AxPair{static_cast<double>(w), static_cast<double>(h)};
        }
        ++next;
      }
      if (want_relations && replies[next].reply) {
        GVariant* set = g_variant_get_child_value(replies[next].reply.get(), 0);
        GVariantIter iter;
        g_variant_iter_init(&iter, set);
        guint type = 0;
        GVariant* targets = nullptr;
        while (g_variant_iter_next(&iter, "(u@a(so))", &type, &targets)) {
          if (type == ATSPI_RELATION_LABELLED_BY && !f.labelled_by) {
            auto list = references(targets);
            if (!list.empty()) f.labelled_by = list.front();
          }
          g_variant_unref(targets);
        }
        g_variant_unref(set);
      }
    }

    // Second round, only for text fields (their placeholder) and the roles that carry a value.
    if (want_attributes) {
      std::vector<Call> second;
      std::vector<std::size_t> owners;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        if (!facts[e].present || !is_text_role(facts[e].role)) continue;
        second.push_back({elements[e], {kAccessible, "GetAttributes", nullptr, "(a{ss})"}});
        owners.push_back(e);
      }
      auto answers = send_all(std::move(second));
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i].reply) continue;
        GVariant* dict = g_variant_get_child_value(answers[i].reply.get(), 0);
        GVariantIter iter;
        g_variant_iter_init(&iter, dict);
        const gchar *key = nullptr, *text = nullptr;
        while (g_variant_iter_next(&iter, "{&s&s}", &key, &text))
          facts[owners[i]].object_attributes[key] = text;
        g_variant_unref(dict);
      }
    }
    if (want_value) {
      std::vector<Call> second;
      std::vector<std::size_t> owners;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        Facts& f = facts[e];
        if (!f.present) continue;
        if (is_check_role(f.role)) {
          f.value = f.states.has(ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
        } else if (is_text_role(f.role)) {
          second.push_back(
              {elements[e],
               {"org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"}});
          owners.push_back(e);
        } else if (is_value_role(f.role)) {
          second.push_back(
              {elements[e],
               {"org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.a11y.atspi.Value", "CurrentValue"), "(v)"}});
          owners.push_back(e);
        }
      }
      auto answers = send_all(std::move(second));
      for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i].reply) continue;
        Facts& f = facts[owners[i]];
        if (is_text_role(f.role)) {
          const gchar* content = nullptr;
          g_variant_get(answers[i].reply.get(), "(&s)", &content);
          f.value = std::string(content);
        } else {
          GVariant* inner = nullptr;
          g_variant_get(answers[i].reply.get(), "(v)", &inner);
          if (g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE))
            f.value = g_variant_get_double(inner);
          g_variant_unref(inner);
        }
      }
    }

    std::vector<std::vector<AxValue>> out;
    out.reserve(elements.size());
    for (std::size_t e = 0; e < elements.size(); ++e)
      out.push_back(values_of(facts[e], names));
    return out;
  }

  std::vector<AxValue> values_of(const Facts& f, std::span<const std::string> names) {
    std::vector<AxValue> values(names.size());
    if (!f.present) return values;
    // Windows of an application: its window children that are not minimised.
    std::optional<std::vector<AxElement>> windows;
    std::optional<AxElement> active_window;
    if (f.role == ATSPI_ROLE_APPLICATION &&
        wants(names, {"AXWindows", "AXFocusedWindow", "AXMainWindow"})) {
      windows.emplace();
      std::vector<Call> calls;
      for (const auto& child : f.children) {
        calls.push_back({child, {kAccessible, "GetRole", nullptr, "(u)"}});
        calls.push_back({child, {kAccessible, "GetState", nullptr, "(au)"}});
      }
      auto replies = send_all(std::move(calls));
      for (std::size_t c = 0; c < f.children.size(); ++c) {
        auto& role_reply = replies[2 * c];
        auto& state_reply = replies[2 * c + 1];
        if (!role_reply.reply || !state_reply.reply) continue;
        guint child_role = 0;
        g_variant_get(role_reply.reply.get(), "(u)", &child_role);
        GVariant* list = g_variant_get_child_value(state_reply.reply.get(), 0);
        gsize count = 0;
        const auto* words =
            static_cast<const guint32*>(g_variant_get_fixed_array(list, &count, sizeof(guint32)));
        StateSet child_states;
        if (count > 0) child_states.bits = words[0];
        if (count > 1) child_states.bits |= static_cast<std::uint64_t>(words[1]) << 32;
        g_variant_unref(list);
        if (!is_window_role(child_role) || child_states.has(ATSPI_STATE_ICONIFIED) ||
            !child_states.has(ATSPI_STATE_SHOWING))
          continue;
        windows->push_back(f.children[c]);
        if (child_states.has(ATSPI_STATE_ACTIVE) && !active_window) active_window = f.children[c];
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

  // Maps the processes on the accessibility bus to their connections.
  void refresh_apps() {
    auto reply = call(AxElement{"org.a11y.atspi.Registry", kRoot}, kAccessible, "GetChildren",
                      nullptr, "(a(so))");
    if (!reply.reply) return;
    GVariant* list = g_variant_get_child_value(reply.reply.get(), 0);
    auto apps = references(list);
    g_variant_unref(list);
    app_buses_.clear();
    for (const auto& app : apps) {
      auto pid =
          call(AxElement{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", app.owner.c_str()), "(u)");
      if (!pid.reply) continue;
      guint value = 0;
      g_variant_get(pid.reply.get(), "(u)", &value);
      app_buses_[static_cast<std::int32_t>(value)] = app.owner;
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
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    g_object_unref(session);
    if (!reply) {
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  // Attributes read ahead for the elements a walk visits next, each used once.
  struct Ahead {
    std::vector<std::string> names;
    std::vector<AxValue> values;
    std::chrono::steady_clock::time_point read_at;
  };

  std::mutex mutex_;
  std::unordered_map<AxElement, Ahead> ahead_;
  GDBusConnection* bus_;
  GMainContext* context_;
  std::unordered_map<std::int32_t, std::string> app_buses_;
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
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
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
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    core::log("ax", "cannot connect to the accessibility bus: {}", error->message);
    g_error_free(error);
    return platform::make_unavailable_accessibility();
  }
  return std::make_unique<AtspiAccessibility>(bus);
}

}  // namespace platform_linux
