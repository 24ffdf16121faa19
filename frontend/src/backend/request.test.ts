import { afterEach, describe, expect, it, vi } from "vitest";

import type { NativeBridge } from "../bridge";
import { BackendError, backendCall, backendRequest } from "./request";

const global = globalThis as { __MARROWLIGHT__?: NativeBridge };

function replyWith(reply: unknown) {
  const invoke = vi.fn().mockResolvedValue(reply);
  global.__MARROWLIGHT__ = { invoke, listen: vi.fn() };
  return invoke;
}

afterEach(() => {
  delete global.__MARROWLIGHT__;
});

describe("backendRequest", () => {
  it.each([
    ["no body", undefined, null],
    ["a null body", null, null],
    ["an object body", { a: 1 }, { a: 1 }],
    ["a false body", false, false],
  ])("invokes backend_request with %s", async (_, body, sent) => {
    const invoke = replyWith({ status: 204, body: null });
    await expect(backendRequest("POST", "/api/computer/runs/claim", body)).resolves.toEqual({
      status: 204,
      body: null,
    });
    expect(invoke).toHaveBeenCalledWith("backend_request", {
      method: "POST",
      path: "/api/computer/runs/claim",
      body: sent,
    });
  });
});

describe("backendCall", () => {
  it("yields the body of a 2xx reply", async () => {
    replyWith({ status: 299, body: { user: { id: "u1" } } });
    await expect(backendCall("GET", "/api/computer/me")).resolves.toEqual({ user: { id: "u1" } });
  });

  it.each([
    [401, { error: "unauthorized" }, "unauthorized", "unauthorized (HTTP 401)"],
    [403, { error: "computer_use_not_enabled" }, "computer_use_not_enabled", "computer_use_not_enabled (HTTP 403)"],
    [500, null, "request_failed", "request_failed (HTTP 500)"],
    [502, "<html>Bad gateway</html>", "request_failed", "request_failed (HTTP 502)"],
    [404, { error: 42 }, "request_failed", "request_failed (HTTP 404)"],
    [400, [{ error: "x" }], "request_failed", "request_failed (HTTP 400)"],
    [199, { error: "early" }, "early", "early (HTTP 199)"],
    [300, {}, "request_failed", "request_failed (HTTP 300)"],
  ])("status %i with body %j fails with BackendError %s", async (status, body, code, message) => {
    replyWith({ status, body });
    const failure = await backendCall("GET", "/api/computer/me").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BackendError);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).toMatchObject({ status, code, message });
  });

  it("passes a failure of the command itself through unchanged", async () => {
    global.__MARROWLIGHT__ = {
      invoke: vi.fn().mockRejectedValue("Could not reach Marrowlight: connection refused"),
      listen: vi.fn(),
    };
    await expect(backendCall("GET", "/api/computer/me")).rejects.toBe(
      "Could not reach Marrowlight: connection refused",
    );
  });
});
