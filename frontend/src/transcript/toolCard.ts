// The card of one tool call: its text while it runs (present form) and once done (past form), its
// kind and, for the computer tool, the action it performs.
import type { ActionRecord } from "../agent/agentStore";

export interface ToolCard {
  content: string;
  type: "action" | "bash" | "speak";
  action?: ActionRecord;
}

type Input = Record<string, unknown>;

export function cut(value: string, n: number): string {
  return value.length <= n ? value : `${value.slice(0, n)}...`;
}

const quoted = (value: string) => `"${value}"`;
export const markedUrl = (url: string) => `||${url}||`;

function text(input: Input, key: string): string | undefined {
  const value = input[key];
  if (value === undefined || value === null) return undefined;
  return typeof value === "string" ? value : String(value);
}

function given(input: Input, key: string): boolean {
  const value = input[key];
  return value !== undefined && value !== null && value !== false;
}

export function point(value: unknown): string | undefined {
  if (!Array.isArray(value) || value.length < 2) return undefined;
  return `(${value[0]}, ${value[1]})`;
}

function count(value: unknown): number {
  if (Array.isArray(value)) return value.length;
  if (value && typeof value === "object") return Object.keys(value).length;
  return 0;
}

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

function pick(pending: boolean, present: string, past: string) {
  return pending ? present : past;
}

export function computerText(input: Input, pending: boolean): string {
  const action = text(input, "action") ?? "";
  const at = point(input.coordinate);
  const p = (present: string, past: string) => pick(pending, present, past);
  switch (action) {
    case "screenshot":
      return p("Taking screenshot", "Took screenshot");
    case "mouse_move":
      return at ? p("Moving mouse to ", "Moved mouse to ") + at : p("Moving mouse", "Moved mouse");
    case "left_click":
      return at ? p("Clicking at ", "Clicked at ") + at : p("Clicking", "Clicked");
    case "right_click":
      return p("Right clicking", "Right clicked");
    case "double_click":
      return at ? p("Double clicking at ", "Double clicked at ") + at : p("Double clicking", "Double clicked");
    case "triple_click":
      return p("Triple clicking", "Triple clicked");
    case "middle_click":
      return p("Middle clicking", "Middle clicked");
    case "left_click_drag": {
      const from = point(input.start_coordinate);
      return from && at ? `${p("Dragging from ", "Dragged from ")}${from} to ${at}` : p("Dragging", "Dragged");
    }
    case "type": {
      const typed = text(input, "text");
      return typed !== undefined ? p("Typing: ", "Typed: ") + quoted(cut(typed, 30)) : p("Typing", "Typed");
    }
    case "key": {
      const key = text(input, "text");
      return key !== undefined ? p("Pressing ", "Pressed ") + key : p("Pressing key", "Pressed key");
    }
    case "scroll":
      return p("Scrolling ", "Scrolled ") + (text(input, "scroll_direction") ?? "down");
    case "wait":
      return p("Waiting", "Waited");
    default:
      return action;
  }
}

const UI_ACT_VERBS: Record<string, [string, string]> = {
  click: ["Clicking", "Clicked"],
  double_click: ["Double clicking", "Double clicked"],
  hover: ["Hovering", "Hovered"],
  focus: ["Focusing", "Focused"],
  fill: ["Typing", "Typed"],
  select: ["Choosing", "Chose"],
  check: ["Checking", "Checked"],
  uncheck: ["Unchecking", "Unchecked"],
  press: ["Pressing", "Pressed"],
  scroll: ["Scrolling", "Scrolled"],
  drag: ["Dragging", "Dragged"],
  menu: ["Choosing", "Chose"],
};

function elementText(tool: string, input: Input, pending: boolean): string {
  const p = (present: string, past: string) => pick(pending, present, past);
  let out: string;
  if (tool === "ui_snapshot") {
    out = input.screenshot === true ? p("Taking screenshot", "Took screenshot") : p("Reading the screen", "Read the screen");
  } else if (tool === "fill_fields") {
    out = p("Filling ", "Filled ") + plural(count(input.fields), "field");
  } else if (tool === "ui_batch") {
    out = p("Doing ", "Did ") + plural(count(input.actions), "step");
  } else {
    const action = text(input, "action") ?? "";
    const [present, past] = UI_ACT_VERBS[action] ?? ["Interacting", "Interacted"];
    const detail = text(input, action === "press" ? "key" : action === "menu" ? "path" : "value");
    out = p(present, past) + (detail !== undefined ? ` ${quoted(cut(detail, 30))}` : "");
  }
  const app = text(input, "app");
  return app ? `${out} in ${app}` : out;
}

function titleWords(name: string): string {
  return name
    .split("_")
    .map((word) => (word === "" ? word : word[0].toUpperCase() + word.slice(1)))
    .join(" ");
}

function browserText(tool: string, input: Input, pending: boolean): string {
  const p = (present: string, past: string) => pick(pending, present, past);
  switch (tool) {
    case "see_page":
      if (given(input, "screenshot")) return p("Taking screenshot", "Took screenshot");
      if (given(input, "list_tabs")) return p("Listing tabs", "Listed tabs");
      return p("Getting page elements", "Got page elements");
    case "page_action": {
      if (given(input, "click")) return p("Clicking", "Clicked");
      if (given(input, "double_click")) return p("Double clicking", "Double clicked");
      if (given(input, "type_into")) {
        const typed = text(input, "text");
        return typed !== undefined ? p("Typing: ", "Typed: ") + quoted(cut(typed, 20)) : p("Typing", "Typed");
      }
      if (given(input, "hover")) return p("Hovering", "Hovered");
      if (given(input, "drag_from_to")) return p("Dragging", "Dragged");
      if (given(input, "press_key")) return p("Pressing ", "Pressed ") + text(input, "press_key");
      if (given(input, "scroll")) return p("Scrolling ", "Scrolled ") + text(input, "scroll");
      if (given(input, "fill_form")) return p("Filling ", "Filled ") + plural(count(input.fill_form), "field");
      if (given(input, "dialog")) {
        return input.dialog === "accept" ? p("Accepting dialog", "Accepted dialog") : p("Dismissing dialog", "Dismissed dialog");
      }
      return p("Interacting", "Interacted");
    }
    case "browser_navigate": {
      if (given(input, "go_to_url")) return p("Navigating to ", "Navigated to ") + markedUrl(text(input, "go_to_url")!);
      if (given(input, "go_back")) return p("Going back", "Went back");
      if (given(input, "go_forward")) return p("Going forward", "Went forward");
      if (given(input, "reload") || given(input, "reload_skip_cache")) return p("Reloading page", "Reloaded page");
      if (given(input, "open_new_tab")) {
        return `${p("Opening new tab", "Opened new tab")} ${markedUrl(text(input, "open_new_tab")!)}`;
      }
      if (given(input, "switch_to_tab")) return p("Switching to tab ", "Switched to tab ") + text(input, "switch_to_tab");
      if (given(input, "close_tab")) return p("Closing tab ", "Closed tab ") + text(input, "close_tab");
      if (given(input, "wait_for_text")) {
        return p("Waiting for ", "Waited for ") + quoted(cut(text(input, "wait_for_text")!, 20));
      }
      return p("Navigating", "Navigated");
    }
    case "take_snapshot":
      return p("Getting page elements", "Got page elements");
    case "click":
      return given(input, "dblClick") ? p("Double clicking", "Double clicked") : p("Clicking", "Clicked");
    case "hover":
      return p("Hovering", "Hovered");
    case "fill": {
      const value = text(input, "value");
      return value !== undefined ? p("Typing: ", "Typed: ") + quoted(cut(value, 20)) : p("Typing", "Typed");
    }
    case "press_key": {
      const key = text(input, "key");
      return key !== undefined ? p("Pressing ", "Pressed ") + key : p("Pressing key", "Pressed key");
    }
    case "navigate_page": {
      const type = text(input, "type");
      const url = text(input, "url");
      if ((type === "goto" || type === "url") && url !== undefined) {
        return p("Navigating to ", "Navigated to ") + markedUrl(url);
      }
      if (type === "back") return p("Going back", "Went back");
      if (type === "forward") return p("Going forward", "Went forward");
      if (type === "reload") return p("Reloading page", "Reloaded page");
      return p("Navigating", "Navigated");
    }
    case "wait_for": {
      const waited = text(input, "text");
      return waited !== undefined ? p("Waiting for ", "Waited for ") + quoted(cut(waited, 20)) : p("Waiting", "Waited");
    }
    case "new_page": {
      const url = text(input, "url");
      const base = p("Opening new tab", "Opened new tab");
      return url !== undefined ? `${base} ${markedUrl(url)}` : base;
    }
    case "list_pages":
      return p("Listing tabs", "Listed tabs");
    case "select_page": {
      const idx = text(input, "pageIdx");
      return idx !== undefined ? p("Switching to tab ", "Switched to tab ") + idx : p("Switching tab", "Switched tab");
    }
    case "close_page": {
      const idx = text(input, "pageIdx");
      return idx !== undefined ? p("Closing tab ", "Closed tab ") + idx : p("Closing tab", "Closed tab");
    }
    case "scroll":
      return p("Scrolling ", "Scrolled ") + (text(input, "direction") ?? text(input, "scroll_direction") ?? "down");
    case "drag":
      return p("Dragging", "Dragged");
    case "fill_form":
      return p("Filling form", "Filled form");
    case "handle_dialog":
      if (input.action === "accept") return p("Accepting dialog", "Accepted dialog");
      if (input.action === "dismiss") return p("Dismissing dialog", "Dismissed dialog");
      return p("Handling dialog", "Handled dialog");
    case "screenshot":
      return p("Taking screenshot", "Took screenshot");
    case "upload_file":
      return p("Uploading file", "Uploaded file");
    default:
      return titleWords(tool);
  }
}

export function actionRecord(input: Input): ActionRecord {
  return {
    action: text(input, "action") ?? "",
    coordinate: input.coordinate,
    start_coordinate: input.start_coordinate,
    text: input.text,
    scroll_direction: input.scroll_direction,
    scroll_amount: input.scroll_amount,
  };
}

export function toolCard(name: string, input: Input, pending: boolean): ToolCard {
  const p = (present: string, past: string) => pick(pending, present, past);
  switch (name) {
    case "computer":
      return { content: computerText(input, pending), type: "action", action: actionRecord(input) };
    case "bash":
      return { content: text(input, "command") ?? "", type: "bash" };
    case "speak":
      return { content: text(input, "text") ?? "", type: "speak" };
    case "web_search": {
      const query = text(input, "query");
      return {
        content: query !== undefined ? p("Searching: ", "Searched: ") + quoted(cut(query, 40)) : p("Searching the web", "Searched the web"),
        type: "action",
      };
    }
    case "web_fetch": {
      const url = text(input, "url");
      return { content: url !== undefined ? p("Fetching ", "Fetched ") + markedUrl(url) : p("Fetching page", "Fetched page"), type: "action" };
    }
    case "request_screen":
      return { content: p("Asking to use your screen", "Asked to use your screen"), type: "action" };
    case "ui_snapshot":
    case "ui_act":
    case "fill_fields":
    case "ui_batch":
      return { content: elementText(name, input, pending), type: "action" };
  }
  if (name.startsWith("marrowlight_")) {
    const rest = name.slice("marrowlight_".length).replaceAll("_", " ");
    return { content: `Marrowlight: ${rest}${pending ? "…" : ""}`, type: "action" };
  }
  return { content: browserText(name, input, pending), type: "action" };
}

// [pattern, replacement, whole text only]
const COMPLETIONS: [string, string, boolean][] = [
  ["Taking screenshot", "Took screenshot", true],
  ["Moving mouse to", "Moved mouse to", false],
  ["Clicking at", "Clicked at", false],
  ["Double clicking at", "Double clicked at", false],
  ["Typing:", "Typed:", false],
  ["Scrolling", "Scrolled", false],
  ["Waiting", "Waited", true],
  ["Clicking", "Clicked", true],
  ["Double clicking", "Double clicked", true],
  ["Hovering", "Hovered", true],
  ["Filling form", "Filled form", true],
  ["Pressing ", "Pressed ", false],
  ["Navigating to", "Navigated to", false],
  ["Navigating", "Navigated", true],
  ["Going back", "Went back", true],
  ["Going forward", "Went forward", true],
  ["Reloading page", "Reloaded page", true],
  ["Waiting for", "Waited for", false],
  ["Opening new tab", "Opened new tab", false],
  ["Listing tabs", "Listed tabs", true],
  ["Switching to tab", "Switched to tab", false],
  ["Switching tab", "Switched tab", true],
  ["Closing tab", "Closed tab", false],
  ["Dragging", "Dragged", true],
  ["Accepting dialog", "Accepted dialog", true],
  ["Dismissing dialog", "Dismissed dialog", true],
  ["Handling dialog", "Handled dialog", true],
  ["Asking to use your screen", "Asked to use your screen", true],
];

// The text of a pending card once its call is done; only the matched beginning changes.
export function completedText(content: string): string {
  for (const [pattern, replacement, whole] of COMPLETIONS) {
    if (whole ? content === pattern : content.startsWith(pattern)) {
      return replacement + content.slice(pattern.length);
    }
  }
  // A text that matches no rule keeps its wording; only its pending style ends.
  return content;
}
