import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createStore } from "../store";
import { followUpdateStatus, OUTCOME_SHOWN_MS, readStatus, shortLine, UPDATER_STATUS, type UpdateStatus } from "./updateStatus";

describe("the update check's status on the bar", () => {
  it.each([
    ["checking", "Checking for updates\u2026"],
    ["up_to_date", "Up to date"],
    ["available", "Update available"],
    ["deferred", "Update after this task"],
    ["installing", "Updating\u2026"],
    ["failed", "Update failed"],
  ])("%s reads %j", (state, line) => {
    const status = readStatus({ state, text: "the full text" });
    expect(status && shortLine(status)).toBe(line);
  });

  it.each([null, "up_to_date", {}, { state: "sleeping", text: "x" }, { state: "failed" }, { state: "failed", text: "" }])(
    "is not a status: %j",
    (payload) => {
      expect(readStatus(payload)).toBeNull();
    },
  );
});

describe("following the program's statuses", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function follow() {
    const store = createStore({ status: null as UpdateStatus | null });
    let handler: (payload: unknown) => void = () => {};
    const listen = vi.fn((name: string, h: (payload: unknown) => void) => {
      expect(name).toBe(UPDATER_STATUS);
      handler = h;
      return Promise.resolve(() => {});
    });
    const stop = followUpdateStatus(store, listen);
    return { store, send: (payload: unknown) => handler(payload), stop };
  }

  it("keeps a check under way until its outcome, and the outcome for a while", () => {
    const { store, send } = follow();
    send({ state: "checking", text: "Checking for updates\u2026" });
    vi.advanceTimersByTime(OUTCOME_SHOWN_MS * 3);
    expect(store.get().status?.state).toBe("checking");

    send({ state: "failed", text: "Could not check for updates: feed answered 503." });
    vi.advanceTimersByTime(OUTCOME_SHOWN_MS - 1);
    expect(store.get().status).toEqual({ state: "failed", text: "Could not check for updates: feed answered 503." });
    vi.advanceTimersByTime(1);
    expect(store.get().status).toBeNull();
  });

  it("a new status replaces the shown one and restarts its time; a payload that is not one changes nothing", () => {
    const { store, send } = follow();
    send({ state: "up_to_date", text: "Marrowlight Computer 0.2.4 is up to date." });
    vi.advanceTimersByTime(OUTCOME_SHOWN_MS - 10);
    send({ state: "up_to_date", text: "Marrowlight Computer 0.2.4 is up to date." });
    send({ state: "bogus" });
    vi.advanceTimersByTime(OUTCOME_SHOWN_MS - 10);
    expect(store.get().status?.state).toBe("up_to_date");
    vi.advanceTimersByTime(10);
    expect(store.get().status).toBeNull();
  });
});
