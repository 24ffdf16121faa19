import { describe, expect, it } from "vitest";

import { shellReducer, windowStateFor, type ShellAction, type UiMode } from "./modes";

const ALL: UiMode[] = ["idle", "expanded", "running", "help", "voiceResponse", "spotlight"];

function from(mode: UiMode) {
  return { mode, helpScreenshot: mode === "help" ? "c2NyZWVu" : null };
}

describe("shellReducer", () => {
  // Actions that lead to the same mode from every mode.
  it.each<[ShellAction["type"], UiMode]>([
    ["EXPAND", "expanded"],
    ["COLLAPSE", "idle"],
    ["HELP_CANCEL", "idle"],
    ["HELP_SUBMIT", "expanded"],
    ["VOICE_RESPONSE", "voiceResponse"],
    ["VOICE_DISMISS", "idle"],
    ["VOICE_EXPAND", "expanded"],
    ["SPOTLIGHT", "spotlight"],
    ["SPOTLIGHT_CANCEL", "idle"],
    ["SPOTLIGHT_SUBMIT", "expanded"],
  ])("%s leads to %s from every mode, dropping the help screenshot", (type, mode) => {
    for (const start of ALL) {
      expect(shellReducer(from(start), { type } as ShellAction)).toEqual({ mode, helpScreenshot: null });
    }
  });

  it("HELP holds the shortcut's screenshot", () => {
    expect(shellReducer(from("running"), { type: "HELP", screenshot: "abc" })).toEqual({
      mode: "help",
      helpScreenshot: "abc",
    });
  });

  it.each<[UiMode, ShellAction["type"], UiMode]>([
    ["idle", "AGENT_START", "running"],
    ["expanded", "AGENT_START", "running"],
    ["spotlight", "AGENT_START", "running"],
    ["voiceResponse", "AGENT_START", "voiceResponse"],
    ["running", "AGENT_STOP", "expanded"],
    ["expanded", "AGENT_STOP", "expanded"],
    ["voiceResponse", "AGENT_STOP", "voiceResponse"],
    ["idle", "AGENT_STOP", "idle"],
    ["help", "AGENT_STOP", "help"],
  ])("from %s, %s leads to %s", (start, type, mode) => {
    expect(shellReducer(from(start), { type } as ShellAction).mode).toBe(mode);
  });

  it("keeps the help screenshot when a run stop leaves help alone", () => {
    const help = from("help");
    expect(shellReducer(help, { type: "AGENT_STOP" })).toBe(help);
  });
});

describe("windowStateFor", () => {
  it.each<[UiMode, boolean, object]>([
    ["idle", false, { width: 280, height: 40, placement: "bar" }],
    ["expanded", false, { width: 400, height: 520, placement: "anchored", focus: true }],
    ["expanded", true, { width: 400, height: 520, placement: "anchored", focus: true, reveal: true }],
    ["running", false, { width: 400, height: 520, placement: "anchored" }],
    ["help", false, { width: 520, height: 420, placement: "centered", focus: true, reveal: true }],
    ["voiceResponse", false, { width: 320, height: 400, placement: "anchored", reveal: true }],
    ["spotlight", false, { width: 600, height: 72, placement: "centered", focus: true, reveal: true }],
  ])("%s (reveal forced: %s) sends %j", (mode, force, args) => {
    // toStrictEqual: a key the table leaves out must be absent, not undefined.
    expect(windowStateFor(mode, force)).toStrictEqual(args);
  });
});
