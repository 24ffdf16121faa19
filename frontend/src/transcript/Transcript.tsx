// The scrolling middle of the chat panel: the items, the summary of the run that ended, and the
// model's thinking and text while they stream.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Brain, ChevronDown, Loader2, Repeat } from "lucide-react";

import { agentStore, type RunEnded } from "../agent/agentStore";
import { useStore } from "../store";
import { CONTINUE_TEXT } from "../run/runFlow";
import { ItemView } from "./ItemView";
import { Markdown } from "./Markdown";
import { useOncePerFrame } from "./useOncePerFrame";

export type WorkspaceCall = (tool: string, args: Record<string, unknown>) => Promise<unknown>;

const CONTINUE_WORD = '"continue"';

// The outcome line of a run result: its text and whether it offers "Continue".
export function outcomeLine(result: RunEnded): { text: string; canContinue: boolean } | null {
  if (result.outcome === "completed" || result.outcome === "needs_user") return null;
  if (result.reason === "network") return { text: "Lost connection to Marrowlight", canContinue: true };
  switch (result.outcome) {
    case "stopped":
      return { text: "Stopped by you", canContinue: false };
    case "step_limit":
      return { text: `Reached the step limit — say ${CONTINUE_WORD} to keep going`, canContinue: true };
    case "error":
    case "crashed":
      return { text: `Something went wrong — say ${CONTINUE_WORD} to retry from here`, canContinue: true };
    case "blocked":
      return { text: "Blocked — see the message above", canContinue: false };
    case "partial":
      return { text: "Partly done — see what's left above", canContinue: true };
  }
  return null;
}

type UndoState = "idle" | "undoing" | "undone" | "failed";

export function RunEndedSummary({
  result,
  firstUserText,
  submit,
  callWorkspaceTool,
  onSaveRoutine,
}: {
  result: RunEnded;
  firstUserText: string;
  submit: (text: string) => void;
  callWorkspaceTool: WorkspaceCall;
  onSaveRoutine?: (text: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const [states, setStates] = useState<UndoState[]>([]);
  useEffect(() => {
    setOpen(false);
    setStates([]);
  }, [result]);
  const line = outcomeLine(result);
  const canSave = (result.outcome === "completed" || result.outcome === "partial") && firstUserText.trim() !== "" && onSaveRoutine;
  if (!line && result.writes.length === 0 && !canSave) return null;
  const set = (i: number, state: UndoState) =>
    setStates((old) => {
      const next = [...old];
      next[i] = state;
      return next;
    });
  const undo = async (i: number) => {
    const write = result.writes[i];
    if (!write.undo) return;
    set(i, "undoing");
    try {
      await callWorkspaceTool("undo_computer_write", { tool: write.undo.tool, id: write.undo.id, threadId: result.conversationId });
      set(i, "undone");
    } catch (error) {
      console.error("[run-ended] undo failed", error);
      set(i, "failed");
    }
  };
  return (
    <div className="run-ended" data-outcome={result.outcome}>
      {line && (
        <div className="run-ended__line">
          <span>{line.text}</span>
          {line.canContinue && (
            <button type="button" className="btn-soft" onClick={() => submit(CONTINUE_TEXT)}>
              Continue
            </button>
          )}
        </div>
      )}
      {result.writes.length > 0 && (
        <div className="run-ended__changes">
          <button type="button" className="run-ended__toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
            Changes made ({result.writes.length}) <ChevronDown size={12} className={open ? "chevron--open" : ""} />
          </button>
          {open && (
            <ul className="run-ended__writes">
              {result.writes.map((write, i) => {
                const state = states[i] ?? "idle";
                return (
                  <li key={i} className={`run-ended__write${state === "undone" ? " run-ended__write--undone" : ""}`}>
                    <span className="run-ended__label" title={write.label}>
                      {write.label}
                    </span>
                    {write.undo &&
                      (state === "undone" ? (
                        <span className="run-ended__undone">Undone</span>
                      ) : (
                        <button
                          type="button"
                          className={`btn-soft${state === "failed" ? " btn-soft--accent" : ""}`}
                          disabled={state === "undoing"}
                          title={state === "failed" ? "Couldn't undo. Try again." : undefined}
                          onClick={() => void undo(i)}
                        >
                          {state === "undoing" && <Loader2 size={12} className="spin" />}
                          {state === "failed" ? "Retry undo" : "Undo"}
                        </button>
                      ))}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
      {canSave && (
        <button type="button" className="btn-soft" onClick={() => onSaveRoutine!(firstUserText)}>
          <Repeat size={12} /> Save as routine
        </button>
      )}
    </div>
  );
}

function ThinkingPane({ text, running }: { text: string; running: boolean }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (running && box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [text, running]);
  return (
    <div className="thinking-pane">
      <button type="button" className="thinking-pane__toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Brain size={13} /> <span className={running ? "sweep-text" : ""}>{running ? "Thinking" : "Thought"}</span>
        <ChevronDown size={12} className={open ? "chevron--open" : ""} />
      </button>
      <div ref={box} className={`thinking-pane__box${open ? " thinking-pane__box--open" : ""}`}>
        <Markdown text={text} streaming />
      </div>
    </div>
  );
}

export function Transcript({
  submit,
  callWorkspaceTool,
  onSaveRoutine,
  empty,
}: {
  submit: (text: string) => void;
  callWorkspaceTool: WorkspaceCall;
  onSaveRoutine?: (text: string) => void;
  // Shown inside the empty transcript.
  empty?: ReactNode;
}) {
  const messages = useStore(agentStore, (s) => s.messages);
  const streamingText = useStore(agentStore, (s) => s.streamingText);
  // Rendered per frame, not per piece; an ended stream ("") goes at once.
  const shownText = useOncePerFrame(streamingText, (text) => text === "");
  const streamingThinking = useStore(agentStore, (s) => s.streamingThinking);
  const isRunning = useStore(agentStore, (s) => s.isRunning);
  const result = useStore(agentStore, (s) => (s.conversationId ? s.runResults[s.conversationId] : undefined));
  const anchor = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  // Braced: newer engines return a promise from scrollIntoView, which React would take for a
  // cleanup function.
  useEffect(() => {
    anchor.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [messages]);
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      if (root.current) root.current.scrollTop = root.current.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [streamingText, streamingThinking]);
  // When a run stops, and when its end (the summary) shows: a stop from the window ends the run
  // before the program's summary arrives, which would otherwise sit below the fold.
  useEffect(() => {
    if (!isRunning) anchor.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [isRunning, result]);
  if (messages.length === 0 && streamingText === "" && streamingThinking === "") {
    return (
      <div className="transcript transcript--empty" data-testid="transcript">
        {empty}
      </div>
    );
  }
  const firstUser = messages.find((m) => m.role === "user")?.content ?? "";
  return (
    <div className="transcript" ref={root} data-testid="transcript">
      {messages.map((item) => (
        <ItemView key={item.id} item={item} />
      ))}
      {!isRunning && result && (
        <RunEndedSummary
          result={result}
          firstUserText={firstUser}
          submit={submit}
          callWorkspaceTool={callWorkspaceTool}
          onSaveRoutine={onSaveRoutine}
        />
      )}
      {streamingThinking !== "" && <ThinkingPane text={streamingThinking} running={isRunning} />}
      {shownText !== "" && (
        <div className="reply-row reply-row--streaming">
          <Markdown text={shownText} streaming />
        </div>
      )}
      <div ref={anchor} />
    </div>
  );
}
