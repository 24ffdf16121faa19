// The answer to a spoken request: what the agent says, or how far the run has come, with the
// controls to stop it, speak again, open the chat or dismiss it.
import { useEffect, useRef, useState } from "react";
import { Maximize2, Mic, Volume2, X } from "lucide-react";

import { invokeCommand } from "../bridge";
import { agentStore, type ChatItem, type RunMode } from "../agent/agentStore";
import { stopAgent } from "../agent/useAgent";
import { ChordBadge } from "../shortcuts/ChordBadge";
import { isUnavailable, useShortcuts } from "../shortcuts/shortcuts";
import { useStore } from "../store";
import { BrandMark } from "../ui/BrandMark";
import { WorkingDots } from "../ui/WorkingDots";
import { useWindowDrag } from "./useWindowDrag";

export function workingStatus(mode: RunMode | null): string {
  if (mode === "computer") return "Controlling your screen";
  if (mode === "browser") return "Working in background";
  return "Working on it";
}

export function spokenTextSize(text: string): number {
  if (text.length <= 100) return 21;
  if (text.length <= 200) return 17;
  return 14;
}

const NO_STEPS: ChatItem[] = [];
const SLIDE_MS = 280;

// The spoken text slides in; on a change the previous text slides out over it meanwhile.
function SpokenText({ text }: { text: string | null }) {
  const [leaving, setLeaving] = useState<string | null>(null);
  const previous = useRef(text);
  useEffect(() => {
    if (previous.current === text) return;
    setLeaving(previous.current);
    previous.current = text;
    const done = setTimeout(() => setLeaving(null), SLIDE_MS);
    return () => clearTimeout(done);
  }, [text]);
  return (
    <div className="voice-response__spoken-stack">
      {leaving && (
        <p key={`out-${leaving}`} className={`voice-response__spoken voice-response__spoken--out voice-response__spoken--${spokenTextSize(leaving)}`}>
          {leaving}
        </p>
      )}
      {text && (
        <p key={text} className={`voice-response__spoken voice-response__spoken--${spokenTextSize(text)}`}>
          {text}
        </p>
      )}
    </div>
  );
}

function lastSteps(messages: ChatItem[]): ChatItem[] {
  const steps = messages.filter((item) => item.type === "action" || item.type === "bash");
  return steps.length === 0 ? NO_STEPS : steps.slice(-5);
}

function pttFailed(error: unknown) {
  console.error("[voice] push-to-talk failed:", error);
}

export function VoiceResponseView(props: {
  working: boolean;
  spokenText: string | null;
  onExpand: () => void;
  onDismiss: () => void;
}) {
  const { working, spokenText, onExpand, onDismiss } = props;
  const { onMouseDown } = useWindowDrag();
  const selectedMode = useStore(agentStore, (state) => state.selectedMode);
  const activeMode = useStore(agentStore, (state) => state.activeMode);
  const messages = useStore(agentStore, (state) => state.messages);
  const steps = working ? lastSteps(messages) : NO_STEPS;
  const pressed = useRef(false);
  const stepsBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    stepsBox.current?.scrollTo({ top: stepsBox.current.scrollHeight });
  }, [steps]);

  const shortcuts = useShortcuts();
  const talk = shortcuts[selectedMode === "browser" ? "talk_browser" : "talk_computer"];
  const talkTitle = isUnavailable(talk) ? "Hold to speak" : `Hold to speak (${talk.chord})`;
  const release = () => {
    if (!pressed.current) return;
    pressed.current = false;
    invokeCommand("stop_ptt").catch(pttFailed);
  };

  return (
    <div className="app-panel app-panel--floating voice-response" data-mode="voiceResponse">
      <div className="voice-response__bar" onMouseDown={onMouseDown}>
        <BrandMark size="xs" />
        <span className="voice-response__spacer" />
        <button type="button" className="icon-btn" aria-label="Expand to chat" title="Expand to chat" onClick={onExpand}>
          <Maximize2 size={14} strokeWidth={2} />
        </button>
        <button type="button" className="icon-btn icon-btn--close" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      <div className="voice-response__centre">
        {spokenText ? (
          <SpokenText text={spokenText} />
        ) : working ? (
          <div className="voice-response__status">
            <WorkingDots />
            <span>{workingStatus(activeMode ?? selectedMode)}</span>
          </div>
        ) : (
          <p className="voice-response__hint">Tap expand to see the full chat</p>
        )}
      </div>
      {steps.length > 0 && (
        <div className="voice-response__steps" ref={stepsBox}>
          {steps.map((step) => (
            <div key={step.id} className="voice-response__step">
              <i className={step.pending ? "step-dot step-dot--pending" : "step-dot"} />
              <span>{step.content}</span>
            </div>
          ))}
        </div>
      )}
      <div className="voice-response__footer">
        <span className="voice-response__state">
          <Volume2 size={14} strokeWidth={2} />
          {working ? "Working" : "Done"}
        </span>
        <span className="voice-response__spacer" />
        {working ? (
          <button type="button" className="btn-soft" onClick={() => void stopAgent()}>
            Stop <ChordBadge as="kbd" shortcut={shortcuts.stop} />
          </button>
        ) : (
          <ChordBadge as="kbd" shortcut={talk} />
        )}
        <button
          type="button"
          className="voice-response__talk"
          title={talkTitle}
          aria-label={talkTitle}
          disabled={working}
          onMouseDown={() => {
            pressed.current = true;
            invokeCommand("start_ptt", { mode: selectedMode }).catch(pttFailed);
          }}
          onMouseUp={release}
          onMouseLeave={release}
        >
          <Mic size={16} strokeWidth={2} />
        </button>
      </div>
    </div>
  );
}
