#!/usr/bin/env python3
"""Writes the expected request bodies of the streamed model call.

Built independently of the program: tool definitions are written out from their documented
tables, the prompt texts come from prompt_texts.json, and the body is serialized the way the
request record is written (members in declared order, dynamic values with sorted keys, compact).
Run it from this folder after a deliberate change of a definition or a text, and review the diff.
"""
import json

T = json.load(open("prompt_texts.json"))

def s(description):
    return {"type": "string", "description": description}

def typed(t, description):
    return {"type": t, "description": description}

def app_property(browser):
    target = "your Chrome tab" if browser else \
        "the frontmost app (Chrome tabs are read through the browser when it is connected)"
    return s("Native desktop app name or desktop entry id to read or operate instead of " + target +
             ", e.g. \"gedit\". It does not need to be frontmost.")

def action_schema():
    return {"type": "object", "required": ["action"], "properties": {
        "action": {"type": "string", "enum": ["click", "double_click", "hover", "focus", "fill",
                   "select", "check", "uncheck", "press", "scroll", "drag", "menu"]},
        "ref": s("Element ref from the latest snapshot, e.g. \"e12\"."),
        "value": s("Text for fill (replaces the field's content); option label for select."),
        "key": s("Key for press, e.g. \"Enter\", \"Escape\", \"Tab\", \"ArrowDown\", \"Control+a\". "
                 "With ref, the element is focused first."),
        "direction": {"type": "string", "enum": ["up", "down", "left", "right"],
                      "description": "Scroll direction (default down). With ref, scrolls that "
                                     "element's scroll area."},
        "pages": {"type": "integer", "minimum": 1,
                  "description": "How far to scroll, in screens (default 1)."},
        "to": s("Drop target ref for drag (web pages only)."),
        "path": s("Menu bar path for menu, e.g. \"File > Export as PDF\u2026\" (native apps only)."),
    }}

def element_tools(browser):
    app = app_property(browser)
    act = action_schema()
    act["properties"]["app"] = app
    return [
        {"name": "ui_snapshot",
         "description": "Read the UI as a compact text list. Interactive elements carry refs like "
            "e12 for ui_act, fill_fields and ui_batch; refs stay valid while the page or window "
            "stays the same. On-screen elements come first, then off-screen ones; long views are "
            "split into pages. Actions already return what changed, so call this only for a "
            "fresh full view, another page, or a screenshot.",
         "input_schema": {"type": "object", "required": [], "properties": {
             "app": app,
             "page": {"type": "integer", "minimum": 1,
                      "description": "Page of a long snapshot (default 1)."},
             "find": s("Only list elements whose role, name or value contain these words, e.g. "
                       "\"save\" or \"date of birth\". Much cheaper than reading the whole view."),
             "screenshot": typed("boolean", "Also attach a screenshot. Only for visual content "
                                 "the list can't describe (images, charts, layout)."),
         }}},
        {"name": "ui_act",
         "description": "Do one action on an element by ref: click, double_click, hover, focus, "
            "fill (sets the whole value), select (option label), check, uncheck, press (key), "
            "scroll, drag (web), menu (native menu bar path). Returns the outcome plus what "
            "changed in the UI.",
         "input_schema": act},
        {"name": "fill_fields",
         "description": "Fill several fields at once by ref. Sets each value directly (no "
            "keystrokes) and checks it stuck. Stops at the first failure. Returns per-field "
            "results plus what changed.",
         "input_schema": {"type": "object", "required": ["fields"], "properties": {
             "app": app,
             "fields": {"type": "array", "items": {"type": "object", "required": ["ref", "value"],
                        "properties": {"ref": {"type": "string"}, "value": {"type": "string"}}}}}}},
        {"name": "ui_batch",
         "description": "Run several ui_act actions in order in one call, e.g. click a tab, fill "
            "fields, select an option, click Save. Stops at the first failure and reports which "
            "step failed. Returns per-step results plus what changed. Only batch steps whose refs "
            "you already have.",
         "input_schema": {"type": "object", "required": ["actions"], "properties": {
             "app": app, "actions": {"type": "array", "items": action_schema()}}}},
    ]

COMPUTER = {"type": "computer_20250124", "name": "computer", "display_width_px": 1280,
            "display_height_px": 800, "display_number": 1}
BASH = {"type": "bash_20250124", "name": "bash"}
BROWSER_NAVIGATE = {
    "name": "browser_navigate",
    "description": "Navigate the browser. Go to URLs, go back/forward, reload, list or manage "
        "tabs, wait for content, or answer a JavaScript alert/confirm/prompt dialog. Provide "
        "exactly ONE action per call.",
    "input_schema": {"type": "object", "required": [], "properties": {
        "go_to_url": s("Navigate to this URL. Example: \"https://example.com\""),
        "go_back": typed("boolean", "Go back to previous page"),
        "go_forward": typed("boolean", "Go forward to next page"),
        "reload": typed("boolean", "Reload current page"),
        "reload_skip_cache": typed("boolean", "Reload and bypass cache"),
        "open_new_tab": s("Open this URL in a new background window and switch to it. Example: "
                          "\"https://example.com\""),
        "switch_to_tab": typed("integer", "Switch to this tab number (from list_tabs). The tab "
                               "stays in the background."),
        "close_tab": typed("integer", "Close this tab number. Cannot close last tab."),
        "wait_for_text": s("Wait for this text to appear on page. Example: \"Success\""),
        "wait_timeout_ms": typed("integer", "Max wait time in milliseconds (default 5000)"),
        "list_tabs": typed("boolean", "List open tabs with their numbers and URLs."),
        "dialog": {"type": "string", "enum": ["accept", "dismiss"],
                   "description": "Answer a JavaScript dialog. accept=OK/Yes, dismiss=Cancel/No"},
        "dialog_text": s("Text for prompt dialogs. Use with dialog=\"accept\"."),
    }}}
REQUEST_SCREEN = {
    "name": "request_screen",
    "description": "Ask the user to let you take over their screen, mouse and keyboard. Use only "
        "when the task needs a desktop app outside the browser. After calling this, stop and "
        "wait for the user.",
    "input_schema": {"type": "object", "required": ["reason"], "properties": {
        "reason": s("One short sentence for the user. Example: \"I need your EMR desktop app to "
                    "file this fax.\"")}}}
ASK_USER = {
    "name": "ask_user",
    "description": T["ask_user"],
    "input_schema": {"type": "object", "required": ["question", "kind"], "properties": {
        "question": s("What you need, in one or two plain sentences. For sign-in or checks, say "
                      "exactly what to do, e.g. \"Sign in to the booking site in the window I "
                      "opened, then tap Continue.\""),
        "kind": {"type": "string", "enum": ["question", "sign_in", "blocker"],
                 "description": "sign_in: a site needs the user to sign in. blocker: a CAPTCHA, "
                                "human check, 2FA code or site limit. question: anything else."},
        "options": {"type": "array", "items": {"type": "string"}, "maxItems": 4,
                    "description": "Short answers the user can tap, e.g. [\"Add the first ones "
                                   "now\", \"Skip the booking site\"]."},
        "site": s("The site or app involved, e.g. \"example.com\"."),
    }}}
VIEW_IMAGE = {
    "name": "view_image",
    "description": "Look at an image file (an attached photo, scan, screenshot or download) at "
        "full resolution. Use crop to zoom into part of it so small text stays readable, e.g. one "
        "row of a schedule or one label on a form. Coordinates are fractions of the image (0 to 1).",
    "input_schema": {"type": "object", "required": ["path"], "properties": {
        "path": s("Absolute path to the image file."),
        "crop": {"type": "object",
                 "description": "Optional region to zoom into, as fractions of the full image.",
                 "required": ["x", "y", "width", "height"],
                 "properties": {k: {"type": "number"} for k in ["x", "y", "width", "height"]}}}}}
SPEAK = {
    "name": "speak",
    "description": "Speak to the user via text-to-speech. Only use when voice mode is enabled "
        "(you'll be instructed in the system prompt). Converts text to speech audio.",
    "input_schema": {"type": "object", "required": ["text"], "properties": {
        "text": s("Natural spoken text. No markdown, code blocks, URLs, or special characters - "
                  "just words you would say aloud.")}},
    "cache_control": {"type": "ephemeral"}}

WORKSPACE = [
    {"name": "marrowlight_get_today", "description": "Today's date and schedule.",
     "input_schema": {"type": "object", "properties": {}}},
    {"name": "marrowlight_create_task", "description": "Create a task.",
     "input_schema": {"type": "object", "properties": {"title": {"type": "string"}},
                      "required": ["title"]}},
]

COMPUTER_PARAGRAPH = (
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
    "includes a snapshot of the frontmost app when one was available.")
BROWSER_PARAGRAPH = (
    "Work with elements. ui_snapshot lists your Chrome tab's elements with refs like e12; act on "
    "them with ui_act, fill_fields and ui_batch. Each action returns what changed, so don't "
    "re-snapshot after acting unless the result is unclear. Batch predictable steps: fill a "
    "whole form with fill_fields, or click \u2192 fill \u2192 select \u2192 click Save in one "
    "ui_batch; it stops at the first failure. A screenshot is attached automatically when a page "
    "is mostly canvas or frames; ask for one with ui_snapshot screenshot only for visual "
    "content. Use ui_snapshot find to look for specific elements instead of re-reading the whole "
    "page. Native desktop apps can be operated in the background too: pass app (e.g. \"gedit\") "
    "to ui_snapshot and the action tools; an app that isn't running is opened in the background, "
    "and press accepts any key or shortcut. If something is only a website (e.g. Notion, Gmail), "
    "use the browser instead of app.")
REQUEST_SCREEN_HINT = (
    "If the task needs a desktop app that ui_snapshot can't read (it will say so), call "
    "request_screen with a short reason instead of working around it. The user can then let you "
    "take over the screen.")
SKIP_STEP_HINT = (
    "If a step needs a desktop app that ui_snapshot can't read or click (it will say so), don't "
    "work around it with bash: skip that step, finish the rest, and list it under \"Not done:\" "
    "so the user can do it or run it again in Take over.")

# What the client names until it is told the real system and desktop.
DESKTOP = "Linux"

def prompt(browser, auto, workspace):
    if browser:
        base = T["background"].replace("{desktop}", DESKTOP) + "\n\n" + (SKIP_STEP_HINT if auto else REQUEST_SCREEN_HINT)
        element = BROWSER_PARAGRAPH + " " + (
            "If a snapshot or action says it needs the screen, skip that step and list it under "
            "\"Not done:\"." if auto else
            "If a snapshot or action says it needs the screen, call request_screen.")
    else:
        base = T["foreground"].replace("{desktop}", DESKTOP)
        element = COMPUTER_PARAGRAPH
    # Without the workspace's tools the rules name none of them.
    rules = ["working", "auto" if auto else "ask"]
    if not workspace:
        rules = [name + "_without_workspace" for name in rules]
    text = base + "\n\n" + element + "\n\n" + T[rules[0]] + "\n" + T[rules[1]]
    if workspace:
        text += "\n\n" + T["workspace"]
    return text

def tools(browser, auto, workspace):
    out = element_tools(browser)
    if browser:
        out.append(BROWSER_NAVIGATE)
        if not auto:
            out.append(REQUEST_SCREEN)
    else:
        out.append(COMPUTER)
    out.append(BASH)
    if workspace:
        out += WORKSPACE
    if not auto:
        out.append(ASK_USER)
    out.append(VIEW_IMAGE)
    out.append(SPEAK)
    return out

MESSAGES = [{"role": "user", "content": [
    {"type": "text", "text": "Open the chart for \"Jane\" \u2014 today\n\\ thanks"}]}]

def sorted_json(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True)

def body(browser, auto, voice, workspace):
    system = prompt(browser, auto, workspace)
    if voice:
        blocks = ('{"type":"text","text":' + sorted_json(system) + '},' +
                  '{"type":"text","text":' + sorted_json(T["voice"]) +
                  ',"cache_control":{"type":"ephemeral"}}')
    else:
        blocks = ('{"type":"text","text":' + sorted_json(system) +
                  ',"cache_control":{"type":"ephemeral"}}')
    edits = [{"type": "clear_thinking_20251015", "keep": {"type": "thinking_turns", "value": 2}},
             {"type": "clear_tool_uses_20250919",
              "trigger": {"type": "input_tokens", "value": 80000},
              "keep": {"type": "tool_uses", "value": 5},
              "clear_at_least": {"type": "input_tokens", "value": 10000},
              "exclude_tools": ["web_search", "web_fetch"]}]
    return ('{"model":"claude-test-model","max_tokens":16000,"system":[' + blocks + '],' +
            '"tools":[' + ",".join(sorted_json(t) for t in tools(browser, auto, workspace)) + '],' +
            '"messages":' + json.dumps(MESSAGES, ensure_ascii=False, separators=(",", ":")) + ',' +
            '"stream":true,"thinking":{"type":"enabled","budget_tokens":5000},' +
            '"context_management":{"edits":[' + ",".join(sorted_json(e) for e in edits) + ']}}')

for mode in ["computer", "browser"]:
    for auto in [False, True]:
        for voice in [False, True]:
            for workspace in [False, True]:
                name = "request_{}{}{}{}.json".format(mode, "_auto" if auto else "",
                                                     "_voice" if voice else "",
                                                     "_workspace" if workspace else "")
                with open(name, "w", encoding="utf-8") as f:
                    f.write(body(mode == "browser", auto, voice, workspace))
