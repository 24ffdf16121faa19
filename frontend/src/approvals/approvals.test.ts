import { describe, expect, it } from "vitest";

import { keyAnswer, type KeyPress } from "./Cards";
import { approvalTags, QUESTION_KINDS } from "./labels";

describe("approval facts", () => {
  it.each([
    [{ scope: "os", sensitive: ["phi", "messaging"], reversible: false }, "Your computer · Patient data · Messaging · Can't be undone"],
    [{ scope: "marrowlight", sensitive: [], reversible: true }, "Marrowlight"],
    [{ scope: "network", sensitive: ["billing"], reversible: true }, "Network · Billing"],
    [{ scope: "browser", sensitive: ["messaging", "phi"], reversible: false }, "Browser · Messaging · Patient data · Can't be undone"],
  ])("%j reads %j", (request, tags) => {
    expect(approvalTags(request)).toBe(tags);
  });

  it("offers Continue for sign-in and blockers only", () => {
    expect(Object.entries(QUESTION_KINDS).map(([k, v]) => [k, v.title, v.continues])).toEqual([
      ["question", "Question", false],
      ["sign_in", "Sign in needed", true],
      ["blocker", "Needs you", true],
    ]);
  });
});

const el = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, getAttribute: () => null, ...extra });
const press = (key: string, target: KeyPress["target"], mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  target,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  ...mods,
});

describe("approval keys", () => {
  it.each<[string, KeyPress, boolean | null]>([
    ["Enter on the page allows", press("Enter", el("BODY")), true],
    ["Escape on the page denies", press("Escape", el("BODY")), false],
    ["Enter on the focused Deny button is the button's own", press("Enter", el("BUTTON")), null],
    ["Escape on a focused button denies", press("Escape", el("BUTTON")), false],
    ["Enter on a role=button element is its own", press("Enter", { tagName: "DIV", getAttribute: (n: string) => (n === "role" ? "button" : null) }), null],
    ["Enter in a text field does nothing", press("Enter", el("INPUT")), null],
    ["Escape in a text area does nothing", press("Escape", el("TEXTAREA")), null],
    ["Enter in a selection list does nothing", press("Enter", el("SELECT")), null],
    ["Enter in editable content does nothing", press("Enter", el("DIV", { isContentEditable: true })), null],
    ["Command+Enter never answers", press("Enter", el("BODY"), { metaKey: true }), null],
    ["Control+Enter never answers", press("Enter", el("BODY"), { ctrlKey: true }), null],
    ["Option+Escape never answers", press("Escape", el("BODY"), { altKey: true }), null],
    ["other keys are not handled", press("a", el("BODY")), null],
  ])("%s", (_name, event, answer) => {
    expect(keyAnswer(event)).toBe(answer);
  });
});
