import { afterEach, describe, expect, it, vi } from "vitest";

import { invokeCommand } from "../bridge";
import { installFakeBridge, type FakeBridge, type FakeState } from "../dev/fakeBridge";
import { createAccountStore, currentModelId, fetchMe, type Account } from "./accountStore";

const global = globalThis as { __MARROWLIGHT__?: unknown; __fake?: unknown };

afterEach(() => {
  delete global.__MARROWLIGHT__;
  delete global.__fake;
});

function setUp(state: Partial<FakeState> = {}, me: () => Promise<Account> = fetchMe) {
  const fake = installFakeBridge(globalThis, state);
  const resetAgentState = vi.fn();
  const afterAccountActivated = vi.fn().mockResolvedValue(undefined);
  const store = createAccountStore({ invoke: invokeCommand, me, resetAgentState, afterAccountActivated });
  const seen: string[] = [];
  store.subscribe(() => seen.push(store.get().status));
  return { fake, store, resetAgentState, afterAccountActivated, seen };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("refresh", () => {
  it.each<[string, Partial<FakeState>, object]>([
    ["no session", { signedIn: false }, { status: "signedOut", account: null, error: null }],
    [
      "an account",
      {},
      {
        status: "signedIn",
        account: { user: { id: "user-1", email: "clinician@example.org" }, model: { id: "model-1" } },
        error: null,
      },
    ],
    [
      "a 401 from /me",
      { me: { status: 401, body: { error: "unauthorized" } } },
      { status: "signedOut", account: null, error: null },
    ],
    [
      "computer use not enabled",
      { me: { status: 403, body: { error: "computer_use_not_enabled" } } },
      { status: "notEnabled", account: null, error: null },
    ],
    [
      "a 500 without an error code",
      { me: { status: 500, body: "<html>oops</html>" } },
      { status: "signedOut", account: null, error: "request_failed (HTTP 500)" },
    ],
    [
      "a 500 with an error code",
      { me: { status: 500, body: { error: "database_down" } } },
      { status: "signedOut", account: null, error: "database_down (HTTP 500)" },
    ],
  ])("with %s settles on %j", async (_, state, expected) => {
    const { store } = setUp(state);
    await store.refresh();
    expect(store.get()).toEqual(expected);
  });

  it.each([
    ["auth_status", "D-Bus is gone"],
    ["backend_request", "Could not reach Marrowlight: connection refused"],
  ])("shows the plain error text when %s fails", async (command, text) => {
    const { fake, store } = setUp();
    fake.commands[command] = () => Promise.reject(text);
    await store.refresh();
    expect(store.get()).toEqual({ status: "signedOut", account: null, error: text });
  });

  // Only a check that could not be made leaves the inbox's tasks to be answered with its error;
  // every answer the backend gave (signed in, signed out, not enabled) takes that error back.
  it.each<[string, Partial<FakeState>, string | null]>([
    ["no session", { signedIn: false }, null],
    ["an account", {}, null],
    ["a 401 from /me", { me: { status: 401, body: { error: "unauthorized" } } }, null],
    ["computer use not enabled", { me: { status: 403, body: { error: "computer_use_not_enabled" } } }, null],
    ["a 500 with an error code", { me: { status: 500, body: { error: "database_down" } } }, "database_down (HTTP 500)"],
  ])("with %s tells the inbox the backend error %j", async (_, state, error) => {
    const { fake, store } = setUp(state);
    await store.refresh();
    await settle();
    expect(fake.callsOf("set_inbox_backend_error")).toEqual([{ error }]);
  });

  it("tells the inbox why the backend could not be reached", async () => {
    const { fake, store } = setUp();
    fake.commands.backend_request = () => Promise.reject("Could not reach Marrowlight: tls failed");
    await store.refresh();
    await settle();
    expect(fake.callsOf("set_inbox_backend_error")).toEqual([{ error: "Could not reach Marrowlight: tls failed" }]);
  });

  it("makes the signed-in user the program's account, then migrates; a failure of either is ignored", async () => {
    const { fake, store, afterAccountActivated } = setUp();
    await store.refresh();
    await settle();
    expect(fake.callsOf("set_active_account")).toEqual([{ accountId: "user-1" }]);
    expect(afterAccountActivated).toHaveBeenCalledTimes(1);

    fake.commands.set_active_account = () => Promise.reject("no such account folder");
    await store.refresh();
    await settle();
    expect(store.get().status).toBe("signedIn");
    expect(afterAccountActivated).toHaveBeenCalledTimes(1);
  });

  it("clears the run state only when leaving a signed-in state", async () => {
    const { fake, store, resetAgentState } = setUp({ me: { status: 401, body: null } });
    await store.refresh();
    expect(resetAgentState).not.toHaveBeenCalled();

    fake.state.me = { status: 200, body: { user: { id: "u2" }, model: { id: "m" } } };
    await store.refresh();
    fake.state.me = { status: 403, body: { error: "computer_use_not_enabled" } };
    await store.refresh();
    expect(store.get().status).toBe("notEnabled");
    expect(resetAgentState).toHaveBeenCalledTimes(1);
  });

  it("keeps the error line of an earlier failure when the session is simply gone", async () => {
    const { fake, store } = setUp({ me: { status: 502, body: null } });
    await store.refresh();
    fake.state.signedIn = false;
    await store.refresh();
    expect(store.get()).toEqual({ status: "signedOut", account: null, error: "request_failed (HTTP 502)" });
  });

  it("lets the refresh that finishes last decide", async () => {
    let answerSlow: (account: Account) => void = () => {};
    const replies = [
      new Promise<Account>((resolve) => (answerSlow = resolve)),
      Promise.resolve({ user: { id: "fast" } }),
    ];
    const { store } = setUp({}, () => replies.shift()!);
    const slow = store.refresh();
    await store.refresh();
    expect(store.get().account?.user.id).toBe("fast");
    answerSlow({ user: { id: "slow" } });
    await slow;
    expect(store.get().account?.user.id).toBe("slow");
  });
});

describe("signIn", () => {
  it("waits for the browser sign-in, then reads the account", async () => {
    const { store, seen } = setUp({ signedIn: false });
    await store.refresh();
    await store.signIn();
    expect(seen).toEqual(["signedOut", "signingIn", "signedIn"]);
  });

  it("shows the sign-in's own failure text", async () => {
    const { fake, store } = setUp({ signedIn: false });
    fake.commands.sign_in = () => Promise.reject("Sign-in timed out. Please try again.");
    await store.signIn();
    expect(store.get()).toEqual({
      status: "signedOut",
      account: null,
      error: "Sign-in timed out. Please try again.",
    });
  });

  it("is not ended by a refresh that finds no session meanwhile", async () => {
    const { fake, store } = setUp({ signedIn: false });
    let finish: () => void = () => {};
    fake.commands.sign_in = (_, bridge: FakeBridge) =>
      new Promise<null>((resolve) => {
        finish = () => {
          bridge.state.signedIn = true;
          resolve(null);
        };
      });
    const signingIn = store.signIn();
    await store.refresh();
    expect(store.get().status).toBe("signingIn");
    finish();
    await signingIn;
    expect(store.get().status).toBe("signedIn");
  });
});

describe("signOut", () => {
  it("signs the page out even when the program's sign-out fails", async () => {
    const { fake, store, resetAgentState } = setUp();
    await store.refresh();
    fake.commands.sign_out = () => Promise.reject("keyring locked");
    await store.signOut();
    expect(store.get()).toEqual({ status: "signedOut", account: null, error: null });
    expect(resetAgentState).toHaveBeenCalledTimes(1);
  });
});

describe("currentModelId", () => {
  it.each([
    [{ status: "signedIn", account: { user: { id: "u" }, model: { id: "m-7" } }, error: null }, "m-7"],
  ] as const)("yields the account's model", (state, id) => {
    expect(currentModelId(state)).toBe(id);
  });

  it.each([null, { user: { id: "u" } }, { user: { id: "u" }, model: {} }])(
    "fails without a model id (%j)",
    (account) => {
      expect(() => currentModelId({ status: "signedOut", account, error: null })).toThrow(
        "Not signed in. Sign in with Marrowlight to continue.",
      );
    },
  );
});
