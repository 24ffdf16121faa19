import { afterEach, describe, expect, it, vi } from "vitest";

import { IDLE_CHECK_MS, IDLE_LIMIT_MS, sharedWorkstationChanged, startIdleSignOut } from "./idleSignOut";
import { askPermission, permissionLook, readStatus, somethingRunning } from "./status";

describe("permissionLook", () => {
  it.each([
    ["granted", "green", "Granted", null],
    ["notNeeded", "green", "OK", null],
    ["notAsked", "faint", "Not Asked", "Grant request_permission"],
    ["denied", "plum", "Denied", "Fix open_permission_settings"],
    ["unavailable", "plum", "Unavailable", null],
  ] as const)("%s", (state, dot, word, button) => {
    const look = permissionLook(state);
    expect([look.dot, look.word, look.button && `${look.button.text} ${look.button.command}`]).toEqual([dot, word, button]);
  });
});

describe("askPermission", () => {
  // The program's answers as on Linux: either button of the Accessibility row turns the switch on.
  function program(fail?: string) {
    const calls: string[] = [];
    let on = false;
    const invoke = (async (name: string, args?: Record<string, unknown>) => {
      calls.push(args ? `${name} ${String(args.permission)}` : name);
      if (name === fail) throw "unavailable";
      if (name === "check_permissions") return { accessibility: on ? "granted" : "notAsked", screenRecording: "notNeeded", microphone: "granted" };
      on = true;
      return null;
    }) as never;
    return { calls, invoke };
  }
  it.each(["request_permission", "open_permission_settings"] as const)("%s, then the states read again at once", async (command) => {
    const { calls, invoke } = program();
    expect(await askPermission(invoke, command, "accessibility")).toEqual({ accessibility: "granted", screenRecording: "notNeeded", microphone: "granted" });
    expect(calls).toEqual([`${command} accessibility`, "check_permissions"]);
  });
  it.each(["request_permission", "check_permissions"])("gives nothing when %s fails", async (failing) => {
    const { invoke } = program(failing);
    expect(await askPermission(invoke, "request_permission", "accessibility")).toBeNull();
  });
});

describe("readStatus", () => {
  const answers: Record<string, unknown> = {
    check_permissions: { accessibility: "granted", screenRecording: "denied", microphone: "notAsked" },
    get_browser_profile_status: { path: "/p", exists: false, sessions: [] },
    get_dictation_settings: { enabled: false, injectAtFocus: true },
    get_shared_workstation: true,
    get_accept_external_tasks: false,
  };
  it("takes all five values together", async () => {
    const invoke = (async (name: string) => answers[name]) as never;
    expect(await readStatus(invoke)).toEqual({
      permissions: answers.check_permissions,
      profile: answers.get_browser_profile_status,
      dictation: answers.get_dictation_settings,
      sharedWorkstation: true,
      acceptExternalTasks: false,
    });
  });
  it.each(Object.keys(answers))("fails whole when %s fails", async (failing) => {
    const invoke = (async (name: string) => {
      if (name === failing) throw "unavailable";
      return answers[name];
    }) as never;
    await expect(readStatus(invoke)).rejects.toBe("unavailable");
  });
});

describe("somethingRunning", () => {
  it.each([
    ["nothing runs", {}, false, false],
    ["push-to-talk runs", { is_ptt_running: true }, false, true],
    ["dictation runs", { is_global_dictation_running: true }, false, true],
    ["a run is active", {}, true, true],
    ["every question fails", { fail: true }, false, false],
  ])("%s", async (_, running: Record<string, boolean>, runActive, expected) => {
    const asked: string[] = [];
    const invoke = (async (name: string) => {
      asked.push(name);
      if (running.fail) throw "unavailable";
      return running[name] ?? false;
    }) as never;
    expect(await somethingRunning(invoke, runActive)).toBe(expected);
    expect(asked.sort()).toEqual(["is_global_dictation_running", "is_ptt_running", "is_voice_running"]);
  });
});

describe("idle sign-out", () => {
  afterEach(() => vi.useRealTimers());

  function watch(shared: () => Promise<boolean>) {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    let activity: (() => void) | undefined;
    const signOut = vi.fn();
    const stop = startIdleSignOut({
      readShared: shared,
      signOut,
      now: () => Date.now(),
      setInterval: (work, ms) => setInterval(work, ms),
      clearInterval: (timer) => clearInterval(timer as number),
      watchActivity: (on) => {
        activity = on;
        return () => (activity = undefined);
      },
    });
    return { signOut, stop, press: () => activity?.(), listening: () => activity !== undefined };
  }

  it("signs a shared workstation out at the first check after 10 idle minutes", async () => {
    const w = watch(async () => true);
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS);
    expect(w.signOut).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(IDLE_CHECK_MS);
    expect(w.signOut).toHaveBeenCalledTimes(1);
    expect(w.listening()).toBe(false);
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS * 3);
    expect(w.signOut).toHaveBeenCalledTimes(1);
  });

  it("counts every press as activity", async () => {
    const w = watch(async () => true);
    await vi.advanceTimersByTimeAsync(9 * 60_000);
    w.press();
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS);
    expect(w.signOut).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(IDLE_CHECK_MS);
    expect(w.signOut).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["off", async () => false],
    ["unreadable", async () => Promise.reject("unavailable")],
  ])("never signs out while the setting is %s", async (_, shared) => {
    const w = watch(shared);
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS * 2);
    expect(w.signOut).not.toHaveBeenCalled();
    w.stop();
  });

  it("arms when the setting is turned on after sign-in, and stops when told", async () => {
    let shared = false;
    const w = watch(async () => shared);
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS + IDLE_CHECK_MS);
    expect(w.signOut).not.toHaveBeenCalled();
    shared = true;
    sharedWorkstationChanged();
    await vi.advanceTimersByTimeAsync(IDLE_CHECK_MS);
    expect(w.signOut).toHaveBeenCalledTimes(1);

    const later = watch(async () => false);
    later.stop();
    shared = true;
    sharedWorkstationChanged();
    await vi.advanceTimersByTimeAsync(IDLE_LIMIT_MS * 2);
    expect(later.signOut).not.toHaveBeenCalled();
    expect(later.listening()).toBe(false);
  });
});
