import { describe, expect, it } from "vitest";

import { completedText, toolCard } from "./toolCard";

const letters = (n: number) => "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP".slice(0, n);

// [tool, input, present, past]
const CARDS: [string, Record<string, unknown>, string, string][] = [
  ["computer", { action: "screenshot" }, "Taking screenshot", "Took screenshot"],
  ["computer", { action: "left_click", coordinate: [120, 45] }, "Clicking at (120, 45)", "Clicked at (120, 45)"],
  ["computer", { action: "left_click" }, "Clicking", "Clicked"],
  ["computer", { action: "mouse_move", coordinate: [3, 4] }, "Moving mouse to (3, 4)", "Moved mouse to (3, 4)"],
  ["computer", { action: "double_click", coordinate: [1, 2] }, "Double clicking at (1, 2)", "Double clicked at (1, 2)"],
  ["computer", { action: "left_click_drag", start_coordinate: [1, 2], coordinate: [3, 4] }, "Dragging from (1, 2) to (3, 4)", "Dragged from (1, 2) to (3, 4)"],
  ["computer", { action: "left_click_drag", coordinate: [3, 4] }, "Dragging", "Dragged"],
  ["computer", { action: "type", text: letters(31) }, `Typing: "${letters(30)}..."`, `Typed: "${letters(30)}..."`],
  ["computer", { action: "type", text: letters(30) }, `Typing: "${letters(30)}"`, `Typed: "${letters(30)}"`],
  ["computer", { action: "key", text: "ctrl+s" }, "Pressing ctrl+s", "Pressed ctrl+s"],
  ["computer", { action: "key" }, "Pressing key", "Pressed key"],
  ["computer", { action: "scroll" }, "Scrolling down", "Scrolled down"],
  ["computer", { action: "scroll", scroll_direction: "up" }, "Scrolling up", "Scrolled up"],
  ["computer", { action: "zoom" }, "zoom", "zoom"],
  ["computer", {}, "", ""],
  ["web_search", { query: letters(41) }, `Searching: "${letters(40)}..."`, `Searched: "${letters(40)}..."`],
  ["web_search", {}, "Searching the web", "Searched the web"],
  ["web_fetch", { url: "https://a.test/x" }, "Fetching ||https://a.test/x||", "Fetched ||https://a.test/x||"],
  ["request_screen", {}, "Asking to use your screen", "Asked to use your screen"],
  ["ui_snapshot", { screenshot: true }, "Taking screenshot", "Took screenshot"],
  ["ui_snapshot", { app: "Calendar" }, "Reading the screen in Calendar", "Read the screen in Calendar"],
  ["fill_fields", { fields: [{}] }, "Filling 1 field", "Filled 1 field"],
  ["fill_fields", {}, "Filling 0 fields", "Filled 0 fields"],
  ["ui_batch", { actions: [{}, {}] }, "Doing 2 steps", "Did 2 steps"],
  ["ui_act", { action: "fill", value: "Jane", app: "Chart" }, 'Typing "Jane" in Chart', 'Typed "Jane" in Chart'],
  ["ui_act", { action: "press", key: "Enter" }, 'Pressing "Enter"', 'Pressed "Enter"'],
  ["ui_act", { action: "menu", path: "File > Save" }, 'Choosing "File > Save"', 'Chose "File > Save"'],
  ["ui_act", { action: "zap" }, "Interacting", "Interacted"],
  ["marrowlight_search_patients", {}, "Marrowlight: search patients…", "Marrowlight: search patients"],
  ["page_action", { type_into: 3, text: letters(21) }, `Typing: "${letters(20)}..."`, `Typed: "${letters(20)}..."`],
  ["page_action", { dialog: "accept" }, "Accepting dialog", "Accepted dialog"],
  ["page_action", { dialog: "no" }, "Dismissing dialog", "Dismissed dialog"],
  ["page_action", { fill_form: [{}, {}] }, "Filling 2 fields", "Filled 2 fields"],
  ["browser_navigate", { go_to_url: "https://b.test" }, "Navigating to ||https://b.test||", "Navigated to ||https://b.test||"],
  ["browser_navigate", { open_new_tab: "https://c.test" }, "Opening new tab ||https://c.test||", "Opened new tab ||https://c.test||"],
  ["browser_navigate", { close_tab: 2 }, "Closing tab 2", "Closed tab 2"],
  ["browser_navigate", {}, "Navigating", "Navigated"],
  ["see_page", { list_tabs: true }, "Listing tabs", "Listed tabs"],
  ["click", { dblClick: true }, "Double clicking", "Double clicked"],
  ["navigate_page", { type: "url", url: "https://d.test" }, "Navigating to ||https://d.test||", "Navigated to ||https://d.test||"],
  ["navigate_page", { type: "back" }, "Going back", "Went back"],
  ["select_page", { pageIdx: 0 }, "Switching to tab 0", "Switched to tab 0"],
  ["scroll", { direction: "left", scroll_direction: "up" }, "Scrolling left", "Scrolled left"],
  ["handle_dialog", { action: "x" }, "Handling dialog", "Handled dialog"],
  ["view_image", {}, "View Image", "View Image"],
];

describe("toolCard", () => {
  it.each(CARDS)("%s %j reads %j while pending and %j when done", (tool, input, present, past) => {
    expect(toolCard(tool, input, true).content).toBe(present);
    expect(toolCard(tool, input, false).content).toBe(past);
  });

  it("gives the kind of each card and the action record of the computer tool only", () => {
    expect(toolCard("bash", { command: "ls -la" }, true)).toEqual({ content: "ls -la", type: "bash" });
    expect(toolCard("bash", {}, true)).toEqual({ content: "", type: "bash" });
    expect(toolCard("speak", { text: "Done" }, true)).toEqual({ content: "Done", type: "speak" });
    expect(toolCard("computer", { action: "left_click", coordinate: [120, 45] }, true).action).toEqual({
      action: "left_click",
      coordinate: [120, 45],
      start_coordinate: undefined,
      text: undefined,
      scroll_direction: undefined,
      scroll_amount: undefined,
    });
    expect(toolCard("computer", {}, true).action?.action).toBe("");
    expect(toolCard("click", {}, true).action).toBeUndefined();
  });
});

describe("completedText", () => {
  // The present form of a live card becomes its past form; only the matched start changes.
  it.each([
    ["Taking screenshot", "Took screenshot"],
    ["Taking screenshot in Chart", "Taking screenshot in Chart"], // whole-text rule
    ["Moving mouse to (1, 2)", "Moved mouse to (1, 2)"],
    ["Clicking at (120, 45)", "Clicked at (120, 45)"],
    ["Double clicking at (1, 1)", "Double clicked at (1, 1)"],
    ['Typing: "abc"', 'Typed: "abc"'],
    ["Scrolling down", "Scrolled down"],
    ["Waiting", "Waited"],
    ['Waiting for "Saved"', 'Waited for "Saved"'],
    ["Clicking", "Clicked"],
    ["Clicking in Chart", "Clicking in Chart"],
    ["Pressing ctrl+s", "Pressed ctrl+s"],
    ["Navigating to ||https://a.test||", "Navigated to ||https://a.test||"],
    ["Navigating", "Navigated"],
    ["Opening new tab ||https://a.test||", "Opened new tab ||https://a.test||"],
    ["Switching to tab 2", "Switched to tab 2"],
    ["Closing tab", "Closed tab"],
    ["Asking to use your screen", "Asked to use your screen"],
    // A workspace card matches no rule: it keeps its wording.
    ["Marrowlight: search patients…", "Marrowlight: search patients…"],
    ["Reading the screen", "Reading the screen"],
  ])("%j becomes %j", (pending, done) => {
    expect(completedText(pending)).toBe(done);
  });
});
