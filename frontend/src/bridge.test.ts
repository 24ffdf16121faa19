import { afterEach, describe, expect, it, vi } from "vitest";

import { BRIDGE_MISSING, invokeCommand, listenEvent, type NativeBridge } from "./bridge";

const global = globalThis as { __MARROWLIGHT__?: NativeBridge };

function installBridge(bridge: Partial<NativeBridge>) {
  global.__MARROWLIGHT__ = bridge as NativeBridge;
}

afterEach(() => {
  delete global.__MARROWLIGHT__;
});

describe("invokeCommand", () => {
  it("passes the name and arguments and yields the reply", async () => {
    const invoke = vi.fn().mockResolvedValue({ signedIn: true, apiUrl: "https://x" });
    installBridge({ invoke });
    await expect(invokeCommand("auth_status", { extra: 1 })).resolves.toEqual({
      signedIn: true,
      apiUrl: "https://x",
    });
    expect(invoke).toHaveBeenCalledWith("auth_status", { extra: 1 });
  });

  it("sends an empty object when no arguments are given", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    installBridge({ invoke });
    await expect(invokeCommand("stop_agent")).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledWith("stop_agent", {});
  });

  it.each([
    ["a string", "Agent is already running"],
    ["an Error", new Error("Agent is already running")],
  ])("rejects with the command's error text when the bridge rejects with %s", async (_, reason) => {
    installBridge({ invoke: vi.fn().mockRejectedValue(reason) });
    await expect(invokeCommand("run_agent", {})).rejects.toBe("Agent is already running");
  });

  it("rejects with a plain text when the page runs outside the program", async () => {
    await expect(invokeCommand("auth_status")).rejects.toBe(BRIDGE_MISSING);
  });
});

describe("listenEvent", () => {
  it("delivers events and ends the subscription once, however often it is ended", async () => {
    const ends = vi.fn();
    let delivered: ((event: { event: string; payload: unknown }) => void) | undefined;
    installBridge({
      listen: (name, handler) => {
        expect(name).toBe("agent:started");
        delivered = handler;
        return ends;
      },
    });
    const seen: unknown[] = [];
    const unlisten = await listenEvent<string>("agent:started", (event) => seen.push(event.payload));
    delivered!({ event: "agent:started", payload: "c1" });
    expect(seen).toEqual(["c1"]);
    unlisten();
    unlisten();
    expect(ends).toHaveBeenCalledTimes(1);
  });
});
