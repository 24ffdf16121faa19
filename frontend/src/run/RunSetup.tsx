// What the main window starts once per page load: the inbox runner and the question whether the
// last run was cut off by a quit; and the banner that offers to continue it.
import { agentStore, type InterruptedRun, type RunEnded } from "../agent/agentStore";
import { invokeCommand, listenEvent } from "../bridge";
import { useStore } from "../store";
import { openConversation, type StoredConversation } from "../transcript/openConversation";
import { openConversationById } from "../history/history";
import { createInboxRunner, type InboxTask } from "./inboxRunner";
import { CONTINUE_TEXT } from "./runFlow";
import { isAgentBusy, routineRunStore } from "../routines/stores";

type PlainSubmit = (text: string, options?: { includeComposerContext?: boolean }) => Promise<boolean>;

let started = false;
let inboxRunner: ReturnType<typeof createInboxRunner> | null = null;

// Sign-out: the inbox tasks waiting under the account that leaves never run for the next one.
export function dropInboxQueue() {
  void inboxRunner?.dropQueue("signed_out");
}

export function startRunServices(submit: PlainSubmit) {
  if (started) return;
  started = true;
  const runner = createInboxRunner({
    invoke: invokeCommand,
    submit: (text) => submit(text, { includeComposerContext: false }),
    isAgentBusy,
  });
  inboxRunner = runner;
  // A routine run frees the agent only after its report, when the window is idle already.
  routineRunStore.subscribe(() => {
    if (routineRunStore.get().runId === null) runner.retry();
  });
  Promise.all([
    listenEvent<InboxTask>("agent:inbox-task", (e) => runner.onTask(e.payload)),
    listenEvent<string>("agent:conversation_id", (e) => runner.onConversationId(String(e.payload))),
    listenEvent<RunEnded>("agent:run-ended", (e) => runner.onRunEnded(e.payload)),
  ]).then(
    () => invokeCommand("inbox_listener_ready").catch(() => console.error("[inbox] could not start listening for tasks")),
    () => console.error("[inbox] could not start listening for tasks"),
  );
  invokeCommand<InterruptedRun | null>("take_interrupted_run").then(
    (record) => {
      if (record) agentStore.set({ interruptedRun: record });
    },
    (error) => console.error("[resume] failed to read interrupted run", error),
  );
}


export function InterruptedBanner({ submit }: { submit: PlainSubmit }) {
  const interrupted = useStore(agentStore, (s) => s.interruptedRun);
  const running = useStore(agentStore, (s) => s.isRunning);
  if (!interrupted || running) return null;
  const resume = async () => {
    agentStore.set({ interruptedRun: null });
    try {
      const conversation = await openConversationById(interrupted.conversationId);
      if (!conversation) return;
      openConversation(conversation as unknown as StoredConversation);
      await submit(CONTINUE_TEXT, { includeComposerContext: false });
    } catch (error) {
      console.error("Failed to continue interrupted run:", error);
    }
  };
  return (
    <div className="interrupted-banner" role="status">
      <span>Your last task was interrupted — {interrupted.title || "Untitled"}</span>
      <button type="button" className="btn-soft" onClick={() => void resume()}>
        Continue
      </button>
      <button type="button" className="btn-soft" onClick={() => agentStore.set({ interruptedRun: null })}>
        Dismiss
      </button>
    </div>
  );
}
