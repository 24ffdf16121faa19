// Executing one queued run through the agent and reporting how it ended.
import { clearMessages } from "../agent/agentStore";
import { NOT_SIGNED_IN, currentModelId } from "../account/accountStore";
import { accountStore } from "../account/mainAccount";
import { runsApi } from "../backend/endpoints";
import { invokeCommand, listenEvent, type UnlistenFn } from "../bridge";
import { FIRST_JOB_ORIGIN, fillRoutineTemplate, withRecordContext, type RoutineRun, type RunOutcomeReport } from "./model";
import { firstJobLink, setExecutingRun } from "./stores";

export const REPORT_FAILED = "[routines] run report failed";

export interface RunDeps {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (name: string, handler: (payload: unknown) => void) => Promise<UnlistenFn>;
  modelId: () => string;
  now: () => Date;
  report: (id: string, body: Record<string, unknown>) => Promise<unknown>;
  clearMessages: () => void;
}

interface Update {
  update_type?: string;
  message?: string;
}

function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

// Runs `run` through `run_agent` and resolves with its outcome once the agent stopped, or once a
// run that never started ended (a refusal, or a run that failed before its loop).
//
// Events carry no run id, so they are bound to this run by their order: a run's first event is its
// conversation id (or its "started" update), and nothing before that belongs to it. The run before
// may still be ending when this one is handed over (its "finished" made the agent look idle, and
// its "agent:stopped" follows): its last events are ignored, not taken for this run's end.
export async function executeRun(run: RoutineRun, inputs: Record<string, string>, deps: RunDeps): Promise<RunOutcomeReport> {
  let threadId: string | undefined;
  let summary: string | undefined;
  let error: string | undefined;
  let cancelled = false;
  // This run's first event came.
  let mine = false;
  // Its "started" update came: from then on only "agent:stopped" ends it.
  let started = false;
  // An error update before this run's first event: a refusal's reason, unless the run before
  // stops after it (then it was that run's).
  let earlyError: string | undefined;
  let finish: () => void = () => {};
  const ended = new Promise<void>((resolve) => (finish = resolve));

  const handlers: Record<string, (payload: unknown) => void> = {
    "agent:conversation_id": (payload) => {
      mine = true;
      threadId = String(payload);
      deps.report(run.id, { status: "running", threadId }).catch(() => console.error(REPORT_FAILED));
    },
    "agent-update": (payload) => {
      const update = (payload ?? {}) as Update;
      const message = update.message ?? "";
      if (update.update_type === "started") {
        mine = true;
        started = true;
      } else if (!mine) {
        if (update.update_type === "error") earlyError = message;
      } else if (update.update_type === "response" && message.trim() !== "") summary = message.trim();
      else if (update.update_type === "error") error = message;
      else if (update.update_type === "finished" && message === "Stopped") cancelled = true;
    },
    "agent:needs-screen": (payload) => {
      if (mine) error = `Needs your screen: ${(payload as { reason?: string } | null)?.reason ?? ""}`;
    },
    "agent:needs-user": (payload) => {
      if (mine) error = `Needs you: ${(payload as { prompt?: string } | null)?.prompt ?? ""}`;
    },
    "agent:stopped": () => {
      if (mine) finish();
      else earlyError = undefined;
    },
    // A run that fails before its loop sends this and never "agent:stopped".
    "agent:run-ended": (payload) => {
      if (started) return;
      const early = (payload ?? {}) as { reason?: string | null; summary?: string };
      error ??= earlyError ?? (early.reason || early.summary || "failed");
      finish();
    },
  };
  const unlisteners = await Promise.all(
    Object.entries(handlers).map(([name, handler]) => deps.listen(name, handler)),
  );
  const outcome = (): RunOutcomeReport => {
    const base: RunOutcomeReport = cancelled
      ? { status: "cancelled" }
      : error !== undefined
        ? { status: "failed", error }
        : { status: "succeeded" };
    return { ...base, ...(threadId !== undefined ? { threadId } : {}), ...(summary !== undefined ? { summary } : {}) };
  };
  try {
    const instructions = withRecordContext(fillRoutineTemplate(run.prompt, deps.now(), inputs), run.context);
    await deps.invoke("run_agent", {
      instructions,
      model: deps.modelId(),
      voiceMode: false,
      history: [],
      contextScreenshot: null,
      conversationId: null,
      attachments: [],
      contextRefs: [],
    });
    await ended;
    return outcome();
  } catch (failure) {
    return { status: "failed", error: failureText(failure) };
  } finally {
    for (const unlisten of unlisteners) unlisten();
  }
}

export async function runQueuedRunWith(
  run: RoutineRun,
  inputs: Record<string, string>,
  deps: RunDeps,
): Promise<RunOutcomeReport> {
  setExecutingRun(run.id);
  try {
    deps.clearMessages();
    const outcome = await executeRun(run, inputs, deps);
    try {
      await deps.report(run.id, { ...outcome });
    } catch {
      console.error(REPORT_FAILED);
    }
    const link = firstJobLink.get();
    const firstJob = run.origin === FIRST_JOB_ORIGIN || (link.firstJobRunId !== null && link.firstJobRunId === run.id);
    if (firstJob && outcome.status === "succeeded") link.reportFirstTaskDone?.();
    return outcome;
  } finally {
    setExecutingRun(null);
  }
}

export const pageRunDeps: RunDeps = {
  invoke: invokeCommand,
  listen: (name, handler) => listenEvent(name, (event) => handler(event.payload)),
  modelId: () => {
    try {
      return currentModelId(accountStore.get());
    } catch {
      throw NOT_SIGNED_IN;
    }
  },
  now: () => new Date(),
  report: (id, body) => runsApi.report(id, body),
  clearMessages,
};

// Used by the routine detail, the run pickup and the setup guide's first-job card.
export function runQueuedRun(run: RoutineRun, inputs: Record<string, string> = {}): Promise<RunOutcomeReport> {
  return runQueuedRunWith(run, inputs, pageRunDeps);
}
