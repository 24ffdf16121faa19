import { afterEach, describe, expect, it, vi } from "vitest";

import { createFirstTaskWatch, createOnboardingStore, type OnboardingReply } from "./onboardingStore";
import {
  firstJobWaiting,
  macSetupDone,
  openMacSteps,
  permissionSkips,
  unsatisfied,
  type OnboardingEvent,
  type OnboardingState,
} from "./steps";

const done = { status: "done" as const };
const skipped = { status: "skipped" as const };
const ev = (step: OnboardingEvent["step"], status: OnboardingEvent["status"] = "done"): OnboardingEvent => ({ step, status });

describe("which events a report drops", () => {
  const state: OnboardingState = {
    steps: { signed_in: done, dictation_tried: skipped },
    devices: { here: { perm_screen: done, perm_mic: skipped }, elsewhere: { perm_accessibility: done } },
  };
  it.each<[string, OnboardingState | null, string | null, OnboardingEvent, boolean]>([
    ["nothing before the state loaded", null, "here", ev("signed_in"), true],
    ["an account step already done", state, "here", ev("signed_in"), false],
    ["a skip of an account step already done", state, "here", ev("signed_in", "skipped"), false],
    ["done replacing skipped", state, "here", ev("dictation_tried"), true],
    ["skipped never replacing skipped", state, "here", ev("dictation_tried", "skipped"), false],
    ["a step without entry, done", state, "here", ev("first_task_sent"), true],
    ["a step without entry, skipped", state, "here", ev("app_installed", "skipped"), true],
    ["a permission done on this device", state, "here", ev("perm_screen"), false],
    ["a permission skipped on this device, now done", state, "here", ev("perm_mic"), true],
    ["a permission skipped on this device, skipped again", state, "here", ev("perm_mic", "skipped"), false],
    ["a permission done only on another device", state, "here", ev("perm_accessibility"), true],
    ["a permission before the device is known", state, null, ev("perm_screen"), true],
  ])("%s", (_, s, deviceId, event, kept) => {
    expect(unsatisfied(s, deviceId, [event])).toEqual(kept ? [event] : []);
  });
});

describe("this computer's setup", () => {
  const everyStep: OnboardingState = {
    steps: { dictation_tried: skipped },
    devices: { here: { perm_screen: done, perm_accessibility: skipped, perm_mic: done } },
  };
  it.each<[string, OnboardingState, string | null, boolean]>([
    ["every step recorded for this device, done or skipped", everyStep, "here", true],
    ["finished on another computer only", everyStep, "other", false],
    ["no dictation entry", { devices: everyStep.devices }, "here", false],
    ["nothing", {}, "here", false],
  ])("%s", (_, state, deviceId, expected) => {
    expect(macSetupDone(state, deviceId)).toBe(expected);
  });

  it("skips only the computer's steps without an entry", () => {
    expect(openMacSteps({ steps: { dictation_tried: done }, devices: { here: { perm_mic: skipped } } }, "here")).toEqual([
      ev("perm_screen", "skipped"),
      ev("perm_accessibility", "skipped"),
    ]);
    expect(openMacSteps(null, null).map((e) => e.step)).toEqual(["perm_screen", "perm_accessibility", "perm_mic", "dictation_tried"]);
  });

  it.each<[string, Record<string, string> | null, string[]]>([
    ["Accessibility denied, the others granted", { screenRecording: "granted", accessibility: "denied", microphone: "granted" }, ["perm_accessibility"]],
    ["not needed counts as granted", { screenRecording: "notNeeded", accessibility: "notAsked", microphone: "denied" }, ["perm_accessibility", "perm_mic"]],
    ["states not known yet", null, []],
  ])("skipping permissions: %s", (_, states, steps) => {
    expect(permissionSkips(states as never)).toEqual(steps.map((step) => ({ step, status: "skipped" })));
  });

  it.each<[OnboardingState | null, boolean]>([
    [null, false],
    [{ firstTask: { runId: "r1" } }, true],
    [{ firstTask: { runId: "r1" }, steps: { first_task_done: done } }, false],
    [{ firstTask: null }, false],
  ])("first job waiting in %j: %s", (state, waiting) => {
    expect(firstJobWaiting(state)).toBe(waiting);
  });
});

describe("the onboarding store", () => {
  afterEach(() => vi.restoreAllMocks());

  function backend(state: OnboardingState) {
    const patches: unknown[] = [];
    const api = {
      get: vi.fn(async (): Promise<OnboardingReply> => ({ state, deviceId: "here" })),
      patch: vi.fn(async (body: Record<string, unknown>): Promise<OnboardingReply> => {
        patches.push(body);
        return { state, deviceId: "here" };
      }),
    };
    return { api, patches };
  }

  it("sends only what is still missing, and nothing when all of it is there", async () => {
    const { api, patches } = backend({ steps: { app_installed: done }, devices: { here: { perm_screen: done } } });
    const store = createOnboardingStore(api);
    expect(await store.load()).toEqual({ steps: { app_installed: done }, devices: { here: { perm_screen: done } } });
    await store.report([ev("app_installed"), ev("signed_in"), ev("perm_screen"), ev("perm_mic", "skipped")]);
    await store.report([ev("app_installed"), ev("perm_screen", "skipped")]);
    expect(patches).toEqual([{ events: [ev("signed_in"), ev("perm_mic", "skipped")] }]);
    expect(store.get().deviceId).toBe("here");
  });

  it("reports everything unfiltered after a failed load, and logs failures", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const patch = vi.fn(async () => {
      throw new Error("offline");
    });
    const store = createOnboardingStore({ get: async () => Promise.reject(new Error("offline")), patch });
    expect(await store.load()).toBeNull();
    await store.report([ev("app_installed")]);
    expect(patch).toHaveBeenCalledWith({ events: [ev("app_installed")] });
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["[onboarding] load failed", "[onboarding] update failed"]);
    expect(store.get()).toEqual({ state: null, deviceId: null });
  });
});

describe("the first task watch", () => {
  it.each<[string, boolean, boolean[], number]>([
    ["armed, the next task finishes well", true, [true], 1],
    ["armed, the next task fails; the one after is not watched", true, [false, true], 0],
    ["not armed", false, [true], 0],
  ])("%s", (_, armed, outcomes, reports) => {
    const report = vi.fn();
    const watch = createFirstTaskWatch(report);
    watch.armed = armed;
    for (const ok of outcomes) {
      watch.noteTaskSent();
      watch.noteTaskFinished(ok);
    }
    expect(report.mock.calls).toEqual(Array.from({ length: reports }, () => ["first_task_done"]));
    expect(watch.running).toBe(false);
  });
});
