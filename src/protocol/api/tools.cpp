/*
 * Builds the JSON definitions of the tools offered to the model and joins them into the list for
 * one run. Two helpers make the repeated shapes, a builder per tool fills in name, description and
 * input schema, and tools_for chooses among them by mode and by whether a user is present. The
 * builders in this namespace take no run data and keep no state, so what varies between runs is
 * decided in tools_for. Order matters there: the cache marker goes on whatever definition stands
 * last, so it is set after the final append.
 */
#include "api/tools.h"

#include <string_view>

#include "api/element_tools.h"
#include "api/view_image_tool.h"

namespace api {
namespace {

// Tells the model how to behave around the call as well as what it does. It refers to
// marrowlight_create_memory by name, so a rename of that tool has to be repeated in this text.
constexpr std::string_view kAskUserDescription =
    "Pause and hand one decision or action to the user: a choice you can't make, missing "
    "information, signing in to a site, a CAPTCHA / human check / two-factor code, or a "
    "site limit. The run ends after this call; the user's answer (an option tap, "
    "Continue, or a typed reply) starts your next turn in this conversation with "
    "everything so far. Ask once, with everything you need in one question. Prefer 2-4 "
    "concrete options. After the user answers with a lasting preference, save it with "
    "marrowlight_create_memory so it is never asked again.";

// One schema member that needs just a type and a text. Members with an enum, an item type or a
// limit are written out in full in their builders.
core::Json typed(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

// The shape shared by the tools that bring their own schema. The schema is taken by value and
// moved on, so a builder can hand over its freshly made tree.
core::Json custom_tool(std::string_view name, std::string_view description, core::Json schema) {
  return {{"name", name}, {"description", description}, {"input_schema", std::move(schema)}};
}

// The model protocol's own computer tool; 1280 by 800 is the space of its screenshots and
// pointer positions.
core::Json computer_tool() {
  // The dated type selects a tool whose input the protocol already defines, so there is no
  // input_schema here. The two display sizes must agree with the screenshots, or the model's
  // pointer positions land in the wrong place.
  return {{"type", "computer_20250124"},
          {"name", "computer"},
          {"display_width_px", 1280},
          {"display_height_px", 800},
          {"display_number", 1}};
}

// Like the computer tool, identified by its dated type, with the description and the schema left
// to the protocol.
core::Json bash_tool() {
  return {{"type", "bash_20250124"}, {"name", "bash"}};
}

core::Json browser_navigate_tool() {
  // Most members are one action each. wait_timeout_ms and dialog_text are not actions: they go
  // along with wait_for_text and dialog, for example dialog "accept" with dialog_text "Smith" to
  // answer a prompt.
  core::Json properties = {
      {"go_to_url", typed("string", "Navigate to this URL. Example: \"https://example.com\"")},
      {"go_back", typed("boolean", "Go back to previous page")},
      {"go_forward", typed("boolean", "Go forward to next page")},
      {"reload", typed("boolean", "Reload current page")},
      {"reload_skip_cache", typed("boolean", "Reload and bypass cache")},
      {"open_new_tab", typed("string",
                             "Open this URL in a new background window and switch to it. Example: "
                             "\"https://example.com\"")},
      {"switch_to_tab",
       typed("integer",
             "Switch to this tab number (from list_tabs). The tab stays in the background.")},
      {"close_tab", typed("integer", "Close this tab number. Cannot close last tab.")},
      {"wait_for_text",
       typed("string", "Wait for this text to appear on page. Example: \"Success\"")},
      {"wait_timeout_ms", typed("integer", "Max wait time in milliseconds (default 5000)")},
      {"list_tabs", typed("boolean", "List open tabs with their numbers and URLs.")},
      {"dialog",
       {{"type", "string"},
        {"enum", {"accept", "dismiss"}},
        {"description", "Answer a JavaScript dialog. accept=OK/Yes, dismiss=Cancel/No"}}},
      {"dialog_text", typed("string", "Text for prompt dialogs. Use with dialog=\"accept\".")},
  };
  // The required list is empty because each call uses a different member; the rule of one action
  // per call is told to the model in the description.
  return custom_tool(
      "browser_navigate",
      "Navigate the browser. Go to URLs, go back/forward, reload, list or manage tabs, wait for "
      "content, or answer a JavaScript alert/confirm/prompt dialog. Provide exactly ONE action per "
      "call.",
      {{"type", "object"},
       {"properties", std::move(properties)},
       {"required", core::Json::array()}});
}

// tools_for finds this definition by its name when it leaves it out in Auto, so the name here and
// the one compared there must change together.
core::Json request_screen_tool() {
  return custom_tool(
      "request_screen",
      "Ask the user to let you take over their screen, mouse and keyboard. Use only when the task "
      "needs a desktop app outside the browser. After calling this, stop and wait for the user.",
      {{"type", "object"},
       {"properties",
        {{"reason", typed("string",
                          "One short sentence for the user. Example: \"I need your EMR desktop "
                          "app to file this fax.\"")}}},
       {"required", core::Json::array({"reason"})}});
}

// question and kind are required; options and site may be left out. The limit of 4 options matches
// the "2-4 concrete options" asked for in the tool's description.
core::Json ask_user_tool() {
  core::Json properties = {
      {"question",
       typed("string",
             "What you need, in one or two plain sentences. For sign-in or checks, say exactly "
             "what to do, e.g. \"Sign in to the booking site in the window I opened, then tap "
             "Continue.\"")},
      {"kind",
       {{"type", "string"},
        {"enum", {"question", "sign_in", "blocker"}},
        {"description",
         "sign_in: a site needs the user to sign in. blocker: a CAPTCHA, human check, 2FA code "
         "or site limit. question: anything else."}}},
      {"options",
       {{"type", "array"},
        {"items", {{"type", "string"}}},
        {"maxItems", 4},
        {"description",
         "Short answers the user can tap, e.g. [\"Add the first ones now\", \"Skip the booking "
         "site\"]."}}},
      {"site", typed("string", "The site or app involved, e.g. \"example.com\".")},
  };
  return custom_tool("ask_user", kAskUserDescription,
                     {{"type", "object"},
                      {"properties", std::move(properties)},
                      {"required", core::Json::array({"question", "kind"})}});
}

core::Json speak_tool() {
  return custom_tool(
      "speak",
      "Speak to the user via text-to-speech. Only use when voice mode is enabled (you'll be "
      "instructed in the system prompt). Converts text to speech audio.",
      {{"type", "object"},
       {"properties",
        {{"text", typed("string",
                        "Natural spoken text. No markdown, code blocks, URLs, or special "
                        "characters - just words you would say aloud.")}}},
       {"required", core::Json::array({"text"})}});
}

}  // namespace

std::vector<core::Json> build_browser_tools() {
  std::vector<core::Json> tools;
  tools.push_back(browser_navigate_tool());
  tools.push_back(request_screen_tool());
  return tools;
}

std::vector<core::Json> tools_for(api::AgentMode mode,
                                  const std::vector<core::Json>& marrowlight_tools, bool auto_mode,
                                  std::string_view example_app) {
  // The element tools come first in both modes; what follows them depends on the mode.
  std::vector<core::Json> tools = element_tool_definitions(mode, example_app);
  if (mode == api::AgentMode::Browser) {
    // The vector is a temporary that lives until the loop ends, so its entries can be moved out
    // rather than copied.
    for (auto& tool : build_browser_tools()) {
      // In Auto nobody is there to hand the screen over.
      if (auto_mode && tool.value("name", "") == "request_screen") continue;
      tools.push_back(std::move(tool));
    }
  } else {
    tools.push_back(computer_tool());
  }
  tools.push_back(bash_tool());
  // Copied in the order given, since the caller keeps its list. A change of that order changes the
  // cached part of the request.
  tools.insert(tools.end(), marrowlight_tools.begin(), marrowlight_tools.end());
  // Left out in Auto for the same reason as request_screen: the question would find nobody to
  // answer it.
  if (!auto_mode) tools.push_back(ask_user_tool());
  tools.push_back(view_image_tool());
  // Added in every mode, so this is the definition that gets the cache marker. A tool appended
  // after the marking below would fall outside the marked prefix.
  tools.push_back(speak_tool());
  // Marks the end of the cacheable prefix of the request.
  if (tools.back().is_object()) tools.back()["cache_control"] = {{"type", "ephemeral"}};
  return tools;
}

}  // namespace api
