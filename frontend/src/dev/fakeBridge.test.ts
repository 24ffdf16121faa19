// The fake must behave like the program's bridge where the views can tell: error texts, JSON
// copies both ways, events after the reply.
import { describe, expect, it } from "vitest";

import { createFakeBridge } from "./fakeBridge";

describe("the fake program bridge", () => {
  it("answers an unknown command with the program's error text, and records it", async () => {
    const fake = createFakeBridge();
    await expect(fake.invoke("no_such_command", { a: 1 })).rejects.toBe("Command no_such_command not found");
    expect(fake.calls).toEqual([{ name: "no_such_command", args: { a: 1 } }]);
  });

  it("passes a replaced command's failure on as text", async () => {
    const fake = createFakeBridge();
    fake.commands.sign_in = () => {
      throw new Error("Sign-in timed out. Please try again.");
    };
    await expect(fake.invoke("sign_in", {})).rejects.toBe("Sign-in timed out. Please try again.");
  });

  it("copies arguments and payloads as JSON does", async () => {
    const fake = createFakeBridge();
    const args = { width: 280, height: 40, placement: "bar", focus: undefined };
    await fake.invoke("set_window_state", args);
    args.width = 1;
    expect(fake.callsOf("set_window_state")).toEqual([{ width: 280, height: 40, placement: "bar" }]);
    expect(fake.state.windowState).toStrictEqual({ width: 280, height: 40, placement: "bar" });

    const seen: unknown[] = [];
    fake.listen("agent:speak", (event) => seen.push(event));
    const payload = { text: "hi", when: undefined };
    fake.emit("agent:speak", payload);
    payload.text = "changed";
    expect(seen).toStrictEqual([{ event: "agent:speak", payload: { text: "hi" } }]);
  });

  it("keeps its state across commands and sends their events after the reply", async () => {
    const fake = createFakeBridge({ signedIn: false });
    const order: string[] = [];
    fake.listen("auth:changed", (event) => order.push(`event ${event.payload}`));
    await expect(fake.invoke("auth_status", {})).resolves.toEqual({ signedIn: false, apiUrl: "https://marrowlight.test" });
    await fake.invoke("sign_in", {}).then(() => order.push("reply"));
    expect(order).toEqual(["reply"]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual(["reply", "event true"]);
    await expect(fake.invoke("backend_request", { method: "GET", path: "/api/computer/me", body: null })).resolves.toEqual({
      status: 200,
      body: { user: { id: "user-1", email: "clinician@example.org" }, model: { id: "model-1" } },
    });
  });
});
