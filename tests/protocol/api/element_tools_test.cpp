/*
 * Holds the element tools' names, prompt paragraphs and JSON schemas to exact texts, so that a
 * change of one character in the wording fails here. The expected definitions are put together
 * from shared pieces: base schemas without an app property, with_app to add one, and app_property
 * to word it for a target. Computer mode is compared in full; browser mode is then compared with
 * computer mode, so the two definition tests have to be read together.
 */
#include "api/element_tools.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// clang-format off
const char* const kSnapshotSchemaWithoutApp = R"json({"type": "object", "required": [], "properties": {
          "page": {"type": "integer", "minimum": 1, "description": "Page of a long snapshot (default 1)."},
          "find": {"type": "string", "description": "Only list elements whose role, name or value contain these words, e.g. \"save\" or \"date of birth\". Much cheaper than reading the whole view."},
          "screenshot": {"type": "boolean", "description": "Also attach a screenshot. Only for visual content the list can't describe (images, charts, layout)."}}})json";
// fields is the only required property, and each entry in it needs both ref and value.
const char* const kFillFieldsSchemaWithoutApp = R"json({"type": "object", "required": ["fields"], "properties": {
          "fields": {"type": "array", "items": {"type": "object", "required": ["ref", "value"],
            "properties": {"ref": {"type": "string"}, "value": {"type": "string"}}}}}})json";
// clang-format on

using api::AgentMode;

// Counts the code points of UTF-8 text by skipping continuation bytes, those whose top two bits
// are 10. The arrow → is the bytes E2 86 92: masked with 0xC0 they give C0, 80 and 80, so it
// counts once, where size() would count three.
std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The match is on the whole name and on its case: an upper-case form, a trailing space, a longer
// name that starts with a tool's name and the empty string are all refused.
TEST(ElementToolNames, HandlesExactlyTheFourNames) {
  struct Case {
    std::string_view name;
    bool handled;
  };
  const Case cases[] = {
      {"ui_snapshot", true}, {"ui_act", true},    {"fill_fields", true}, {"ui_batch", true},
      {"UI_ACT", false},     {"ui_act ", false},  {"ui_actions", false}, {"ui_snapshots", false},
      {"", false},           {"computer", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::is_element_tool(c.name), c.handled) << c.name;
}

TEST(ElementParagraph, ComputerModeIsTheFixedTextWhateverTheAutoFlag) {
  const std::string expected =
      "Work with elements first. ui_snapshot lists the frontmost app's controls (or the visible "
      "Chrome tab when the browser is connected) with refs like e12. Act on them with ui_act, "
      "fill_fields and ui_batch: they work without moving the pointer and each call returns what "
      "changed, so don't re-snapshot or take a screenshot after acting unless the result is "
      "unclear. Batch predictable steps: fill a whole form with fill_fields, or click → fill → "
      "select → click Save in one ui_batch; it stops at the first failure. Pass app to read or "
      "operate another app without switching to it. Use ui_snapshot find to look for specific "
      "elements instead of re-reading the whole view. press accepts any key or shortcut (Tab, "
      "arrows, Escape, ctrl+s) in native apps too. Naming an app that isn't running opens it. Use "
      "the computer tool only when a snapshot says the app has no usable accessibility tree, or "
      "for things elements can't do (drag in native apps, hover menus). The first message "
      "includes a snapshot of the frontmost app when one was available.";
  // Arrows count as one each, so this is a length in characters, not bytes. It measures the
  // expected text itself: an edit that changes its length must change the number too.
  EXPECT_EQ(scalars(expected), 1028u);
  EXPECT_EQ(api::element_prompt(AgentMode::Computer, false, "org.gnome.TextEditor"), expected);
  // Flag and app both differ from the call above, yet the text must be the same: in this mode it
  // depends on neither.
  EXPECT_EQ(api::element_prompt(AgentMode::Computer, true, ""), expected);
}

// Three things make up the browser text: a fixed paragraph, the default app's id as an example
// inside it, and a last sentence chosen by the auto flag. With the flag off the model is told to
// call request_screen; with it on, to skip the step and list it as not done.
TEST(ElementParagraph, BrowserModeEndsWithTheNeedsScreenSentenceOfThePermissionMode) {
  // The example app is this computer's default app for plain text.
  const std::string paragraph =
      "Work with elements. ui_snapshot lists your Chrome tab's elements with refs like e12; act "
      "on them with ui_act, fill_fields and ui_batch. Each action returns what changed, so don't "
      "re-snapshot after acting unless the result is unclear. Batch predictable steps: fill a "
      "whole form with fill_fields, or click → fill → select → click Save in one ui_batch; it "
      "stops at the first failure. A screenshot is attached automatically when a page is mostly "
      "canvas or frames; ask for one with ui_snapshot screenshot only for visual content. Use "
      "ui_snapshot find to look for specific elements instead of re-reading the whole page. "
      "Native desktop apps can be operated in the background too: pass app (e.g. "
      "\"org.gnome.TextEditor\") to ui_snapshot and the action tools; an app that isn't running "
      "is opened in the background, and press accepts any key or shortcut. If something is only "
      "a website (e.g. Notion, Gmail), use the browser instead of app.";
  EXPECT_EQ(scalars(paragraph), 927u);
  EXPECT_EQ(api::element_prompt(AgentMode::Browser, false, "org.gnome.TextEditor"),
            paragraph + " If a snapshot or action says it needs the screen, call request_screen.");
  EXPECT_EQ(api::element_prompt(AgentMode::Browser, true, "org.gnome.TextEditor"),
            paragraph +
                " If a snapshot or action says it needs the screen, skip that step and list it "
                "under \"Not done:\".");
  // Without a default app for plain text no example is named.
  std::string without = paragraph;
  // The leading space belongs to the piece that is cut, so the sentence closes up as "pass app to
  // ui_snapshot" with one space. The piece must occur in the paragraph word for word: otherwise
  // find gives npos and erase throws out_of_range.
  const std::string example = " (e.g. \"org.gnome.TextEditor\")";
  without.erase(without.find(example), example.size());
  EXPECT_EQ(api::element_prompt(AgentMode::Browser, false, ""),
            without + " If a snapshot or action says it needs the screen, call request_screen.");
}

// clang-format off
const char* const kActionSchema = R"json({
  "type": "object",
  "required": ["action"],
  "properties": {
    "action": {"type": "string", "enum": ["click", "double_click", "hover", "focus", "fill",
      "select", "check", "uncheck", "press", "scroll", "drag", "menu"]},
    "ref": {"type": "string", "description": "Element ref from the latest snapshot, e.g. \"e12\"."},
    "value": {"type": "string",
      "description": "Text for fill (replaces the field's content); option label for select."},
    "key": {"type": "string", "description": "Key for press, e.g. \"Enter\", \"Escape\", \"Tab\", \"ArrowDown\", \"Control+a\". With ref, the element is focused first."},
    "direction": {"type": "string", "enum": ["up", "down", "left", "right"],
      "description": "Scroll direction (default down). With ref, scrolls that element's scroll area."},
    "pages": {"type": "integer", "minimum": 1, "description": "How far to scroll, in screens (default 1)."},
    "to": {"type": "string", "description": "Drop target ref for drag (web pages only)."},
    "path": {"type": "string", "description": "Menu bar path for menu, e.g. \"File > Export as PDF…\" (native apps only)."}
  }
})json";
// clang-format on

core::Json with_app(core::Json schema, const core::Json& app) {
  // Works on its own copy of the schema, taken by value, so the caller's stays without app. The
  // required list is not touched, which leaves app optional.
  schema["properties"]["app"] = app;
  return schema;
}

// The example is a whole clause with its leading comma, so passing an empty string drops it and
// the target runs straight into ". It does not need to be frontmost."
core::Json app_property(std::string_view target,
                        std::string_view example = ", e.g. \"org.gnome.TextEditor\"") {
  return {{"type", "string"},
          {"description",
           "Native desktop app name or desktop entry id to read or operate instead of " +
               std::string(target) + std::string(example) + ". It does not need to be frontmost."}};
}

// clang-format off
TEST(ElementDefinitions, ComputerModeDefinitionsAreExact) {
  // One property serves all four tools, so the wording of app must be the same in each.
  const auto app = app_property(
      "the frontmost app (Chrome tabs are read through the browser when it is connected)");
  // Used twice in the expected list: with app added as the input of ui_act, and as it stands for
  // each step of ui_batch.
  const auto action = core::Json::parse(kActionSchema);
  EXPECT_EQ(api::element_action_schema(), action);

  // A copy, because action itself goes into the ui_batch items further down and must stay without
  // app.
  core::Json act_schema = action;
  act_schema["properties"]["app"] = app;
  // Arrays compare by position, so the order ui_snapshot, ui_act, fill_fields, ui_batch is part of
  // what is checked. The browser test relies on it when it reads index 1 for ui_act and index 3
  // for ui_batch.
  const core::Json expected = core::Json::array({
      {{"name", "ui_snapshot"},
       {"description",
        "Read the UI as a compact text list. Interactive elements carry refs like e12 for ui_act, "
        "fill_fields and ui_batch; refs stay valid while the page or window stays the same. "
        "On-screen elements come first, then off-screen ones; long views are split into pages. "
        "Actions already return what changed, so call this only for a fresh full view, another "
        "page, or a screenshot."},
       {"input_schema", with_app(core::Json::parse(kSnapshotSchemaWithoutApp), app)}},
      {{"name", "ui_act"},
       {"description",
        "Do one action on an element by ref: click, double_click, hover, focus, fill (sets the "
        "whole value), select (option label), check, uncheck, press (key), scroll, drag (web), "
        "menu (native menu bar path). Returns the outcome plus what changed in the UI."},
       {"input_schema", act_schema}},
      {{"name", "fill_fields"},
       {"description",
        "Fill several fields at once by ref. Sets each value directly (no keystrokes) and checks "
        "it stuck. Stops at the first failure. Returns per-field results plus what changed."},
       {"input_schema",
        with_app(core::Json::parse(kFillFieldsSchemaWithoutApp), app)}},
      {{"name", "ui_batch"},
       {"description",
        "Run several ui_act actions in order in one call, e.g. click a tab, fill fields, select "
        "an option, click Save. Stops at the first failure and reports which step failed. Returns "
        "per-step results plus what changed. Only batch steps whose refs you already have."},
       {"input_schema",
        {{"type", "object"},
         {"required", core::Json::array({"actions"})},
         {"properties", {{"app", app}, {"actions", {{"type", "array"}, {"items", action}}}}}}}},
  });
  // Turned into one JSON value, the result needs a single comparison for names, descriptions,
  // schemas and the number of tools; an extra or absent key fails it too.
  EXPECT_EQ(core::Json(api::element_tool_definitions(AgentMode::Computer, "org.gnome.TextEditor")),
            expected);
}

// clang-format on

// Replaces every "app" property's description, wherever it sits.
void blank_app_descriptions(core::Json& value) {
  // Goes down through objects and arrays and edits the value in place. For a tool list it starts
  // at the array, enters each definition and finds app under input_schema.properties. The steps of
  // ui_batch are visited too, but their properties have no app, so they stay as they are. Strings,
  // numbers and booleans end the descent.
  if (value.is_object()) {
    // app is looked for before it is written, so a schema without it does not gain one. Only the
    // description is emptied: its type stays and still counts in a later comparison.
    if (value.contains("properties") && value["properties"].contains("app"))
      value["properties"]["app"]["description"] = "";
    // Children are taken by reference; on copies the nested edits would be lost.
    for (auto& [key, child] : value.items())
      blank_app_descriptions(child);
  } else if (value.is_array()) {
    for (auto& child : value)
      blank_app_descriptions(child);
  }
}

TEST(ElementDefinitions, ModesDifferOnlyInTheAppDescription) {
  core::Json computer = api::element_tool_definitions(AgentMode::Computer, "org.gnome.TextEditor");
  core::Json browser = api::element_tool_definitions(AgentMode::Browser, "org.gnome.TextEditor");
  // Index 1 is ui_act. Its app wording is checked by itself here because the comparison at the end
  // blanks it and would not notice a wrong text.
  EXPECT_EQ(browser[1]["input_schema"]["properties"]["app"], app_property("your Chrome tab"));
  // Without a default app for plain text no example is named.
  EXPECT_EQ(
      api::element_tool_definitions(AgentMode::Browser, "")[1]["input_schema"]["properties"]["app"],
      app_property("your Chrome tab", ""));
  // Shows that the lists differ before blanking, so the equality after it proves that the app
  // descriptions were the whole difference.
  EXPECT_NE(computer, browser);
  blank_app_descriptions(computer);
  blank_app_descriptions(browser);
  // Any other difference between the modes, such as a tool offered in just one of them or a
  // changed required list, fails here, so wording that depends on the mode has to stay inside
  // app's description.
  EXPECT_EQ(computer, browser);
  // The batch runs against one target: its steps carry no app of their own.
  EXPECT_FALSE(
      browser[3]["input_schema"]["properties"]["actions"]["items"]["properties"].contains("app"));
}

}  // namespace
