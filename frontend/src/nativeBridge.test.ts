// The init script the program installs in its web views, run against a fake message channel.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

import { describe, expect, it, vi } from "vitest";

const SCRIPT = readFileSync(
  fileURLToPath(new URL("../../src/linux/linux_webkit/webview_bridge.js", import.meta.url)),
  "utf8",
);

interface PageBridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(name: string, handler: (event: unknown) => void): () => void;
  dispatch(name: string, payloadJson: string): void;
  ready(): void;
}

function loadPage(postMessage?: (message: string) => Promise<unknown>) {
  const window: Record<string, unknown> = {};
  if (postMessage) window.webkit = { messageHandlers: { marrowlight: { postMessage } } };
  const console = { error: vi.fn() };
  vm.runInNewContext(SCRIPT, { window, console, JSON, Promise, Map, Set, String, Object });
  return { bridge: window.__MARROWLIGHT__ as PageBridge, console };
}

describe("the program's init script", () => {
  it("sends the command as JSON text and parses the JSON reply", async () => {
    const post = vi.fn().mockResolvedValue('{"b":1,"a":[true,null]}');
    const { bridge } = loadPage(post);
    await expect(bridge.invoke("auth_status", { k: "v" })).resolves.toEqual({ b: 1, a: [true, null] });
    await expect(bridge.invoke("stop_agent")).resolves.toEqual({ b: 1, a: [true, null] });
    expect(post.mock.calls.map((c) => c[0])).toEqual([
      '{"name":"auth_status","args":{"k":"v"}}',
      '{"name":"stop_agent","args":{}}',
    ]);
  });

  it("rejects with the error text the program answered", async () => {
    const { bridge } = loadPage(() => Promise.reject(new Error("Command nope not found")));
    await expect(bridge.invoke("nope", {})).rejects.toBe("Command nope not found");
  });

  it("rejects arguments that cannot be written as JSON without sending anything", async () => {
    const post = vi.fn();
    const { bridge } = loadPage(post);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke("x", cyclic)).rejects.toEqual(expect.any(String));
    expect(post).not.toHaveBeenCalled();
  });

  it("rejects every command when the page has no channel to the program", async () => {
    const { bridge } = loadPage();
    await expect(bridge.invoke("auth_status")).rejects.toBe("The program's bridge is not available.");
  });

  it("delivers events to each subscription until it ends, past a failing handler", () => {
    const { bridge, console } = loadPage(vi.fn());
    bridge.ready();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const handler = (event: unknown) => first.push(event);
    const endFirst = bridge.listen("agent:started", handler);
    bridge.listen("agent:started", handler);
    bridge.listen("agent:started", () => {
      throw new Error("boom");
    });
    bridge.listen("agent:stopped", (event) => second.push(event));

    bridge.dispatch("agent:started", '{"id":"c1"}');
    endFirst();
    bridge.dispatch("agent:started", "null");

    expect(first).toEqual([
      { event: "agent:started", payload: { id: "c1" } },
      { event: "agent:started", payload: { id: "c1" } },
      { event: "agent:started", payload: null },
    ]);
    expect(second).toEqual([]);
    expect(console.error).toHaveBeenCalledTimes(2);
  });

  it("holds the events that come while the page starts and hands them over in order when it is ready", () => {
    const { bridge } = loadPage(vi.fn());
    const seen: unknown[] = [];
    bridge.dispatch("ptt:recording", '{"mode":"computer"}');
    bridge.listen("ptt:recording", (event) => seen.push(event));
    bridge.listen("ptt:result", (event) => seen.push(event));
    bridge.dispatch("ptt:result", '{"text":"hi"}');
    expect(seen).toEqual([]);

    bridge.ready();
    bridge.ready();
    bridge.dispatch("ptt:result", '{"text":"again"}');
    expect(seen).toEqual([
      { event: "ptt:recording", payload: { mode: "computer" } },
      { event: "ptt:result", payload: { text: "hi" } },
      { event: "ptt:result", payload: { text: "again" } },
    ]);
  });

  it("keeps only the latest 256 events for a page that never says it is ready", () => {
    const { bridge } = loadPage(vi.fn());
    const seen: number[] = [];
    bridge.listen("level", (event) => seen.push((event as { payload: number }).payload));
    for (let i = 0; i < 300; i++) bridge.dispatch("level", String(i));
    bridge.ready();
    expect(seen).toHaveLength(256);
    expect(seen[0]).toBe(44);
    expect(seen[255]).toBe(299);
  });

  it("cannot be replaced by page scripts", () => {
    const window: Record<string, unknown> = {};
    vm.runInNewContext(SCRIPT, { window, console, JSON, Promise, Map, Set, String, Object });
    const installed = window.__MARROWLIGHT__;
    expect(() => {
      "use strict";
      window.__MARROWLIGHT__ = {};
    }).toThrow();
    expect(window.__MARROWLIGHT__).toBe(installed);
  });
});
