import { afterEach, describe, expect, it, vi } from "vitest";

import type { RoutineRun } from "./model";
import { PICKUP_FAILED, startPickup } from "./pickup";

interface Deferred<T> {
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

// The loop's world, stepped by hand: each poll, pause and run waits until the test settles it,
// and the log says what the loop did in order.
function world(initial: { busy?: boolean; hold?: boolean } = {}) {
  const log: string[] = [];
  const polls: Deferred<RoutineRun | null>[] = [];
  const pauses: Deferred<void>[] = [];
  const runs: Deferred<unknown>[] = [];
  const state = { busy: false, hold: false, ...initial };
  const pickup = startPickup({
    isAgentBusy: () => state.busy,
    holdFirstJob: () => state.hold,
    waitForNext: (wait, hold) => {
      log.push(`poll ${wait} [${hold.join(",")}]`);
      return new Promise((resolve, reject) => polls.push({ resolve, reject }));
    },
    runQueuedRun: (run) => {
      log.push(`run ${run.id}`);
      return new Promise((resolve, reject) => runs.push({ resolve, reject }));
    },
    sleep: (ms) => {
      log.push(`pause ${ms}`);
      return new Promise((resolve, reject) => pauses.push({ resolve, reject }));
    },
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    log,
    state,
    pickup,
    async poll(run: RoutineRun | null | Error) {
      const next = polls.shift()!;
      if (run instanceof Error) next.reject(run);
      else next.resolve(run);
      await settle();
    },
    async pause() {
      pauses.shift()!.resolve();
      await settle();
    },
    async endRun(failure?: Error) {
      const next = runs.shift()!;
      if (failure) next.reject(failure);
      else next.resolve({ status: "succeeded" });
      await settle();
    },
    settle,
  };
}

const run = (id: string): RoutineRun => ({ id, status: "claimed", trigger: "schedule", queuedAt: 0, finishedAt: null, prompt: "p" });

afterEach(() => vi.restoreAllMocks());

describe("the run pickup", () => {
  it("polls nothing while a task runs and looks again every 2 s", async () => {
    const w = world({ busy: true });
    await w.settle();
    await w.pause();
    await w.pause();
    w.state.busy = false;
    await w.pause();
    expect(w.log).toEqual(["pause 2000", "pause 2000", "pause 2000", "poll 25 []"]);
    w.pickup.stop();
  });

  it("asks with the hold and a 5 s wait while the guide shows, read afresh each pass", async () => {
    const w = world({ hold: true });
    await w.settle();
    await w.poll(null);
    w.state.hold = false;
    await w.poll(null);
    expect(w.log).toEqual(["poll 5 [onboarding_first_job]", "poll 5 [onboarding_first_job]", "poll 25 []"]);
    w.pickup.stop();
  });

  it("runs one run at a time and polls again only after its end", async () => {
    const w = world();
    await w.settle();
    await w.poll(run("r1"));
    expect(w.log).toEqual(["poll 25 []", "run r1"]);
    await w.endRun();
    expect(w.log).toEqual(["poll 25 []", "run r1", "poll 25 []"]);
    w.pickup.stop();
  });

  it("holds a run that arrives while the user's task runs until the agent is free", async () => {
    const w = world();
    await w.settle();
    w.state.busy = true;
    await w.poll(run("r1"));
    await w.pause();
    expect(w.log).toEqual(["poll 25 []", "pause 2000", "pause 2000"]);
    w.state.busy = false;
    await w.pause();
    expect(w.log).toEqual(["poll 25 []", "pause 2000", "pause 2000", "run r1"]);
    w.pickup.stop();
  });

  it.each([
    ["the poll", async (w: ReturnType<typeof world>) => w.poll(new Error("unavailable (HTTP 503)"))],
    [
      "the run",
      async (w: ReturnType<typeof world>) => {
        await w.poll(run("r1"));
        await w.endRun(new Error("boom"));
      },
    ],
  ])("pauses 10 s after a failure of %s", async (_name, fail) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const w = world();
    await w.settle();
    await fail(w);
    expect(w.log.slice(-1)).toEqual(["pause 10000"]);
    expect(errors.mock.calls).toEqual([[PICKUP_FAILED]]);
    await w.pause();
    expect(w.log.slice(-1)).toEqual(["poll 25 []"]);
    w.pickup.stop();
  });

  it.each([
    [
      "while a poll is open",
      async (w: ReturnType<typeof world>) => {
        w.pickup.stop();
        await w.poll(run("late"));
      },
    ],
    [
      "while a run waits for the agent",
      async (w: ReturnType<typeof world>) => {
        w.state.busy = true;
        await w.poll(run("late"));
        w.pickup.stop();
        w.state.busy = false;
        await w.pause();
      },
    ],
  ])("stops for good at sign-out %s, and the run is not executed", async (_name, stopThenArrive) => {
    const w = world();
    await w.settle();
    await stopThenArrive(w);
    await w.pickup.done;
    expect(w.log.filter((entry) => entry.startsWith("run"))).toEqual([]);
  });
});
