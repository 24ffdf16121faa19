// The run pickup: while an account is loaded, one loop long-polls the backend for the next run,
// executes it and waits for its end before polling again.
import { useEffect, useRef } from "react";

import { runsApi } from "../backend/endpoints";
import {
  BUSY_PAUSE_MS,
  FAILURE_PAUSE_MS,
  FIRST_JOB_ORIGIN,
  HELD_POLL_WAIT_SECONDS,
  POLL_WAIT_SECONDS,
  type RoutineRun,
} from "./model";
import { runQueuedRun } from "./runRoutine";
import { isAgentBusy } from "./stores";

export const PICKUP_FAILED = "[routines] run pickup failed";

export interface PickupDeps {
  isAgentBusy: () => boolean;
  waitForNext: (waitSeconds: number, hold: string[]) => Promise<RoutineRun | null>;
  runQueuedRun: (run: RoutineRun) => Promise<unknown>;
  // Read afresh on every pass.
  holdFirstJob: () => boolean;
  sleep: (ms: number) => Promise<void>;
}

export interface Pickup {
  // Ends the loop after its current step; a run that arrives later is not executed.
  stop(): void;
  // Settles when the loop has ended.
  readonly done: Promise<void>;
}

export function startPickup(deps: PickupDeps): Pickup {
  let stopped = false;
  const loop = async () => {
    while (!stopped) {
      if (deps.isAgentBusy()) {
        await deps.sleep(BUSY_PAUSE_MS);
        continue;
      }
      try {
        const held = deps.holdFirstJob();
        const run = await deps.waitForNext(held ? HELD_POLL_WAIT_SECONDS : POLL_WAIT_SECONDS, held ? [FIRST_JOB_ORIGIN] : []);
        if (!run) continue;
        // A task may have started while the poll was open: the run waits until the agent is free.
        while (!stopped && deps.isAgentBusy()) await deps.sleep(BUSY_PAUSE_MS);
        if (stopped) return;
        await deps.runQueuedRun(run);
      } catch {
        console.error(PICKUP_FAILED);
        if (!stopped) await deps.sleep(FAILURE_PAUSE_MS);
      }
    }
  };
  return {
    stop: () => {
      stopped = true;
    },
    done: loop(),
  };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Mounted by the main window while it shows an account; `holdOnboardingFirstJob` answers, before
// each wait, whether the setup guide shows. It is asked, not passed as a value of the last render:
// the guide reports itself in the same commit that starts the pickup, after that render.
export function useRunPickup(accountLoaded: boolean, options: { holdOnboardingFirstJob: () => boolean }) {
  const hold = useRef(options.holdOnboardingFirstJob);
  hold.current = options.holdOnboardingFirstJob;
  useEffect(() => {
    if (!accountLoaded) return;
    const pickup = startPickup({
      isAgentBusy,
      waitForNext: (wait, held) => runsApi.waitForNext<RoutineRun>(wait, held),
      runQueuedRun: (run) => runQueuedRun(run),
      holdFirstJob: () => hold.current(),
      sleep,
    });
    return () => pickup.stop();
  }, [accountLoaded]);
}
