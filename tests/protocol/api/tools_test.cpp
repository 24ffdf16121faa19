/*
 * Checks the tool list that api::tools_for builds for a model request: which tools appear, in what
 * order and with what exact JSON. The raw strings hold the expected definitions and are parsed
 * before comparison, so their layout between tokens doesn't matter, while the text inside their
 * strings does. One test walks the mode, auto flag and workspace combinations by name alone. The
 * others pick single entries by index and compare whole objects, so they depend on the order the
 * first one pins down.
 */
#include "api/tools.h"

#include <gtest/gtest.h>

#include "api/view_image_tool.h"

namespace {

// clang-format off
const char* const kEphemeral = R"json({"type":"ephemeral"})json";
// The empty "required" list is part of what is compared. The schema itself accepts several actions
// at once; the one-action rule is stated only in the description text.
const char* const kBrowserNavigate = R"json({
    "name": "browser_navigate",
    "description": "Navigate the browser. Go to URLs, go back/forward, reload, list or manage tabs, wait for content, or answer a JavaScript alert/confirm/prompt dialog. Provide exactly ONE action per call.",
    "input_schema": {"type": "object", "required": [], "properties": {
      "go_to_url": {"type": "string", "description": "Navigate to this URL. Example: \"https://example.com\""},
      "go_back": {"type": "boolean", "description": "Go back to previous page"},
      "go_forward": {"type": "boolean", "description": "Go forward to next page"},
      "reload": {"type": "boolean", "description": "Reload current page"},
      "reload_skip_cache": {"type": "boolean", "description": "Reload and bypass cache"},
      "open_new_tab": {"type": "string", "description": "Open this URL in a new background window and switch to it. Example: \"https://example.com\""},
      "switch_to_tab": {"type": "integer", "description": "Switch to this tab number (from list_tabs). The tab stays in the background."},
      "close_tab": {"type": "integer", "description": "Close this tab number. Cannot close last tab."},
      "wait_for_text": {"type": "string", "description": "Wait for this text to appear on page. Example: \"Success\""},
      "wait_timeout_ms": {"type": "integer", "description": "Max wait time in milliseconds (default 5000)"},
      "list_tabs": {"type": "boolean", "description": "List open tabs with their numbers and URLs."},
      "dialog": {"type": "string", "enum": ["accept", "dismiss"], "description": "Answer a JavaScript dialog. accept=OK/Yes, dismiss=Cancel/No"},
      "dialog_text": {"type": "string", "description": "Text for prompt dialogs. Use with dialog=\"accept\"."}}}})json";
// Expected only in browser mode with the auto flag off.
const char* const kRequestScreen = R"json({
    "name": "request_screen",
    "description": "Ask the user to let you take over their screen, mouse and keyboard. Use only when the task needs a desktop app outside the browser. After calling this, stop and wait for the user.",
    "input_schema": {"type": "object", "required": ["reason"], "properties": {
      "reason": {"type": "string", "description": "One short sentence for the user. Example: \"I need your EMR desktop app to file this fax.\""}}}})json";
const char* const kBash = R"json({"type": "bash_20250124", "name": "bash"})json";
// The one definition here with "cache_control", because speak closes the list in every case
// tested. A tool placed after it would have to carry the marker instead.
const char* const kSpeak = R"json({
    "name": "speak",
    "description": "Speak to the user via text-to-speech. Only use when voice mode is enabled (you'll be instructed in the system prompt). Converts text to speech audio.",
    "input_schema": {"type": "object", "required": ["text"], "properties": {
      "text": {"type": "string", "description": "Natural spoken text. No markdown, code blocks, URLs, or special characters - just words you would say aloud."}}},
    "cache_control": {"type": "ephemeral"}})json";
// Holds everything except the description, which the test checks by length and by one phrase
// before erasing it from its copy.
const char* const kAskUserWithoutDescription = R"json({
    "name": "ask_user",
    "input_schema": {"type": "object", "required": ["question", "kind"], "properties": {
      "question": {"type": "string", "description": "What you need, in one or two plain sentences. For sign-in or checks, say exactly what to do, e.g. \"Sign in to the booking site in the window I opened, then tap Continue.\""},
      "kind": {"type": "string", "enum": ["question", "sign_in", "blocker"], "description": "sign_in: a site needs the user to sign in. blocker: a CAPTCHA, human check, 2FA code or site limit. question: anything else."},
      "options": {"type": "array", "items": {"type": "string"}, "maxItems": 4, "description": "Short answers the user can tap, e.g. [\"Add the first ones now\", \"Skip the booking site\"]."},
      "site": {"type": "string", "description": "The site or app involved, e.g. \"example.com\"."}}}})json";
const char* const kComputer = R"json({"type": "computer_20250124", "name": "computer",
    "display_width_px": 1280, "display_height_px": 800, "display_number": 1})json";
// Compared with api::view_image_tool() directly. The catalogue test then compares its own entry
// with that function's result, so this text covers both.
const char* const kViewImage = R"json({
    "name": "view_image",
    "description": "Look at an image file (an attached photo, scan, screenshot or download) at full resolution. Use crop to zoom into part of it so small text stays readable, e.g. one row of a schedule or one label on a form. Coordinates are fractions of the image (0 to 1).",
    "input_schema": {"type": "object", "required": ["path"], "properties": {
      "path": {"type": "string", "description": "Absolute path to the image file."},
      "crop": {"type": "object", "description": "Optional region to zoom into, as fractions of the full image.",
        "required": ["x", "y", "width", "height"],
        "properties": {"x": {"type": "number"}, "y": {"type": "number"}, "width": {"type": "number"}, "height": {"type": "number"}}}}}})json";
// B comes before A so that sorting by name would show up, and the nested null, the array and the
// absent description would reveal any tidying of the definition.
const char* const kWorkspaceB = R"json({"name": "marrowlight_b", "x": [1, {"z": null}]})json";
const char* const kWorkspaceA = R"json({"name": "marrowlight_a", "description": "second"})json";
// clang-format on

using api::AgentMode;

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. For "é",
// bytes C3 A9, C3 masks to C0 and counts, A9 masks to 80 and doesn't, giving 1 where size() gives
// 2.
std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Keeps order and duplicates, so comparing the result also catches a moved or repeated tool.
std::vector<std::string> names(const std::vector<core::Json>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools)
    out.push_back(t.at("name").get<std::string>());
  return out;
}

// n must be at most 2, the number of names in the array below; zero gives an empty list.
std::vector<core::Json> workspace_tools(int n) {
  std::vector<core::Json> tools;
  const char* names[] = {"marrowlight_get_today", "marrowlight_create_task"};
  for (int i = 0; i < n; ++i)
    tools.push_back(
        {{"name", names[i]}, {"description", "d"}, {"input_schema", {{"type", "object"}}}});
  return tools;
}

// Covers both modes with the auto flag on and off, with two workspace tools and with none. With
// auto on, ask_user and request_screen are gone, and the other tools keep their relative order.
TEST(ToolCatalogue, OrderPerModeAutoFlagAndWorkspaceTools) {
  using Names = std::vector<std::string>;
  // These four lead the list in every case, so the cases below spell out only what follows them.
  const Names element = {"ui_snapshot", "ui_act", "fill_fields", "ui_batch"};
  auto with = [&](Names tail) {
    Names all = element;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // workspace is a count handed to workspace_tools, not a flag.
  struct Case {
    AgentMode mode;
    bool auto_mode;
    int workspace;
    Names expected;
  };
  const Case cases[] = {
      {AgentMode::Computer, false, 2,
       with({"computer", "bash", "marrowlight_get_today", "marrowlight_create_task", "ask_user",
             "view_image", "speak"})},
      {AgentMode::Computer, true, 2,
       with({"computer", "bash", "marrowlight_get_today", "marrowlight_create_task", "view_image",
             "speak"})},
      {AgentMode::Browser, false, 2,
       with({"browser_navigate", "request_screen", "bash", "marrowlight_get_today",
             "marrowlight_create_task", "ask_user", "view_image", "speak"})},
      {AgentMode::Browser, true, 2,
       with({"browser_navigate", "bash", "marrowlight_get_today", "marrowlight_create_task",
             "view_image", "speak"})},
      {AgentMode::Computer, false, 0,
       with({"computer", "bash", "ask_user", "view_image", "speak"})},
      {AgentMode::Computer, true, 0, with({"computer", "bash", "view_image", "speak"})},
      {AgentMode::Browser, false, 0,
       with({"browser_navigate", "request_screen", "bash", "ask_user", "view_image", "speak"})},
      {AgentMode::Browser, true, 0, with({"browser_navigate", "bash", "view_image", "speak"})},
  };
  for (const auto& c : cases) {
    const auto tools =
        api::tools_for(c.mode, workspace_tools(c.workspace), c.auto_mode, "org.gnome.TextEditor");
    EXPECT_EQ(names(tools), c.expected)
        << (c.mode == AgentMode::Browser ? "browser" : "computer") << " auto=" << c.auto_mode;
    // Only the last definition marks the end of the cached prefix.
    for (std::size_t i = 0; i + 1 < tools.size(); ++i)
      EXPECT_FALSE(tools[i].contains("cache_control")) << tools[i]["name"];
    // The loop above stops one short of the end, leaving the last entry to be checked here for the
    // marker.
    EXPECT_EQ(tools.back()["cache_control"], core::Json::parse(kEphemeral));
  }
}

// clang-format off
TEST(ToolCatalogue, DefinitionsMadeHereAreExact) {
  // Browser mode with auto off yields the longest list without workspace tools: the four shared
  // ones at 0 to 3, then six more at 4 to 9.
  const auto browser = api::tools_for(AgentMode::Browser, {}, false, "org.gnome.TextEditor");
  // Stops the test on a wrong size, before the fixed indexes below are used.
  ASSERT_EQ(browser.size(), 10u);
  EXPECT_EQ(browser[4], core::Json::parse(kBrowserNavigate));
  EXPECT_EQ(browser[5], core::Json::parse(kRequestScreen));
  EXPECT_EQ(browser[6], core::Json::parse(kBash));
  EXPECT_EQ(browser[8], api::view_image_tool());
  EXPECT_EQ(browser[9], core::Json::parse(kSpeak));

  // A copy, because the list is const and the description has to be erased before the rest is
  // compared.
  core::Json ask_user = browser[7];
  // Counted in code points, not bytes. An edit to the description that changes its length needs a
  // new number here.
  EXPECT_EQ(scalars(ask_user["description"].get<std::string>()), 535u);
  EXPECT_NE(ask_user["description"].get<std::string>().find("marrowlight_create_memory"),
            std::string::npos);
  ask_user.erase("description");
  EXPECT_EQ(ask_user, core::Json::parse(kAskUserWithoutDescription));

  // The computer tool takes index 4, right after the shared four, whichever way the auto flag is
  // set.
  const auto computer = api::tools_for(AgentMode::Computer, {}, true, "org.gnome.TextEditor");
  EXPECT_EQ(computer[4], core::Json::parse(kComputer));
}

// The length check repeats part of the full comparison, but its failure prints two short numbers
// instead of two whole objects.
TEST(ImageViewerDefinition, IsExact) {
  const auto definition = api::view_image_tool();
  EXPECT_EQ(scalars(definition["description"].get<std::string>()), 254u);
  EXPECT_EQ(definition, core::Json::parse(kViewImage));
}
// clang-format on

TEST(ToolCatalogue, WorkspaceDefinitionsAreCopiedUnchanged) {
  std::vector<core::Json> workspace = {core::Json::parse(kWorkspaceB),
                                       core::Json::parse(kWorkspaceA)};
  const auto tools = api::tools_for(AgentMode::Computer, workspace, false, "org.gnome.TextEditor");
  // Workspace tools follow the four shared ones, computer at 4 and bash at 5, so they start at 6
  // in the order given.
  EXPECT_EQ(tools[6], workspace[0]);
  EXPECT_EQ(tools[7], workspace[1]);
}

}  // namespace
