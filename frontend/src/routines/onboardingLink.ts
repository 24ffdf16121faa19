// The setup guide and the routine runs, joined once per page: the pickup holds the first job back
// while the guide shows, a finished first job counts as the guide's first task, and the guide's
// card runs a claimed first job through the routines' own runner.
import { holdOnboardingFirstJob, provideRoutineRuns, subscribeFirstJobHold } from "../onboarding/firstJob";
import { onboardingStore, reportOnboardingStep } from "../onboarding/onboardingStore";
import type { RoutineRun } from "./model";
import { runQueuedRun } from "./runRoutine";
import { firstJobLink, isAgentBusy, routineRunStore, setHoldOnboardingFirstJob } from "./stores";

export function linkOnboarding(): () => void {
  const follow = () => setHoldOnboardingFirstJob(holdOnboardingFirstJob());
  follow();
  const unsubscribe = subscribeFirstJobHold(follow);
  // The first job the onboarding state names: a run with its id counts as the first task even
  // when it came without the first job's origin.
  const followFirstJob = () => {
    const runId = onboardingStore.get().state?.firstTask?.runId ?? null;
    if (firstJobLink.get().firstJobRunId !== runId) firstJobLink.set({ firstJobRunId: runId });
  };
  followFirstJob();
  const unsubscribeFirstJob = onboardingStore.subscribe(followFirstJob);
  firstJobLink.set({ reportFirstTaskDone: () => reportOnboardingStep("first_task_done") });
  provideRoutineRuns({
    runId: () => routineRunStore.get().runId,
    subscribe: (listener) => routineRunStore.subscribe(listener),
    isAgentBusy,
    runQueuedRun: (run) => runQueuedRun(run as unknown as RoutineRun),
  });
  return () => {
    unsubscribe();
    unsubscribeFirstJob();
  };
}
