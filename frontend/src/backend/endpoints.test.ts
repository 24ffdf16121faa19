import { afterEach, describe, expect, it, vi } from "vitest";

import type { NativeBridge } from "../bridge";
import {
  getMe,
  onboardingApi,
  postMcp,
  postTelemetry,
  routinesApi,
  runsApi,
  threadsApi,
} from "./endpoints";

const global = globalThis as { __MARROWLIGHT__?: NativeBridge };

function replyWith(status: number, body: unknown) {
  const invoke = vi.fn().mockResolvedValue({ status, body });
  global.__MARROWLIGHT__ = { invoke, listen: vi.fn() };
  return invoke;
}

afterEach(() => {
  delete global.__MARROWLIGHT__;
});

// An id holding every character that could change the path if it were not encoded.
const ID = "a/../b?c=1#d e";
const ENC = "a%2F..%2Fb%3Fc%3D1%23d%20e";

describe("endpoints", () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown, unknown, unknown]>([
    ["getMe", () => getMe(), "GET", "/api/computer/me", null, { user: { id: "u" } }, { user: { id: "u" } }],
    ["threads.list", () => threadsApi.list(), "GET", "/api/computer/threads?limit=200", null, { threads: [1] }, [1]],
    ["threads.get", () => threadsApi.get(ID), "GET", `/api/computer/threads/${ENC}`, null, { thread: { id: 1 } }, { id: 1 }],
    ["onboarding.get", () => onboardingApi.get(), "GET", "/api/computer/onboarding", null, { state: {}, deviceId: "d" }, { state: {}, deviceId: "d" }],
    ["onboarding.patch", () => onboardingApi.patch({ awaitingApproval: true }), "PATCH", "/api/computer/onboarding", { awaitingApproval: true }, { state: 1 }, { state: 1 }],
    ["routines.list", () => routinesApi.list(), "GET", "/api/computer/routines", null, { routines: [] }, []],
    ["routines.get", () => routinesApi.get(ID), "GET", `/api/computer/routines/${ENC}`, null, { routine: 1, runs: [] }, { routine: 1, runs: [] }],
    ["routines.create", () => routinesApi.create({ name: "n", instructions: "i", schedule: { every: "day" } }), "POST", "/api/computer/routines", { name: "n", instructions: "i", schedule: { every: "day" } }, { routine: 7 }, 7],
    ["routines.update", () => routinesApi.update(ID, { enabled: false }), "PATCH", `/api/computer/routines/${ENC}`, { enabled: false }, { routine: 8 }, 8],
    ["routines.remove", () => routinesApi.remove(ID), "DELETE", `/api/computer/routines/${ENC}`, null, null, undefined],
    ["routines.startLocalTest", () => routinesApi.startLocalTest(ID), "POST", `/api/computer/routines/${ENC}/runs`, { trigger: "test", runOnThisDevice: true }, { run: 1 }, 1],
    ["routines.startLocalRun", () => routinesApi.startLocalRun(ID), "POST", `/api/computer/routines/${ENC}/runs`, { trigger: "manual", runOnThisDevice: true }, { run: 2 }, 2],
    ["routines.confirmTest", () => routinesApi.confirmTest(ID, "r9"), "POST", `/api/computer/routines/${ENC}/confirm`, { runId: "r9", activate: true }, { routine: 3 }, 3],
    ["runs.claim", () => runsApi.claim(), "POST", "/api/computer/runs/claim", null, { run: null }, null],
    ["runs.waitForNext", () => runsApi.waitForNext(25), "GET", "/api/computer/runs/next?wait=25", null, { run: { id: "r" } }, { id: "r" }],
    ["runs.waitForNext with held origins", () => runsApi.waitForNext(25, ["schedule", "web"]), "GET", "/api/computer/runs/next?wait=25&hold=schedule%2Cweb", null, {}, null],
    ["runs.report", () => runsApi.report(ID, { status: "completed" }), "PATCH", `/api/computer/runs/${ENC}`, { status: "completed" }, { run: 4 }, 4],
  ])("%s", async (_, call, method, path, body, reply, result) => {
    const invoke = replyWith(200, reply);
    await expect(call()).resolves.toEqual(result);
    expect(invoke).toHaveBeenCalledWith("backend_request", { method, path, body });
  });

  it.each<[string, () => Promise<unknown>, string, string, unknown]>([
    ["threads.upload", () => threadsApi.upload(ID, { title: "t" }), "PUT", `/api/computer/threads/${ENC}`, { title: "t" }],
    ["threads.remove", () => threadsApi.remove(ID), "DELETE", `/api/computer/threads/${ENC}`, null],
    ["postTelemetry", () => postTelemetry([{ kind: "x" }]), "POST", "/api/computer/telemetry", { events: [{ kind: "x" }] }],
    ["postMcp", () => postMcp({ jsonrpc: "2.0", id: 1 }), "POST", "/api/computer/mcp", { jsonrpc: "2.0", id: 1 }],
  ])("%s yields the raw reply, error statuses included", async (_, call, method, path, body) => {
    const invoke = replyWith(409, { error: "conflict" });
    await expect(call()).resolves.toEqual({ status: 409, body: { error: "conflict" } });
    expect(invoke).toHaveBeenCalledWith("backend_request", { method, path, body });
  });

  it("fails with the reply's error code outside 2xx", async () => {
    replyWith(404, { error: "not_found" });
    await expect(routinesApi.get("r1")).rejects.toMatchObject({ message: "not_found (HTTP 404)" });
  });
});
