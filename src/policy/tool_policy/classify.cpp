/*
 * Picks the rating routine for a tool call by its name and returns a risk record together with a
 * summary. Calls to the element tools are parsed first and then rated action by action: the
 * records are merged into one and the summaries are joined in the same order. The browser mode and
 * the label map matter to these calls only; the other tools are rated from their input or name.
 * Nothing is kept between calls.
 */
#include "tool_policy/classify.h"

#include "core/text.h"
#include "tool_policy/computer_rating.h"
#include "tool_policy/labels.h"
#include "tool_policy/marrowlight_tools.h"
#include "tool_policy/summary_text.h"
#include "ui_snapshot/text.h"
#include "ui_snapshot/ui_request.h"

namespace tool_policy {
namespace {

constexpr std::string_view kMarrowlightPrefix = "marrowlight_";

Classified plain(ToolMeta meta, std::string summary) {
  return Classified{std::move(meta), std::move(summary)};
}

// A call that targets a native app ("app" given) acts on the desktop even in browser mode.
Scope ui_scope(const core::Json& input, bool browser_mode) {
  if (!browser_mode) return Scope::os;
  if (input.is_object()) {
    // The app must be a text with something other than white space in it. In browser mode "Notes"
    // gives the desktop scope, while "  ", a number or a missing field leaves the browser scope.
    auto app = input.find("app");
    if (app != input.end() && app->is_string() &&
        !core::trim(app->get_ref<const std::string&>()).empty())
      return Scope::os;
  }
  return Scope::browser;
}

}  // namespace

Classified classify_element_call(const ui_snapshot::UiRequest* request, const core::Json& input,
                                 bool browser_mode, const LabelsMap& labels) {
  Scope scope = ui_scope(input, browser_mode);
  // Null both when the input did not parse and when it parsed as another kind of request, so the
  // two cases share the screen-reading result below.
  const auto* actions =
      request ? std::get_if<ui_snapshot::ActionsRequest>(&request->kind) : nullptr;
  if (actions == nullptr) return plain(ToolMeta::read(scope), "Read the screen");

  // Starting from a reading record means that an empty action list is still rated as reading. The
  // scope is worked out once and applies to the record of each action.
  ToolMeta meta = ToolMeta::read(scope);
  std::vector<std::string> summaries;
  for (const auto& action : actions->actions) {
    meta.merge(ui_action_meta(action, scope, labels));
    summaries.push_back(ui_action_summary(action, labels));
  }
  return plain(std::move(meta), summarize(summaries));
}

namespace {

// Falls back to the bare reference, so an element without a label still shows up in the summary,
// as in "Click e12".
std::string label_or_ref(const LabelsMap& labels, const std::string& ref) {
  auto found = labels.find(ref);
  return found != labels.end() ? found->second : ref;
}

// Shortens before quoting, so the closing quote is not lost when a long value is cut.
std::string value_literal(std::string_view value) {
  return ui_snapshot::quoted_literal(shorten(value));
}

std::string joined_path(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& piece : path) {
    if (!out.empty()) out += " > ";
    out += piece;
  }
  return out;
}

}  // namespace

ToolMeta ui_action_meta(const ui_snapshot::UiAction& action, Scope scope, const LabelsMap& labels) {
  namespace a = ui_snapshot::action;
  // With a label, the words on the control decide the rating. Without one, nothing is known about
  // what the click sets off, so it counts as a write that cannot be undone.
  auto clicked = [&](const std::string& ref) {
    auto found = labels.find(ref);
    if (found != labels.end()) return label_meta(found->second, scope);
    return ToolMeta::write(scope, {}, false);
  };
  return std::visit(
      [&](const auto& step) -> ToolMeta {
        using A = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<A, a::Click> || std::is_same_v<A, a::DoubleClick>) {
          return clicked(step.ref);
        } else if constexpr (std::is_same_v<A, a::Hover> || std::is_same_v<A, a::Focus> ||
                             std::is_same_v<A, a::Scroll>) {
          return ToolMeta::read(scope);
        } else if constexpr (std::is_same_v<A, a::Fill> || std::is_same_v<A, a::Select> ||
                             std::is_same_v<A, a::Check>) {
          // Changing a field's value is rated as undoable whatever the field's label says; labels
          // are looked up for clicks only.
          return ToolMeta::write(scope, {}, true);
        } else if constexpr (std::is_same_v<A, a::Press>) {
          return keypress_meta(scope, step.key);
        } else if constexpr (std::is_same_v<A, a::Drag>) {
          return ToolMeta::write(scope, {}, false);
        } else {
          // The last branch takes the menu action. The whole path is rated as one label, such as
          // "File > Export", so a telling word at any level counts. An action type added without a
          // path member will not compile until it gets a branch of its own.
          return label_meta(joined_path(step.path), scope);
        }
      },
      action.step);
}

std::string ui_action_summary(const ui_snapshot::UiAction& action, const LabelsMap& labels) {
  namespace a = ui_snapshot::action;
  // One overload for each action type and no catch-all, so a new type must be given its wording
  // here before the visit compiles. The label map is borrowed from the caller for the length of
  // the visit.
  struct Summary {
    const LabelsMap& labels;
    std::string x(const std::string& ref) const { return label_or_ref(labels, ref); }
    std::string operator()(const a::Click& s) const { return "Click " + x(s.ref); }
    std::string operator()(const a::DoubleClick& s) const { return "Double-click " + x(s.ref); }
    std::string operator()(const a::Hover& s) const { return "Hover " + x(s.ref); }
    std::string operator()(const a::Focus& s) const { return "Focus " + x(s.ref); }
    std::string operator()(const a::Fill& s) const {
      return "Fill " + x(s.ref) + " with " + value_literal(s.value);
    }
    std::string operator()(const a::Select& s) const {
      return "Select " + value_literal(s.value) + " in " + x(s.ref);
    }
    std::string operator()(const a::Check& s) const {
      return (s.checked ? "Check " : "Uncheck ") + x(s.ref);
    }
    std::string operator()(const a::Press& s) const {
      // The reference is optional for a key press; without it the text ends after the key, as in
      // "Press Tab".
      return "Press " + s.key + (s.ref ? " in " + x(*s.ref) : "");
    }
    std::string operator()(const a::Scroll&) const { return "Scroll"; }
    std::string operator()(const a::Drag& s) const { return "Drag " + x(s.ref) + " to " + x(s.to); }
    std::string operator()(const a::Menu& s) const { return "Menu " + joined_path(s.path); }
  };
  return std::visit(Summary{labels}, action.step);
}

Classified classify(std::string_view tool_name, const core::Json& input, bool browser_mode,
                    const LabelsMap& labels) {
  if (tool_name == "bash") return classify_bash(input);
  if (tool_name == "speak" || tool_name == "view_image" || tool_name == "request_screen" ||
      tool_name == "ask_user")
    return plain(ToolMeta::read(Scope::os), std::string(tool_name));
  if (tool_name == "ui_snapshot" || tool_name == "ui_act" || tool_name == "fill_fields" ||
      tool_name == "ui_batch") {
    auto request = ui_snapshot::UiRequest::parse(tool_name, input);
    // The pointer is lent from the local parse result and is valid for this call only. A failed
    // parse passes null.
    return classify_element_call(request ? &*request : nullptr, input, browser_mode, labels);
  }
  if (tool_name == "computer") return classify_computer(input);
  if (tool_name == "browser_navigate") return classify_browser_navigate(input);
  // The exact names are compared first; the prefix is then cut off because the workspace table
  // lists bare names. A name that matches nothing falls through to the record for unknown tools.
  if (tool_name.starts_with(kMarrowlightPrefix))
    return classify_marrowlight(tool_name.substr(kMarrowlightPrefix.size()), input);
  return plain(unknown_tool_meta(), std::string(tool_name));
}

}  // namespace tool_policy
