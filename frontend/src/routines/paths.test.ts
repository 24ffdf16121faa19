import { afterEach, describe, expect, it, vi } from "vitest";

import { INVALID_ID, routinesApi, runsApi, threadsApi } from "../backend/endpoints";
import type { NativeBridge } from "../bridge";

const global = globalThis as { __MARROWLIGHT__?: NativeBridge };
afterEach(() => {
  delete global.__MARROWLIGHT__;
});

// The path a server resolves from what was sent.
async function resolvedPath(call: () => Promise<unknown>): Promise<string> {
  const invoke = vi.fn().mockResolvedValue({ status: 200, body: {} });
  global.__MARROWLIGHT__ = { invoke, listen: vi.fn() };
  await call();
  const url = new URL(String(invoke.mock.calls[0][1].path), "https://backend.test");
  return `${url.pathname}${url.search}${url.hash}`;
}

describe("ids in request paths", () => {
  it.each([
    ["a/b", "a%2Fb"],
    ["../runs/claim", "..%2Fruns%2Fclaim"],
    ["r?x=1", "r%3Fx%3D1"],
    ["r#frag", "r%23frag"],
    ["r 1%", "r%201%25"],
    ["a..b", "a..b"],
  ])("%j stays one segment", async (id, segment) => {
    expect(await resolvedPath(() => routinesApi.get(id))).toBe(`/api/computer/routines/${segment}`);
    expect(await resolvedPath(() => routinesApi.startLocalTest(id))).toBe(`/api/computer/routines/${segment}/runs`);
    expect(await resolvedPath(() => routinesApi.confirmTest(id, "t"))).toBe(`/api/computer/routines/${segment}/confirm`);
    expect(await resolvedPath(() => runsApi.report(id, { status: "failed" }))).toBe(`/api/computer/runs/${segment}`);
  });
});

describe("ids a path cannot hold", () => {
  it.each([".", ".."])("%j is refused before any request", async (id) => {
    const invoke = vi.fn().mockResolvedValue({ status: 200, body: {} });
    global.__MARROWLIGHT__ = { invoke, listen: vi.fn() };
    for (const call of [
      () => routinesApi.get(id),
      () => routinesApi.update(id, { enabled: false }),
      () => routinesApi.remove(id),
      () => routinesApi.startLocalRun(id),
      () => runsApi.report(id, { status: "failed" }),
      () => threadsApi.remove(id),
    ]) {
      await expect(call()).rejects.toThrow(INVALID_ID);
    }
    expect(invoke).not.toHaveBeenCalled();
  });
});
