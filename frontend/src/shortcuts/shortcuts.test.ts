import { describe, expect, it, vi } from "vitest";

import { createStore } from "../store";
import {
  applyReport,
  defaultShortcuts,
  followShortcuts,
  isUnavailable,
  unavailableText,
  type Shortcut,
  type ShortcutStatus,
  type Shortcuts,
} from "./shortcuts";

const entry = (action: string, chord: string, status: string, reason = ""): Record<string, unknown> => ({ action, chord, status, reason });

function chords(shortcuts: Shortcuts): string[] {
  return Object.values(shortcuts).map((s) => `${s.action} ${s.chord} ${s.status}${s.reason ? ` (${s.reason})` : ""}`);
}

describe("the program's report of its shortcuts", () => {
  it("starts from the chords the program asks for, none known to be grabbed yet", () => {
    expect(chords(defaultShortcuts())).toEqual([
      "help Super+Shift+H pending",
      "stop Super+Shift+S pending",
      "quit Super+Shift+Q pending",
      "spotlight Super+Ctrl+Space pending",
      "talk_computer Super+Ctrl+C pending",
      "talk_browser Super+Ctrl+B pending",
      "dictate Super+Alt+Space pending",
    ]);
  });

  it("takes each well-formed entry and keeps the rest as known", () => {
    const next = applyReport(defaultShortcuts(), {
      shortcuts: [
        entry("help", "Super+Shift+H", "active"),
        entry("dictate", "Super+Alt+Space", "taken", "another program holds it"),
        entry("spotlight", "Super+Ctrl+Space", "unavailable", "global shortcuts need an X11 session"),
        entry("stop", "Super+Shift+S", "sleeping"),
        entry("quit", "", "active"),
        entry("launch", "Super+L", "active"),
        { action: "talk_browser", chord: "Super+Ctrl+B", status: "active" },
        null,
        "talk_computer",
      ],
    });
    expect(next && chords(next)).toEqual([
      "help Super+Shift+H active",
      "stop Super+Shift+S pending",
      "quit Super+Shift+Q pending",
      "spotlight Super+Ctrl+Space unavailable (global shortcuts need an X11 session)",
      "talk_computer Super+Ctrl+C pending",
      "talk_browser Super+Ctrl+B active",
      "dictate Super+Alt+Space taken (another program holds it)",
    ]);
  });

  it.each([null, "text", {}, { shortcuts: "none" }, [entry("help", "Super+Shift+H", "active")]])("is not a report: %j", (payload) => {
    expect(applyReport(defaultShortcuts(), payload)).toBeNull();
  });

  it.each<[ShortcutStatus, string, boolean, string]>([
    ["active", "", false, "Super+Alt+Space is unavailable"],
    ["pending", "", false, "Super+Alt+Space is unavailable"],
    ["taken", "another program holds it", true, "Super+Alt+Space is unavailable: another program holds it"],
    ["unavailable", "global shortcuts need an X11 session", true, "Super+Alt+Space is unavailable: global shortcuts need an X11 session"],
    ["unavailable", "", true, "Super+Alt+Space is unavailable"],
  ])("a %s chord (%j) counts as unavailable: %s", (status, reason, unavailable, text) => {
    const shortcut: Shortcut = { action: "dictate", chord: "Super+Alt+Space", status, reason };
    expect([isUnavailable(shortcut), unavailableText(shortcut)]).toEqual([unavailable, text]);
  });
});

describe("following the program's shortcuts", () => {
  const report = (status: string, reason = "") => ({ shortcuts: [entry("dictate", "Super+Alt+Space", status, reason)] });

  function program() {
    let handler: ((payload: unknown) => void) | undefined;
    let reply!: { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
    const unlisten = vi.fn();
    const invoke = vi.fn(
      () =>
        new Promise((resolve, reject) => {
          reply = { resolve, reject };
        }),
    );
    const listen = vi.fn(async (_: string, on: (payload: unknown) => void) => {
      handler = on;
      return unlisten;
    });
    const store = createStore({ shortcuts: defaultShortcuts() });
    const stop = followShortcuts(store, invoke as never, listen);
    return {
      store,
      stop,
      invoke,
      listen,
      unlisten,
      reply: () => reply,
      send: (payload: unknown) => handler?.(payload),
      dictate: () => store.get().shortcuts.dictate,
    };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("asks once, then follows every change", async () => {
    const p = program();
    expect(p.invoke.mock.calls).toEqual([["get_shortcuts"]]);
    expect(p.listen.mock.calls.map(([name]) => name)).toEqual(["shortcuts:changed"]);
    p.reply().resolve(report("active"));
    await settle();
    expect(p.dictate().status).toBe("active");
    p.send(report("taken", "another program holds it"));
    expect(p.dictate()).toEqual({ action: "dictate", chord: "Super+Alt+Space", status: "taken", reason: "another program holds it" });
    p.send(report("active"));
    expect(p.dictate().status).toBe("active");
  });

  it("keeps a change heard before the reply over the reply", async () => {
    const p = program();
    await settle();
    p.send(report("taken", "another program holds it"));
    p.reply().resolve(report("pending"));
    await settle();
    expect(p.dictate().status).toBe("taken");
  });

  it("keeps the chords it knows when the program cannot answer", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const p = program();
    p.reply().reject("Command get_shortcuts not found");
    await settle();
    expect(p.store.get().shortcuts).toEqual(defaultShortcuts());
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("stops following when told, also before the subscription is made", async () => {
    const p = program();
    await settle();
    p.stop();
    expect(p.unlisten).toHaveBeenCalledTimes(1);
    p.reply().resolve(report("taken", "x"));
    await settle();
    expect(p.dictate().status).toBe("pending");

    const early = program();
    early.stop();
    await settle();
    expect(early.unlisten).toHaveBeenCalledTimes(1);
  });
});
