import { describe, expect, it } from "vitest";

import { createTelemetry, type TelemetryEvent } from "./tracker";
import { actionKind, approvalFacts, classifyFailure, failureOfReason, gateOf } from "./values";

describe("failure values", () => {
  it.each<[string, string | null]>([
    ["", null],
    ["Request timed out after 30s", "timed_out"],
    ["TIMEOUT", "timed_out"],
    ["no_mac_connected", "no_mac"],
    ["This task needs your screen", "needs_screen"],
    ["Not signed in. Sign in with Marrowlight to continue.", "not_signed_in"],
    ["Unauthorised", "not_signed_in"],
    ["HTTP 401 from backend", "not_signed_in"],
    ["error 4011", "other"],
    ["Model request failed", "model_unavailable"],
    ["overloaded_error", "model_unavailable"],
    ["Computer init failed", "screen_control"],
    ["Accessibility is not granted", "screen_control"],
    ["Chrome browser not found", "browser_unavailable"],
    ["Could not reach Marrowlight: connection refused", "network"],
    ["DNS lookup", "network"],
    ["the network and the browser", "browser_unavailable"],
    ["Something odd", "other"],
  ])("%j -> %s", (text, failure) => {
    expect(classifyFailure(text)).toBe(failure);
  });

  it.each<[string | null, string]>([
    [null, "other"],
    ["network", "network"],
    ["timed_out", "timed_out"],
    ["api", "model_unavailable"],
    ["computer_unavailable", "screen_control"],
    ["model_request_failed", "model_unavailable"],
    ["fetch_failed", "network"],
    ["stale_ref", "other"],
  ])("run-end reason %j -> %s", (reason, failure) => {
    expect(failureOfReason(reason)).toBe(failure);
  });
});

describe("action kinds", () => {
  it.each<[string, "computer" | "browser", string]>([
    ["marrowlight_search_patients", "computer", "api"],
    ["marrowlight_search_patients", "browser", "api"],
    ["bash", "browser", "shell"],
    ["computer", "browser", "screen"],
    ["request_screen", "browser", "screen"],
    ["speak", "computer", "other"],
    ["web_fetch", "browser", "other"],
    ["ui_act", "computer", "screen"],
    ["ui_act", "browser", "browser"],
    ["fill_fields", "browser", "browser"],
    ["navigate_page", "computer", "other"],
    ["navigate_page", "browser", "browser"],
  ])("%s in %s mode -> %s", (tool, mode, kind) => {
    expect(actionKind(tool, mode)).toBe(kind);
  });
});

describe("approval facts", () => {
  const request = {
    id: "a1",
    toolName: "ui_act",
    summary: "Click Save",
    risk: "write",
    scope: "os",
    sensitive: ["phi", "billing", "phi"],
    reversible: false,
    reason: "Flagged by review",
  };
  it("keeps only the listed facts, each sensitive kind once", () => {
    expect(approvalFacts(request, "smart")).toEqual({
      tool: "ui_act",
      risk: "write",
      scope: "os",
      sensitive: ["phi", "billing"],
      reversible: false,
      gate: "flagged_for_review",
      permissionMode: "smart",
    });
  });
  it.each<[string, Record<string, unknown>]>([
    ["a sensitive entry outside the list", { sensitive: ["phi", "ssn"] }],
    ["a tool name with capitals", { toolName: "UiAct" }],
    ["a tool name of 65 characters", { toolName: "a".repeat(65) }],
    ["an unknown risk", { risk: "scary" }],
    ["an unknown scope", { scope: "cloud" }],
    ["reversibility as text", { reversible: "no" }],
  ])("none with %s", (_, change) => {
    expect(approvalFacts({ ...request, ...change }, "smart")).toBeNull();
  });
  it.each<[string, string]>([
    ["Flagged for review", "flagged_for_review"],
    ["I couldn't verify this action", "review_unavailable"],
    ["Could not verify", "review_unavailable"],
    ["You asked to approve every action", "ask_every_action"],
    ["", "other"],
  ])("gate of %j is %s", (reason, gate) => {
    expect(gateOf(reason)).toBe(gate);
  });
});

function harness(options: { runId?: string | null; selectedMode?: string | null } = {}) {
  const posts: TelemetryEvent[][] = [];
  const clock = { now: 1_000 };
  const telemetry = createTelemetry({
    post: (events) => posts.push(events),
    now: () => clock.now,
    routineRunId: () => options.runId ?? null,
    selectedMode: () => options.selectedMode ?? "computer",
    voiceMode: () => false,
  });
  const emit = (name: string, payload: unknown = null) => telemetry.handlers[name](payload);
  const update = (update_type: string, rest: Record<string, unknown> = {}) => emit("agent-update", { update_type, ...rest });
  return { posts, clock, telemetry, emit, update };
}

const STARTED = { kind: "task_started", source: "composer", mode: "computer", voice: false, screenGranted: false, permissionMode: "smart" };
const ZERO_ACTIONS = { screen: 0, browser: 0, api: 0, shell: 0, other: 0 };
const ZERO_APPROVALS = { shown: 0, approved: 0, denied: 0 };
const APPROVAL = { id: "a1", toolName: "computer", summary: "Click", risk: "write", scope: "os", sensitive: ["phi"], reversible: true, reason: "Flagged" };
const FACTS = { tool: "computer", risk: "write", scope: "os", sensitive: ["phi"], reversible: true, gate: "flagged_for_review", permissionMode: "smart" };

describe("usage reports of a run", () => {
  it("reports a run that ends and then stops once, with its counts", () => {
    const t = harness();
    t.telemetry.setScreenGranted(true);
    t.update("started", { mode: "computer" });
    t.emit("agent:message");
    t.update("tool", { tool_name: "computer" });
    t.update("tool", { tool_name: "marrowlight_list_tasks" });
    t.emit("agent:message");
    t.emit("agent:approval-request", APPROVAL);
    t.clock.now += 2_500;
    t.update("approval", { message: "Allowed: click" });
    t.update("finished", { message: "Done" });
    t.clock.now += 500;
    t.emit("agent:run-ended", { outcome: "completed", reason: null });
    t.emit("agent:stopped");
    const started = { ...STARTED, screenGranted: true };
    expect(t.posts).toEqual([
      [started],
      [{ kind: "approval_shown", ...FACTS }],
      [{ kind: "approval_decided", ...FACTS, decision: "approved", waitMs: 2_500 }],
      [
        {
          ...started,
          kind: "task_finished",
          outcome: "completed",
          reason: null,
          blocker: null,
          durationMs: 3_000,
          modelTurns: 2,
          actions: { ...ZERO_ACTIONS, screen: 1, api: 1 },
          approvals: { shown: 1, approved: 1, denied: 0 },
        },
      ],
    ]);
  });

  it("reports an approval left open at a stop as abandoned, with the finish, in one request", () => {
    const t = harness();
    t.update("started", { mode: "computer" });
    t.emit("agent:approval-request", APPROVAL);
    t.clock.now += 700;
    t.update("finished", { message: "Stopped" });
    t.emit("agent:stopped");
    expect(t.posts.at(-1)).toEqual([
      { kind: "approval_decided", ...FACTS, decision: "abandoned", waitMs: 700 },
      { ...STARTED, kind: "task_finished", outcome: "stopped", reason: null, blocker: null, durationMs: 700, modelTurns: 0, actions: ZERO_ACTIONS, approvals: { ...ZERO_APPROVALS, shown: 1 } },
    ]);
  });

  it("sends nothing for an approval with a sensitive kind outside the list and counts nothing", () => {
    const t = harness();
    t.update("started", {});
    t.emit("agent:approval-request", { ...APPROVAL, sensitive: ["phi", "genome"] });
    t.update("approval", { message: "Denied: click" });
    t.emit("agent:run-ended", { outcome: "completed", reason: null });
    expect(t.posts.map((p) => p.map((e) => e.kind))).toEqual([["task_started"], ["task_finished"]]);
    expect(t.posts[1][0].approvals).toEqual(ZERO_APPROVALS);
  });

  it("reports an error without a task as a start and a failure together, and swallows the error after a failed run end", () => {
    const t = harness({ selectedMode: "browser" });
    t.update("error", { message: "Not signed in. Sign in with Marrowlight to continue." });
    const started = { ...STARTED, mode: "browser" };
    expect(t.posts).toEqual([
      [
        started,
        { ...started, kind: "task_finished", outcome: "failed", reason: "not_signed_in", blocker: null, durationMs: 0, modelTurns: 0, actions: ZERO_ACTIONS, approvals: ZERO_APPROVALS },
      ],
    ]);
    t.posts.length = 0;
    t.update("started", { mode: "browser" });
    t.emit("agent:run-ended", { outcome: "error", reason: "api" });
    t.update("error", { message: "Model request failed" });
    t.emit("agent:stopped");
    expect(t.posts.map((p) => p.map((e) => [e.kind, e.outcome, e.reason]))).toEqual([
      [["task_started", undefined, undefined]],
      [["task_finished", "failed", "model_unavailable"]],
    ]);
  });

  it("sends ten actions at the tenth and the other five at the run's end, before the finish", () => {
    const t = harness();
    t.update("started", { mode: "browser" });
    for (let i = 0; i < 15; i++) {
      t.emit("agent:action-outcome", { tool: i % 2 ? "ui_act" : "bash", ok: i !== 3, category: i === 3 ? "stale_ref" : "weird" });
      if (i === 8) expect(t.posts).toHaveLength(1);
    }
    expect(t.posts).toHaveLength(2);
    t.emit("agent:run-ended", { outcome: "completed", reason: null });
    expect(t.posts.map((p) => p.length)).toEqual([1, 10, 5, 1]);
    expect(t.posts[1].slice(0, 4)).toEqual([
      { kind: "action_finished", tool: "bash", actionKind: "shell", ok: true, category: "other", mode: "browser" },
      { kind: "action_finished", tool: "ui_act", actionKind: "browser", ok: true, category: "other", mode: "browser" },
      { kind: "action_finished", tool: "bash", actionKind: "shell", ok: true, category: "other", mode: "browser" },
      { kind: "action_finished", tool: "ui_act", actionKind: "browser", ok: false, category: "stale_ref", mode: "browser" },
    ]);
    expect(t.posts[3][0].kind).toBe("task_finished");
  });

  it("sends nothing for the first permission mode, then each change", () => {
    const t = harness();
    t.telemetry.onPermissionMode("smart");
    t.emit("agent:permission-mode-changed", "smart");
    t.emit("agent:permission-mode-changed", "auto");
    t.emit("agent:permission-mode-changed", "nonsense");
    t.update("started", {});
    expect(t.posts).toEqual([[{ kind: "permission_mode_changed", mode: "auto" }], [{ ...STARTED, permissionMode: "auto" }]]);
  });

  it("marks a routine run's task as a queued run with its id", () => {
    const t = harness({ runId: "run-7" });
    t.update("started", { mode: "computer" });
    expect(t.posts).toEqual([[{ ...STARTED, source: "queued_run", runId: "run-7" }]]);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["needs the screen", { outcome: "needs_user", reason: "screen" }, { outcome: "needs_screen", reason: "needs_screen", blocker: "needs_screen" }],
    ["needs the user otherwise", { outcome: "needs_user", reason: "question" }, { outcome: "needs_user", reason: null, blocker: null }],
    ["blocked by a site", { outcome: "blocked", reason: "blocked_by_site" }, { outcome: "blocked", reason: null, blocker: "blocked_by_site" }],
    ["an error", { outcome: "error", reason: "computer_unavailable" }, { outcome: "failed", reason: "screen_control", blocker: null }],
    ["an unknown outcome", { outcome: "exploded", reason: "network" }, { outcome: "failed", reason: "network", blocker: "network" }],
    ["a step limit", { outcome: "step_limit", reason: null }, { outcome: "step_limit", reason: null, blocker: null }],
  ])("a run end that %s", (_, ended, expected) => {
    const t = harness();
    t.update("started", {});
    t.emit("agent:run-ended", ended);
    expect(t.posts[1][0]).toMatchObject(expected);
  });

  it.each<[string, (t: ReturnType<typeof harness>) => void, string, string | null]>([
    ["stopped by the user", (t) => t.update("finished", { message: "Stopped" }), "stopped", null],
    ["failed with an error", (t) => t.update("error", { message: "connection reset" }), "failed", "network"],
    ["waiting for the screen", (t) => t.emit("agent:needs-screen", { reason: "x", conversationId: "c" }), "needs_screen", "needs_screen"],
    ["finished", (t) => t.update("finished", { message: "Done" }), "completed", null],
    ["without any ending", () => {}, "step_limit", null],
  ])("a stop without a run end, %s", (_, before, outcome, reason) => {
    const t = harness();
    t.update("started", {});
    before(t);
    t.emit("agent:stopped");
    expect(t.posts.at(-1)).toEqual([expect.objectContaining({ kind: "task_finished", outcome, reason, blocker: null })]);
  });

  it("lets no text of the task, its tools or its replies leave", () => {
    const MARKER = "ZEBRA-PATIENT-4471";
    const t = harness();
    t.update("started", { mode: "computer", message: `Chart ${MARKER}` });
    t.update("user_message", { message: `Summarize ${MARKER}` });
    t.update("tool", { tool_name: "ui_act", tool_input: JSON.stringify({ text: MARKER }) });
    t.update("tool_result", { message: MARKER });
    t.update("bash_result", { message: MARKER, exit_code: 1 });
    t.update("response", { message: MARKER });
    t.update("notice", { message: MARKER });
    t.emit("agent:message", { content: MARKER });
    t.emit("agent:approval-request", { ...APPROVAL, summary: `Type ${MARKER}`, reason: `Flagged: ${MARKER}` });
    t.update("approval", { message: `Denied: ${MARKER}` });
    t.emit("agent:needs-screen", { reason: MARKER, conversationId: MARKER });
    t.emit("agent:action-outcome", { tool: "ui_act", ok: false, category: MARKER });
    t.update("error", { message: `Failed on ${MARKER}` });
    t.emit("agent:run-ended", { conversationId: MARKER, outcome: MARKER, reason: MARKER, summary: MARKER, writes: [{ tool: "x", label: MARKER }] });
    t.update("error", { message: MARKER });
    t.update("error", { message: MARKER });
    t.emit("agent:stopped");
    expect(t.posts.flat().map((e) => e.kind)).toEqual([
      "task_started",
      "approval_shown",
      "approval_decided",
      "screen_requested",
      "action_finished",
      "task_finished",
      "task_started",
      "task_finished",
    ]);
    expect(JSON.stringify(t.posts)).not.toContain(MARKER);
  });
});
