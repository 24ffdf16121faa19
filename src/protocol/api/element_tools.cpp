/*
 * Produces what the model is told about the four UI element tools: their JSON definitions and the
 * matching system-prompt paragraph. Both depend on the agent mode and an optional example app
 * name, so callers should pass the same values to element_tool_definitions and element_prompt. The
 * tool names appear in the definitions, in kToolNames and inside the prompt texts, and a rename
 * has to reach all of them.
 */
#include "api/element_tools.h"

#include <array>

namespace api {
namespace {

// The app description is assembled from a start, a mode-dependent target and an end. The start
// closes with a space and the end opens with a full stop, so the pieces join without further
// punctuation.
constexpr std::string_view kAppDescriptionStart =
    "Native desktop app name or desktop entry id to read or operate instead of ";
constexpr std::string_view kAppDescriptionEnd = ". It does not need to be frontmost.";
constexpr std::string_view kAppTargetBrowser = "your Chrome tab";
constexpr std::string_view kAppTargetComputer =
    "the frontmost app (Chrome tabs are read through the browser when it is connected)";

// Adjacent literals are joined with nothing between them, so a line that continues a sentence
// needs its own trailing space.
constexpr std::string_view kSnapshotDescription =
    "Read the UI as a compact text list. Interactive elements carry refs like e12 for ui_act, "
    "fill_fields and ui_batch; refs stay valid while the page or window stays the same. "
    "On-screen elements come first, then off-screen ones; long views are split into pages. "
    "Actions already return what changed, so call this only for a fresh full view, another "
    "page, or a screenshot.";
// The actions named here repeat the enum in element_action_schema; a new action belongs in both.
constexpr std::string_view kActDescription =
    "Do one action on an element by ref: click, double_click, hover, focus, fill (sets the whole "
    "value), select (option label), check, uncheck, press (key), scroll, drag (web), menu "
    "(native menu bar path). Returns the outcome plus what changed in the UI.";
constexpr std::string_view kFillFieldsDescription =
    "Fill several fields at once by ref. Sets each value directly (no keystrokes) and checks it "
    "stuck. Stops at the first failure. Returns per-field results plus what changed.";
constexpr std::string_view kBatchDescription =
    "Run several ui_act actions in order in one call, e.g. click a tab, fill fields, select an "
    "option, click Save. Stops at the first failure and reports which step failed. Returns "
    "per-step results plus what changed. Only batch steps whose refs you already have.";

// Used unchanged in Computer mode: it holds no placeholder and gets no sentence about needing the
// screen.
constexpr std::string_view kComputerParagraph =
    "Work with elements first. ui_snapshot lists the frontmost app's controls (or the visible "
    "Chrome tab when the browser is connected) with refs like e12. Act on them with ui_act, "
    "fill_fields and ui_batch: they work without moving the pointer and each call returns what "
    "changed, so don't re-snapshot or take a screenshot after acting unless the result is "
    "unclear. Batch predictable steps: fill a whole form with fill_fields, or click \u2192 fill "
    "\u2192 select \u2192 click Save in one ui_batch; it stops at the first failure. Pass app to "
    "read or operate another app without switching to it. Use ui_snapshot find to look for "
    "specific elements instead of re-reading the whole view. press accepts any key or shortcut "
    "(Tab, arrows, Escape, ctrl+s) in native apps too. Naming an app that isn't running opens it. "
    "Use the computer tool only when a snapshot says the app has no usable accessibility tree, "
    "or for things elements can't do (drag in native apps, hover menus). The first message "
    "includes a snapshot of the frontmost app when one was available.";

// The placeholder follows "app" without a space because its replacement brings one. Without an
// example the text then reads "pass app to ui_snapshot".
constexpr std::string_view kBrowserParagraph =
    "Work with elements. ui_snapshot lists your Chrome tab's elements with refs like e12; act on "
    "them with ui_act, fill_fields and ui_batch. Each action returns what changed, so don't "
    "re-snapshot after acting unless the result is unclear. Batch predictable steps: fill a "
    "whole form with fill_fields, or click \u2192 fill \u2192 select \u2192 click Save in one "
    "ui_batch; it stops at the first failure. A screenshot is attached automatically when a page "
    "is mostly canvas or frames; ask for one with ui_snapshot screenshot only for visual "
    "content. Use ui_snapshot find to look for specific elements instead of re-reading the whole "
    "page. Native desktop apps can be operated in the background too: pass app{example} "
    "to ui_snapshot and the action tools; an app that isn't running is opened in the background, "
    "and press accepts any key or shortcut. If something is only a website (e.g. Notion, Gmail), "
    "use the browser instead of app.";

// Just one of these two sentences ends the browser paragraph. The auto-mode wording has the model
// skip the step and report it instead of calling request_screen.
constexpr std::string_view kNeedsScreenAsk =
    "If a snapshot or action says it needs the screen, call request_screen.";
constexpr std::string_view kNeedsScreenAuto =
    "If a snapshot or action says it needs the screen, skip that step and list it under \"Not "
    "done:\".";

// Has to list the same names as element_tool_definitions, since is_element_tool consults only this
// array.
constexpr std::array<std::string_view, 4> kToolNames = {"ui_snapshot", "ui_act", "fill_fields",
                                                        "ui_batch"};

// Stands in the browser paragraph for " (e.g. \"<example app>\")".
constexpr std::string_view kExamplePlaceholder = "{example}";

// In Browser mode with the example "Notes", the middle of the text reads: instead of your Chrome
// tab, e.g. "Notes". An empty example drops the e.g. part.
core::Json app_property(AgentMode mode, std::string_view example_app) {
  std::string description(kAppDescriptionStart);
  description += mode == AgentMode::Browser ? kAppTargetBrowser : kAppTargetComputer;
  if (!example_app.empty()) description += ", e.g. \"" + std::string(example_app) + "\"";
  description += kAppDescriptionEnd;
  return {{"type", "string"}, {"description", description}};
}

core::Json string_property(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

core::Json definition(std::string_view name, std::string_view description, core::Json schema) {
  return {{"name", name}, {"description", description}, {"input_schema", std::move(schema)}};
}

}  // namespace

// Describes one action. It serves as the base of ui_act's input and as the item type of ui_batch's
// list, so a change here reaches both tools. It leaves out app, which the callers place at the top
// level of their own schemas.
core::Json element_action_schema() {
  // A braced list of pairs that start with a string becomes a JSON object; other lists, such as
  // the enum values, become arrays.
  core::Json properties = {
      {"action",
       {{"type", "string"},
        {"enum",
         {"click", "double_click", "hover", "focus", "fill", "select", "check", "uncheck", "press",
          "scroll", "drag", "menu"}}}},
      {"ref", string_property("Element ref from the latest snapshot, e.g. \"e12\".")},
      {"value",
       string_property("Text for fill (replaces the field's content); option label for select.")},
      {"key", string_property("Key for press, e.g. \"Enter\", \"Escape\", \"Tab\", \"ArrowDown\", "
                              "\"Control+a\". With ref, the element is focused first.")},
      {"direction",
       {{"type", "string"},
        {"enum", {"up", "down", "left", "right"}},
        {"description",
         "Scroll direction (default down). With ref, scrolls that element's scroll area."}}},
      {"pages",
       {{"type", "integer"},
        {"minimum", 1},
        {"description", "How far to scroll, in screens (default 1)."}}},
      {"to", string_property("Drop target ref for drag (web pages only).")},
      {"path",
       string_property(
           "Menu bar path for menu, e.g. \"File > Export as PDF\u2026\" (native apps only).")},
  };
  // Only action is required, because the other members depend on it: fill uses value, press uses
  // key, and scroll can do without either. The defaults for direction and pages are stated in the
  // descriptions alone, so the schema does not fill them in.
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", core::Json::array({"action"})}};
}

std::vector<core::Json> element_tool_definitions(AgentMode mode, std::string_view example_app) {
  // Built once and copied into the four schemas, so the tools describe app in the same words. It
  // is the only part that varies with mode and example_app.
  const core::Json app = app_property(mode, example_app);

  // The required list is empty, so a call with no arguments is valid. It is written as array()
  // because empty braces would not produce an empty JSON array.
  core::Json snapshot_schema = {
      {"type", "object"},
      {"properties",
       {{"app", app},
        {"page",
         {{"type", "integer"},
          {"minimum", 1},
          {"description", "Page of a long snapshot (default 1)."}}},
        {"find",
         string_property("Only list elements whose role, name or value contain these words, e.g. "
                         "\"save\" or \"date of birth\". Much cheaper than reading the whole "
                         "view.")},
        {"screenshot",
         {{"type", "boolean"},
          {"description",
           "Also attach a screenshot. Only for visual content the list can't "
           "describe (images, charts, layout)."}}}}},
      {"required", core::Json::array()}};

  core::Json act_schema = element_action_schema();
  // app sits beside action here, as a ui_act call holds a single action.
  act_schema["properties"]["app"] = app;

  // Both members are required, unlike in an action, since filling a field needs a target and a
  // text.
  core::Json field = {
      {"type", "object"},
      {"properties", {{"ref", {{"type", "string"}}}, {"value", {{"type", "string"}}}}},
      {"required", core::Json::array({"ref", "value"})}};
  core::Json fill_schema = {
      {"type", "object"},
      {"properties", {{"app", app}, {"fields", {{"type", "array"}, {"items", std::move(field)}}}}},
      {"required", core::Json::array({"fields"})}};

  // app is given once for the whole batch; the items use the plain action schema and so offer no
  // app of their own.
  core::Json batch_schema = {
      {"type", "object"},
      {"properties",
       {{"app", app}, {"actions", {{"type", "array"}, {"items", element_action_schema()}}}}},
      {"required", core::Json::array({"actions"})}};

  std::vector<core::Json> definitions;
  // The schemas are moved, so they must not be used after these calls.
  definitions.push_back(
      definition("ui_snapshot", kSnapshotDescription, std::move(snapshot_schema)));
  definitions.push_back(definition("ui_act", kActDescription, std::move(act_schema)));
  definitions.push_back(definition("fill_fields", kFillFieldsDescription, std::move(fill_schema)));
  definitions.push_back(definition("ui_batch", kBatchDescription, std::move(batch_schema)));
  return definitions;
}

std::string element_prompt(AgentMode mode, bool auto_mode, std::string_view example_app) {
  // Computer mode returns here, so auto_mode and example_app affect the browser text only.
  if (mode == AgentMode::Computer) return std::string(kComputerParagraph);
  std::string text(kBrowserParagraph);
  // The placeholder must stay in kBrowserParagraph: if find returned npos, replace would throw
  // std::out_of_range. With "Notes" the text becomes: pass app (e.g. "Notes") to ui_snapshot.
  text.replace(text.find(kExamplePlaceholder), kExamplePlaceholder.size(),
               example_app.empty() ? "" : " (e.g. \"" + std::string(example_app) + "\")");
  text += ' ';
  text += auto_mode ? kNeedsScreenAuto : kNeedsScreenAsk;
  return text;
}

// Compares whole names, case included, so "ui_act" matches but "ui_action" does not.
bool is_element_tool(std::string_view tool_name) {
  for (auto name : kToolNames)
    if (tool_name == name) return true;
  return false;
}

}  // namespace api
