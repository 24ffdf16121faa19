// Usage reports of the main window: one record of the task in progress, built from the agent's
// events, and the small typed events posted about it. Every field is a count, a flag, a time or a
// value from the closed lists of ./values; no text of the task, a page or an error is ever copied.
import {
  ACTION_CATEGORIES,
  PERMISSION_MODES,
  TASK_OUTCOMES,
  actionKind,
  approvalFacts,
  categoryOf,
  classifyFailure,
  failureOfReason,
  modeOf,
  type ActionKind,
  type ApprovalFacts,
  type Failure,
  type Mode,
  type PermissionMode,
} from "./values";

export type TelemetryEvent = { kind: string } & Record<string, unknown>;

export const BATCH = 10;

export interface TelemetryDeps {
  post(events: TelemetryEvent[]): void;
  now(): number;
  // The routine run being executed in this page, if any.
  routineRunId(): string | null;
  selectedMode(): string | null;
  voiceMode(): boolean;
}

type TaskStarted = {
  kind: "task_started";
  source: "composer" | "queued_run";
  mode: Mode;
  voice: boolean;
  screenGranted: boolean;
  permissionMode: PermissionMode;
  runId?: string;
};

interface TaskRecord {
  started: TaskStarted;
  startedAt: number;
  modelTurns: number;
  actions: Record<ActionKind, number>;
  approvals: { shown: number; approved: number; denied: number };
  pending: { facts: ApprovalFacts; shownAt: number } | null;
  ending: "stopped" | "completed" | null;
  failure: Failure | null;
  screenRequested: boolean;
}

interface Update {
  update_type?: unknown;
  message?: unknown;
  tool_name?: unknown;
  mode?: unknown;
}

export function createTelemetry(deps: TelemetryDeps) {
  let task: TaskRecord | null = null;
  let permissionMode: PermissionMode = "smart";
  let permissionModeKnown = false;
  let screenGrantedNext = false;
  let lastMode: Mode = "browser";
  let swallowError = false;
  let queue: TelemetryEvent[] = [];

  const send = (events: TelemetryEvent[]) => {
    if (events.length > 0) deps.post(events);
  };

  function flushActions() {
    while (queue.length > 0) send(queue.splice(0, BATCH));
  }

  function taskStarted(update: Update): TaskStarted {
    const runId = deps.routineRunId();
    const started: TaskStarted = {
      kind: "task_started",
      source: runId ? "queued_run" : "composer",
      mode: modeOf(update.mode ?? deps.selectedMode()),
      voice: deps.voiceMode() === true,
      screenGranted: screenGrantedNext,
      permissionMode,
    };
    if (runId) started.runId = runId;
    return started;
  }

  function newRecord(started: TaskStarted): TaskRecord {
    return {
      started,
      startedAt: deps.now(),
      modelTurns: 0,
      actions: { screen: 0, browser: 0, api: 0, shell: 0, other: 0 },
      approvals: { shown: 0, approved: 0, denied: 0 },
      pending: null,
      ending: null,
      failure: null,
      screenRequested: false,
    };
  }

  function finished(record: TaskRecord, outcome: string, blocker: string | null): TelemetryEvent {
    return {
      ...record.started,
      kind: "task_finished",
      outcome,
      reason: record.failure ?? (outcome === "needs_screen" ? "needs_screen" : null),
      blocker,
      durationMs: Math.max(0, deps.now() - record.startedAt),
      modelTurns: record.modelTurns,
      actions: { ...record.actions },
      approvals: { ...record.approvals },
    };
  }

  function decided(pending: NonNullable<TaskRecord["pending"]>, decision: "approved" | "denied" | "abandoned"): TelemetryEvent {
    return { kind: "approval_decided", ...pending.facts, decision, waitMs: Math.max(0, deps.now() - pending.shownAt) };
  }

  function onUpdate(update: Update) {
    const message = typeof update?.message === "string" ? update.message : "";
    switch (update?.update_type) {
      case "started": {
        swallowError = false;
        task = newRecord(taskStarted(update));
        screenGrantedNext = false;
        lastMode = task.started.mode;
        send([task.started]);
        return;
      }
      case "tool":
        if (task && typeof update.tool_name === "string" && update.tool_name !== "") {
          task.actions[actionKind(update.tool_name, task.started.mode)] += 1;
        }
        return;
      case "approval": {
        const decision = message.startsWith("Allowed:") ? "approved" : message.startsWith("Denied:") ? "denied" : null;
        if (!decision || !task?.pending) return;
        task.approvals[decision] += 1;
        const pending = task.pending;
        task.pending = null;
        send([decided(pending, decision)]);
        return;
      }
      case "error": {
        if (task) {
          task.failure = classifyFailure(message);
        } else if (swallowError) {
          swallowError = false;
        } else {
          // A run that failed before it started.
          const record = newRecord(taskStarted(update));
          record.failure = classifyFailure(message);
          send([record.started, finished(record, "failed", null)]);
        }
        return;
      }
      case "finished":
        if (task) task.ending = message === "Stopped" ? "stopped" : "completed";
        return;
    }
  }

  function onRunEnded(payload: unknown) {
    flushActions();
    if (!task) return;
    const record = task;
    task = null;
    record.pending = null;
    const ended = (payload ?? {}) as { outcome?: unknown; reason?: unknown };
    const reason = typeof ended.reason === "string" ? ended.reason : null;
    let outcome: string;
    if (ended.outcome === "needs_user" && reason === "screen") outcome = "needs_screen";
    else if (ended.outcome === "error" || typeof ended.outcome !== "string" || !TASK_OUTCOMES.includes(ended.outcome)) outcome = "failed";
    else outcome = ended.outcome;
    if (outcome === "failed" && !record.failure) record.failure = failureOfReason(reason);
    const blocker = outcome === "needs_screen" ? "needs_screen" : reason && ACTION_CATEGORIES.includes(reason) ? reason : null;
    send([finished(record, outcome, blocker)]);
    if (outcome === "failed") swallowError = true;
  }

  function onStopped() {
    flushActions();
    if (!task) return;
    const record = task;
    task = null;
    const events: TelemetryEvent[] = [];
    if (record.pending) events.push(decided(record.pending, "abandoned"));
    record.pending = null;
    const outcome =
      record.ending === "stopped"
        ? "stopped"
        : record.failure
          ? "failed"
          : record.screenRequested
            ? "needs_screen"
            : record.ending === "completed"
              ? "completed"
              : "step_limit";
    events.push(finished(record, outcome, null));
    send(events);
  }

  function onPermissionMode(value: unknown) {
    if (typeof value !== "string" || !PERMISSION_MODES.includes(value)) return;
    const mode = value as PermissionMode;
    if (!permissionModeKnown) {
      permissionModeKnown = true;
      permissionMode = mode;
      return;
    }
    if (mode === permissionMode) return;
    permissionMode = mode;
    send([{ kind: "permission_mode_changed", mode }]);
  }

  const handlers: Record<string, (payload: unknown) => void> = {
    "agent-update": (payload) => onUpdate((payload ?? {}) as Update),
    "agent:message": () => {
      if (task) task.modelTurns += 1;
    },
    "agent:approval-request": (payload) => {
      if (!task) return;
      const facts = approvalFacts(payload, permissionMode);
      if (!facts) return;
      task.approvals.shown += 1;
      task.pending = { facts, shownAt: deps.now() };
      send([{ kind: "approval_shown", ...facts }]);
    },
    "agent:needs-screen": () => {
      if (!task) return;
      task.screenRequested = true;
      send([{ kind: "screen_requested", mode: task.started.mode }]);
    },
    "agent:action-outcome": (payload) => {
      const outcome = (payload ?? {}) as { tool?: unknown; ok?: unknown; category?: unknown };
      if (typeof outcome.tool !== "string") return;
      queue.push({
        kind: "action_finished",
        tool: outcome.tool,
        actionKind: actionKind(outcome.tool, lastMode),
        ok: outcome.ok === true,
        category: categoryOf(outcome.category),
        mode: lastMode,
      });
      if (queue.length >= BATCH) send(queue.splice(0, BATCH));
    },
    "agent:run-ended": onRunEnded,
    "agent:stopped": onStopped,
    "agent:permission-mode-changed": onPermissionMode,
  };

  return {
    handlers,
    onPermissionMode,
    setScreenGranted(granted: boolean) {
      screenGrantedNext = granted;
    },
  };
}

export type Telemetry = ReturnType<typeof createTelemetry>;
