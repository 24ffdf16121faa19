// Tasks handed in by other programs (the task inbox): queued, started one at a time when the window
// is idle, and reported back with how their run ended.
import { agentStore, clearMessages, type AgentState, type RunEnded } from "../agent/agentStore";

export interface InboxTask {
  taskId: string;
  instructions: string;
}

export interface InboxDeps {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  submit: (text: string) => Promise<boolean>;
  // A routine run in flight or a run active.
  isAgentBusy?: () => boolean;
}

export function isIdle(state: AgentState): boolean {
  const shown = state.conversationId ? state.runResults[state.conversationId] : undefined;
  return (
    !state.isRunning &&
    state.pendingApproval === null &&
    state.needsUser === null &&
    state.screenRequest === null &&
    shown?.outcome !== "needs_user" &&
    state.inputText.trim() === ""
  );
}

export function createInboxRunner(deps: InboxDeps) {
  const queue: InboxTask[] = [];
  let inFlight: { taskId: string; conversationId: string | null } | null = null;
  let starting = false;
  // Conversations whose run ended before the task in flight was submitted: their late events are
  // not the task's.
  const endedBefore = new Set<string>();
  const ended = new Set<string>();

  async function report(taskId: string, outcome: string, reason: string | null, summary: string, conversationId: string | null) {
    try {
      await deps.invoke("complete_inbox_task", { taskId, outcome, reason, summary, conversationId });
    } catch (error) {
      console.error("[inbox] failed to complete inbox task", error);
    }
  }

  async function tryNext(): Promise<void> {
    if (starting || inFlight || queue.length === 0) return;
    if (!isIdle(agentStore.get()) || deps.isAgentBusy?.()) return;
    const task = queue.shift()!;
    starting = true;
    inFlight = { taskId: task.taskId, conversationId: null };
    endedBefore.clear();
    for (const id of ended) endedBefore.add(id);
    clearMessages();
    let started = false;
    try {
      started = await deps.submit(task.instructions);
    } catch (error) {
      console.error("[inbox] failed to start inbox task", error);
    }
    starting = false;
    if (!started) {
      if (inFlight?.taskId === task.taskId) inFlight = null;
      await report(task.taskId, "error", "not_started", "", null);
      return tryNext();
    }
  }

  // Sign-out: the tasks still waiting were handed in under the account that leaves; they are
  // reported as not started and never run for the next one.
  async function dropQueue(reason: string) {
    const dropped = queue.splice(0, queue.length);
    for (const task of dropped) await report(task.taskId, "error", reason, "", null);
  }

  function onTask(task: InboxTask) {
    queue.push(task);
    void tryNext();
  }

  function onConversationId(id: string) {
    if (inFlight && inFlight.conversationId === null && !endedBefore.has(id)) inFlight.conversationId = id;
  }

  function onRunEnded(payload: RunEnded) {
    const id = payload.conversationId ?? "";
    if (id) ended.add(id);
    if (!inFlight) return;
    if (id && endedBefore.has(id)) return;
    if (inFlight.conversationId !== null && id !== inFlight.conversationId) return;
    const task = inFlight;
    inFlight = null;
    void report(task.taskId, payload.outcome, payload.reason ?? null, payload.summary ?? "", id === "" ? null : id).then(
      () => tryNext(),
    );
  }

  // Starts the next task whenever the window passes from busy to idle.
  let wasIdle = isIdle(agentStore.get());
  const unsubscribe = agentStore.subscribe(() => {
    const idle = isIdle(agentStore.get());
    if (idle && !wasIdle) void tryNext();
    wasIdle = idle;
  });

  return {
    onTask,
    dropQueue,
    onConversationId,
    onRunEnded,
    // Looks again once whatever `isAgentBusy` reported has ended.
    retry: () => void tryNext(),
    dispose: unsubscribe,
    get queued() {
      return queue.length;
    },
    get inFlight() {
      return inFlight;
    },
  };
}
