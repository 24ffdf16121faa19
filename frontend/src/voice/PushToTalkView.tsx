// The voice window while the push-to-talk keys are held: the orb, the words heard so far, and on
// silence a card to try again. A finished text goes to the main window as a spoken request.
import { useRef, useState } from "react";

import { invokeCommand } from "../bridge";
import { ChordBadge } from "../shortcuts/ChordBadge";
import { useShortcuts } from "../shortcuts/shortcuts";
import { useEvent } from "../ui/useEvent";
import { initialPushToTalk, onPushToTalkEvent, type PushToTalkEvent, type VoiceHandoff } from "./pushToTalk";
import { VoiceOrb } from "./VoiceOrb";

async function handOff(handoff: VoiceHandoff) {
  await invokeCommand("hide_voice_window").catch(() => {});
  await invokeCommand("show_main_voice_response", { ...handoff }).catch((error) =>
    console.error("[voice] could not hand the request to the main window:", error),
  );
}

export function PushToTalkView() {
  const [state, setState] = useState(initialPushToTalk);
  // Events may arrive faster than renders; each works on the latest state.
  const latest = useRef(state);
  const apply = (event: PushToTalkEvent) => {
    const next = onPushToTalkEvent(latest.current, event);
    latest.current = next.state;
    setState(next.state);
    if (next.handoff) void handOff(next.handoff);
  };
  // The retry card names the chord of the mode last recorded in.
  const [talk, setTalk] = useState<"talk_computer" | "talk_browser">("talk_computer");
  const shortcuts = useShortcuts();
  useEvent<PushToTalkEvent["payload"]>("ptt:recording", (payload) => {
    const recording = payload as { recording?: boolean; mode?: string | null } | null;
    if (recording?.recording === true) setTalk(recording.mode === "browser" ? "talk_browser" : "talk_computer");
    apply({ name: "ptt:recording", payload } as PushToTalkEvent);
  });
  useEvent<string>("ptt:interim", (payload) => apply({ name: "ptt:interim", payload }));
  useEvent<{ text?: string }>("ptt:result", (payload) => apply({ name: "ptt:result", payload }));
  useEvent("ptt:error", (payload) => apply({ name: "ptt:error", payload }));

  const dismiss = () => {
    latest.current = { ...latest.current, phase: "recording" };
    setState(latest.current);
    invokeCommand("hide_voice_window").catch((error) => console.error("[voice] could not hide:", error));
  };

  const retry = state.phase === "retry";
  return (
    <div className="ptt-view" data-phase={state.phase}>
      <VoiceOrb active={!retry} volume={retry ? 0 : 0.3} size={180} />
      {retry ? (
        <div className="glass-card ptt-view__card" key="retry">
          <p className="ptt-view__title">No speech detected</p>
          <p className="ptt-view__line">
            Hold <ChordBadge as="kbd" shortcut={shortcuts[talk]} /> and speak
          </p>
          <button type="button" className="btn-soft" onClick={dismiss}>
            Dismiss
          </button>
        </div>
      ) : (
        <div className="glass-card ptt-view__card" key="live">
          {state.liveText ? (
            <span className="ptt-view__live">{state.liveText}</span>
          ) : (
            <span className="ptt-view__waiting sweep-text">Listening</span>
          )}
        </div>
      )}
    </div>
  );
}
