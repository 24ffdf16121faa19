// The expanded panel's frame: the interrupted-run banner, the transcript, the cards that need the
// user and, while a run is active, its working status and stop button. The composer, history and
// settings come with the chat views.
import { Square, X } from "lucide-react";

import { agentStore } from "../agent/agentStore";
import { NeedCards } from "../approvals/Cards";
import { RUN_MODES } from "../approvals/labels";
import { callWorkspaceTool } from "../backend/workspaceTool";
import { invokeCommand } from "../bridge";
import type { Submit } from "../agent/useAgent";
import { InterruptedBanner } from "../run/RunSetup";
import { useStore } from "../store";
import { Transcript } from "../transcript/Transcript";
import { useWindowDrag } from "./useWindowDrag";

function WorkingStatus() {
  const active = useStore(agentStore, (s) => s.activeMode ?? s.selectedMode);
  const mode = RUN_MODES[active ?? "computer"];
  return (
    <span className="working-status" title={mode.description}>
      <span className="sweep-text">{mode.working}</span>
    </span>
  );
}

export function ChatFrame({ onCollapse, submit, stop }: { onCollapse: () => void; submit: Submit; stop: () => void }) {
  const { onMouseDown } = useWindowDrag();
  const running = useStore(agentStore, (s) => s.isRunning);
  return (
    <div className="app-panel chat-frame" data-mode="expanded">
      <div className="chat-frame__bar" onMouseDown={onMouseDown}>
        {running && <WorkingStatus />}
        <span className="chat-frame__spacer" />
        {running && (
          <button type="button" className="btn-soft chat-frame__stop" onClick={stop}>
            <Square size={11} /> Stop
          </button>
        )}
        <button type="button" className="icon-btn icon-btn--close" aria-label="Collapse" title="Collapse" onClick={onCollapse}>
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      <InterruptedBanner submit={(text, options) => submit(text, options)} />
      <div className="chat-frame__body scroll-fade">
        <Transcript submit={(text) => void submit(text)} callWorkspaceTool={callWorkspaceTool} />
      </div>
      <NeedCards invoke={invokeCommand} submit={(text, options) => void submit(text, options)} />
    </div>
  );
}
