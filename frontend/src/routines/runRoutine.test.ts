import { beforeEach, describe, expect, it, vi } from "vitest";

import { agentStore, initialAgentState } from "../agent/agentStore";
import type { RoutineRun } from "./model";
import { REPORT_FAILED, executeRun, runQueuedRunWith, type RunDeps } from "./runRoutine";
import { firstJobLink, isAgentBusy, routineRunStore } from "./stores";

process.env.TZ = "America/New_York";

// The program's side: events the test sends to whoever listens, and the commands it takes.
function program(options: { refuse?: string; reportFails?: boolean } = {}) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invoked: { name: string; args?: Record<string, unknown> }[] = [];
  const reports: { id: string; body: Record<string, unknown> }[] = [];
  let cleared = 0;
  const emit = (name: string, payload: unknown = null) => {
    for (const handler of [...(listeners.get(name) ?? [])]) handler(payload);
  };
  const deps: RunDeps = {
    invoke: async (name, args) => {
      invoked.push({ name, args });
      if (options.refuse) throw options.refuse;
      return null;
    },
    listen: async (name, handler) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(handler);
      return () => listeners.get(name)!.delete(handler);
    },
    modelId: () => "model-1",
    now: () => new Date("2026-03-02T15:00:00Z"),
    report: async (id, body) => {
      reports.push({ id, body });
      if (options.reportFails) throw new Error("offline");
      return null;
    },
    clearMessages: () => {
      cleared += 1;
    },
  };
  const listening = () => [...listeners.values()].reduce((n, set) => n + set.size, 0);
  return { deps, emit, invoked, reports, listening, cleared: () => cleared };
}

const RUN: RoutineRun = {
  id: "run-1",
  status: "claimed",
  trigger: "schedule",
  queuedAt: 0,
  finishedAt: null,
  prompt: "List visits of {{today}} for {{input: Ward}}",
  context: [{ kind: "patient", label: "Ada", id: "p1" }],
};

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const update = (update_type: string, message = "") => ({ update_type, message });

beforeEach(() => {
  agentStore.set(initialAgentState());
  firstJobLink.set({ hold: false, firstJobRunId: null, reportFirstTaskDone: null });
});

describe("executing a run", () => {
  it("sends the filled text with its records and the fixed arguments", async () => {
    const p = program();
    const done = executeRun(RUN, { Ward: "4B" }, p.deps);
    await flush();
    p.emit("agent-update", update("started"));
    p.emit("agent:stopped");
    await done;
    expect(p.invoked).toEqual([
      {
        name: "run_agent",
        args: {
          instructions:
            "The user started this from Marrowlight with these records:\n- patient: Ada (id: p1)\n\nList visits of Monday, March 2, 2026 for 4B",
          model: "model-1",
          voiceMode: false,
          history: [],
          contextScreenshot: null,
          conversationId: null,
          attachments: [],
          contextRefs: [],
        },
      },
    ]);
  });

  type Step = [string, unknown];
  it.each<[string, Step[], Record<string, unknown>]>([
    [
      "a finished run with its thread and last reply",
      [
        ["agent:conversation_id", "c-7"],
        ["agent-update", update("started")],
        ["agent-update", update("response", "  First look.  ")],
        ["agent-update", update("response", "  All 4 visits listed.\n")],
        ["agent-update", update("response", "   ")],
        ["agent-update", update("finished", "Task completed")],
        ["agent:stopped", null],
      ],
      { status: "succeeded", threadId: "c-7", summary: "All 4 visits listed." },
    ],
    [
      "an error update",
      [["agent-update", update("started")], ["agent-update", update("error", "Model overloaded")], ["agent:stopped", null]],
      { status: "failed", error: "Model overloaded" },
    ],
    [
      "a screen request",
      [["agent-update", update("started")], ["agent:needs-screen", { reason: "the chart is on screen", conversationId: "c" }], ["agent:stopped", null]],
      { status: "failed", error: "Needs your screen: the chart is on screen" },
    ],
    [
      "a question for the user",
      [["agent-update", update("started")], ["agent:needs-user", { kind: "question", prompt: "Which ward?", options: [] }], ["agent:stopped", null]],
      { status: "failed", error: "Needs you: Which ward?" },
    ],
    [
      "a stop, which outweighs an error",
      [["agent-update", update("started")], ["agent-update", update("error", "x")], ["agent-update", update("finished", "Stopped")], ["agent:stopped", null]],
      { status: "cancelled" },
    ],
    [
      // No "started", no "stopped": the run-ended alone ends it.
      "a run that failed before its loop",
      [["agent:run-ended", { conversationId: "", outcome: "error", reason: "not_signed_in", summary: "Couldn't finish", writes: [] }]],
      { status: "failed", error: "not_signed_in" },
    ],
    [
      "a computer that could not open, with its error update first",
      [
        ["agent-update", update("error", "Computer init failed: no display")],
        ["agent:run-ended", { conversationId: "", outcome: "error", reason: "computer_unavailable", summary: "", writes: [] }],
      ],
      { status: "failed", error: "Computer init failed: no display" },
    ],
    [
      // A started run's run-ended comes before its last updates: the stop ends it.
      "a started run that sends its run-ended before its error",
      [
        ["agent-update", update("started")],
        ["agent:run-ended", { conversationId: "c", outcome: "error", reason: "model_error", summary: "", writes: [] }],
        ["agent-update", update("error", "Model overloaded")],
        ["agent:stopped", null],
      ],
      { status: "failed", error: "Model overloaded" },
    ],
    [
      // The run before made the agent look idle with its "finished"; its last events arrive
      // after this run was handed over.
      "its own events, not the last ones of the run before",
      [
        ["agent-update", update("finished", "Stopped")],
        ["agent-update", update("error", "Old failure")],
        ["agent:stopped", null],
        ["agent:conversation_id", "c-8"],
        ["agent-update", update("started")],
        ["agent-update", update("response", "Filed.")],
        ["agent-update", update("finished", "Task completed")],
        ["agent:stopped", null],
      ],
      { status: "succeeded", threadId: "c-8", summary: "Filed." },
    ],
    [
      "a refusal after the run before stopped with an error",
      [
        ["agent-update", update("error", "Old failure")],
        ["agent:stopped", null],
        ["agent:run-ended", { conversationId: "", outcome: "error", reason: "not_signed_in", summary: "", writes: [] }],
      ],
      { status: "failed", error: "not_signed_in" },
    ],
  ])("ends with %s", async (_name, steps, outcome) => {
    const p = program();
    const done = executeRun(RUN, {}, p.deps);
    await flush();
    for (const [name, payload] of steps) p.emit(name, payload);
    await expect(done).resolves.toEqual(outcome);
    expect(p.listening()).toBe(0);
  });

  it("is not ended by the stop of the run before it", async () => {
    const p = program();
    let outcome: unknown = null;
    const done = executeRun(RUN, {}, p.deps).then((o) => (outcome = o));
    await flush();
    p.emit("agent-update", update("finished", "Task completed"));
    p.emit("agent:stopped");
    await flush();
    expect(outcome).toBeNull();
    expect(p.reports).toEqual([]);
    p.emit("agent:conversation_id", "c-2");
    p.emit("agent-update", update("started"));
    p.emit("agent:stopped");
    await done;
    expect(outcome).toEqual({ status: "succeeded", threadId: "c-2" });
  });

  it("reports running with the thread id as soon as it is known", async () => {
    const p = program();
    const done = executeRun(RUN, {}, p.deps);
    await flush();
    p.emit("agent:conversation_id", "c-9");
    expect(p.reports).toEqual([{ id: "run-1", body: { status: "running", threadId: "c-9" } }]);
    p.emit("agent:stopped");
    await done;
  });
});

describe("a queued run", () => {
  it("refused at once is reported failed and frees the agent", async () => {
    const p = program({ refuse: "Agent is already running" });
    const outcome = await runQueuedRunWith({ ...RUN, id: "r/../x" }, {}, p.deps);
    expect(outcome).toEqual({ status: "failed", error: "Agent is already running" });
    expect(p.reports).toEqual([{ id: "r/../x", body: { status: "failed", error: "Agent is already running" } }]);
    expect(routineRunStore.get().runId).toBeNull();
    expect(isAgentBusy()).toBe(false);
    expect(p.listening()).toBe(0);
  });

  it("without a model id fails with the sign-in text", async () => {
    const p = program();
    p.deps.modelId = () => {
      throw "Not signed in. Sign in with Marrowlight to continue.";
    };
    await expect(runQueuedRunWith(RUN, {}, p.deps)).resolves.toEqual({
      status: "failed",
      error: "Not signed in. Sign in with Marrowlight to continue.",
    });
  });

  it("holds the run store while it works, in a fresh transcript, and logs a failed report", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const p = program({ reportFails: true });
    const done = runQueuedRunWith(RUN, {}, p.deps);
    expect(routineRunStore.get().runId).toBe("run-1");
    expect(isAgentBusy()).toBe(true);
    expect(p.cleared()).toBe(1);
    await flush();
    p.emit("agent:conversation_id", "c-1");
    p.emit("agent-update", update("started"));
    p.emit("agent:stopped");
    await expect(done).resolves.toEqual({ status: "succeeded", threadId: "c-1" });
    await flush();
    expect(p.reports.map((r) => r.body)).toEqual([{ status: "running", threadId: "c-1" }, { status: "succeeded", threadId: "c-1" }]);
    expect(errors.mock.calls).toEqual([[REPORT_FAILED], [REPORT_FAILED]]);
    expect(routineRunStore.get().runId).toBeNull();
    errors.mockRestore();
  });

  it.each<[string, Partial<RoutineRun>, string | null, unknown[], boolean]>([
    ["by its origin", { origin: "onboarding_first_job" }, null, [update("started")], true],
    ["by the guide's first job id", {}, "run-1", [update("started")], true],
    ["not when it failed", { origin: "onboarding_first_job" }, null, [update("started"), update("error", "x")], false],
    ["not another run", {}, "run-2", [update("started")], false],
  ])("marks the first task done %s", async (_name, over, firstJobRunId, updates, reported) => {
    const reportFirstTaskDone = vi.fn();
    firstJobLink.set({ firstJobRunId, reportFirstTaskDone });
    const p = program();
    const done = runQueuedRunWith({ ...RUN, ...over }, {}, p.deps);
    await flush();
    for (const u of updates) p.emit("agent-update", u);
    p.emit("agent:stopped");
    await done;
    expect(reportFirstTaskDone).toHaveBeenCalledTimes(reported ? 1 : 0);
  });
});
