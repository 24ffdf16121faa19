// The shared state of routine runs: the run executing now, the draft "Save as routine" hands to
// the editor, and what the setup guide tells the run pickup.
import { agentStore } from "../agent/agentStore";
import { createStore } from "../store";
import type { RoutineDraft } from "./model";

export const routineRunStore = createStore<{ runId: string | null }>({ runId: null });

// Read without a store subscription by the inbox runner and the pickup.
let executingRunId: string | null = null;

export function setExecutingRun(runId: string | null) {
  executingRunId = runId;
  routineRunStore.set({ runId });
}

export function isAgentBusy(): boolean {
  return executingRunId !== null || agentStore.get().isRunning;
}

export const routineDraftStore = createStore<{ draft: RoutineDraft | null }>({ draft: null });

export function setDraft(draft: RoutineDraft | null) {
  routineDraftStore.set({ draft });
}

// What the setup guide tells the pickup: whether the first job is held back while it shows, which
// run is its first job, and how a finished first job is reported. The guide sets these.
export interface FirstJobLink {
  hold: boolean;
  firstJobRunId: string | null;
  reportFirstTaskDone: (() => void) | null;
}

export const firstJobLink = createStore<FirstJobLink>({ hold: false, firstJobRunId: null, reportFirstTaskDone: null });

export function setHoldOnboardingFirstJob(hold: boolean) {
  firstJobLink.set({ hold });
}
