import { afterEach, describe, expect, it, vi } from "vitest";

import { hideTooltip } from "../shell/IdleBar";

describe("how a hidden bar comes back", () => {
  const active = { action: "spotlight", chord: "Super+Ctrl+Space", status: "active", reason: "" } as const;
  const unavailable = { ...active, status: "unavailable", reason: "global shortcuts need an X11 session" } as const;
  it.each([
    ["a tray icon, the chord grabbed", active, true, "Hide floating bar. Press Super+Ctrl+Space or use the tray icon to bring it back."],
    ["no tray icon, the chord grabbed", active, false, "Hide floating bar. Press Super+Ctrl+Space or start Marrowlight Computer again to bring it back."],
    [
      "no tray icon, no chord",
      unavailable,
      false,
      "Hide floating bar. Start Marrowlight Computer again to bring it back (Super+Ctrl+Space is unavailable: global shortcuts need an X11 session).",
    ],
  ])("%s", (_, spotlight, trayShown, title) => {
    expect(hideTooltip(spotlight, trayShown)).toBe(title);
  });
});

describe("readTrayShown", () => {
  afterEach(() => vi.resetModules());
  it.each([
    ["shown", async () => true, true],
    ["not shown", async () => false, false],
    ["a failed question counts as shown", async () => Promise.reject("unavailable"), true],
  ])("%s", async (_, answer, shown) => {
    const { readTrayShown } = await import("./trayShown");
    const asked: string[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    const invoke = (name: string) => {
      asked.push(name);
      return answer();
    };
    expect(await readTrayShown(invoke)).toBe(shown);
    // Asked once per page.
    expect(await readTrayShown(invoke)).toBe(shown);
    expect(asked).toEqual(["get_tray_shown"]);
  });
});
