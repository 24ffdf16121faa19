// Where onboarding meets the pickup of queued runs. The pickup asks `holdOnboardingFirstJob` before
// each wait and holds runs of origin "onboarding_first_job" back while it is true; the routines
// module hands its run store and runner over with `provideRoutineRuns`.
import { useSyncExternalStore } from "react";

import { agentStore } from "../agent/agentStore";
import { runsApi } from "../backend/endpoints";

export const FIRST_JOB_ORIGIN = "onboarding_first_job";

let guideShowing = false;
const holdListeners = new Set<() => void>();

// True while the setup guide shows in this page.
export function holdOnboardingFirstJob(): boolean {
  return guideShowing;
}

export function subscribeFirstJobHold(listener: () => void): () => void {
  holdListeners.add(listener);
  return () => holdListeners.delete(listener);
}

export function setGuideShowing(showing: boolean) {
  if (guideShowing === showing) return;
  guideShowing = showing;
  for (const listener of [...holdListeners]) listener();
}

export interface QueuedRun {
  id: string;
  [key: string]: unknown;
}

export interface RoutineRuns {
  // The id of the routine run being executed in this page, or null.
  runId(): string | null;
  subscribe(listener: () => void): () => void;
  // A routine run in flight or a run active.
  isAgentBusy(): boolean;
  claim(): Promise<QueuedRun | null>;
  runQueuedRun(run: QueuedRun): Promise<unknown>;
}

// Until the routines module provides its own: no routine run, busy while a run is active, and no
// way to execute a claimed run.
const fallback: RoutineRuns = {
  runId: () => null,
  subscribe: () => () => {},
  isAgentBusy: () => agentStore.get().isRunning,
  claim: () => runsApi.claim<QueuedRun>(),
  runQueuedRun: () => Promise.reject(new Error("queued runs cannot be executed here")),
};

let provided: RoutineRuns = fallback;
const providerListeners = new Set<() => void>();

export function provideRoutineRuns(runs: Partial<RoutineRuns>) {
  provided = { ...fallback, ...runs };
  for (const listener of [...providerListeners]) listener();
}

export function routineRuns(): RoutineRuns {
  return provided;
}

function subscribeRunId(listener: () => void) {
  let inner = provided.subscribe(listener);
  const onProvider = () => {
    inner();
    inner = provided.subscribe(listener);
    listener();
  };
  providerListeners.add(onProvider);
  return () => {
    inner();
    providerListeners.delete(onProvider);
  };
}

export function useRoutineRunId(): string | null {
  return useSyncExternalStore(subscribeRunId, () => provided.runId());
}
