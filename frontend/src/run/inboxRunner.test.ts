import { beforeEach, describe, expect, it, vi } from "vitest";

import { agentStore, initialAgentState, type AgentState, type RunEnded } from "../agent/agentStore";
import { createInboxRunner } from "./inboxRunner";

function ended(conversationId: string, outcome = "completed", summary = "Done"): RunEnded {
  return { conversationId, outcome, reason: null, summary, writes: [] };
}

function setup(accept: (text: string) => boolean = () => true) {
  const submitted: string[] = [];
  const completed: Record<string, unknown>[] = [];
  const runner = createInboxRunner({
    invoke: async (name, args) => {
      if (name === "complete_inbox_task") completed.push(args!);
      return null;
    },
    submit: async (text) => {
      submitted.push(text);
      return accept(text);
    },
  });
  return { runner, submitted, completed };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => agentStore.set(initialAgentState()));

describe("inbox runner", () => {
  const approval = { id: "a", toolName: "bash", summary: "", risk: "shell", scope: "os", sensitive: [], reversible: true, reason: "" };
  it.each<[string, Partial<AgentState>]>([
    ["a run is active", { isRunning: true }],
    ["an approval is open", { pendingApproval: approval }],
    ["the composer holds text", { inputText: "draft" }],
    ["the shown run waits for the user", { conversationId: "c0", runResults: { c0: ended("c0", "needs_user") } }],
  ])("waits while %s and starts once the window is idle", async (_name, busy) => {
    const { runner, submitted } = setup();
    agentStore.set(busy);
    runner.onTask({ taskId: "t1", instructions: "Print the list" });
    await flush();
    expect(submitted).toEqual([]);
    expect(runner.queued).toBe(1);
    agentStore.set({ ...initialAgentState(), messages: [{ id: "x", role: "user", content: "old", timestamp: 0 }] });
    await flush();
    expect(submitted).toEqual(["Print the list"]);
    expect(agentStore.get().messages).toEqual([]); // a new chat
    runner.dispose();
  });

  it("drops the waiting tasks on sign-out, reporting each, and runs none of them later", async () => {
    const { runner, submitted, completed } = setup();
    agentStore.set({ isRunning: true });
    runner.onTask({ taskId: "t1", instructions: "first" });
    runner.onTask({ taskId: "t2", instructions: "second" });
    await runner.dropQueue("signed_out");
    agentStore.set(initialAgentState());
    await flush();
    expect(submitted).toEqual([]);
    expect(runner.queued).toBe(0);
    expect(completed).toEqual([
      { taskId: "t1", outcome: "error", reason: "signed_out", summary: "", conversationId: null },
      { taskId: "t2", outcome: "error", reason: "signed_out", summary: "", conversationId: null },
    ]);
    runner.dispose();
  });

  it("reports a refused task as not started and tries the next at once, in arrival order", async () => {
    const { runner, submitted, completed } = setup((text) => text !== "first");
    runner.onTask({ taskId: "t1", instructions: "first" });
    runner.onTask({ taskId: "t2", instructions: "second" });
    await vi.waitFor(() => expect(submitted).toEqual(["first", "second"]));
    expect(completed).toEqual([{ taskId: "t1", outcome: "error", reason: "not_started", summary: "", conversationId: null }]);
    runner.dispose();
  });

  it("completes the task with its own run's end, not another conversation's", async () => {
    const { runner, completed } = setup();
    runner.onTask({ taskId: "t1", instructions: "Do it" });
    await flush();
    runner.onConversationId("c1");
    runner.onRunEnded(ended("c9"));
    expect(completed).toEqual([]);
    runner.onRunEnded({ ...ended("c1", "partial", "Half"), reason: "step_limit" });
    await flush();
    expect(completed).toEqual([{ taskId: "t1", outcome: "partial", reason: "step_limit", summary: "Half", conversationId: "c1" }]);
    runner.dispose();
  });

  it("ignores the late events of a run that ended before its task was submitted", async () => {
    const { runner, completed } = setup();
    runner.onRunEnded(ended("c-old"));
    runner.onTask({ taskId: "t1", instructions: "Do it" });
    await flush();
    // A late echo of the earlier run comes in before this task's own events.
    runner.onConversationId("c-old");
    runner.onRunEnded(ended("c-old"));
    expect(completed).toEqual([]);
    runner.onConversationId("c-new");
    runner.onRunEnded(ended("c-new"));
    await flush();
    expect(completed).toEqual([{ taskId: "t1", outcome: "completed", reason: null, summary: "Done", conversationId: "c-new" }]);
    runner.dispose();
  });

  it("reports a run refused before it started, which names no conversation, and starts the next", async () => {
    const { runner, submitted, completed } = setup();
    runner.onTask({ taskId: "t1", instructions: "one" });
    runner.onTask({ taskId: "t2", instructions: "two" });
    await flush();
    expect(submitted).toEqual(["one"]);
    runner.onRunEnded({ conversationId: "", outcome: "error", reason: "not_signed_in", summary: "", writes: [] });
    await vi.waitFor(() => expect(submitted).toEqual(["one", "two"]));
    expect(completed[0]).toEqual({ taskId: "t1", outcome: "error", reason: "not_signed_in", summary: "", conversationId: null });
    runner.dispose();
  });
});
