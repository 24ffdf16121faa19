// The dictation pill: what the microphone hears while dictating, then how it ended.
import { useState } from "react";
import { AlertCircle, Check, MicOff } from "lucide-react";

import { BrandMark } from "../ui/BrandMark";
import { useEvent } from "../ui/useEvent";
import { dictationLook, initialDictation, onDictationEvent, type DictationEvent } from "./dictation";

// Seven bars, each with its own period and delay (see .dictation-wave__bar in the style sheet).
const WAVE = [0, 1, 2, 3, 4, 5, 6];

export function DictationView() {
  const [state, setState] = useState(initialDictation);
  const apply = (event: DictationEvent) => setState((current) => onDictationEvent(current, event));
  useEvent<DictationEvent["payload"]>("dictation:phase", (payload) => apply({ name: "dictation:phase", payload } as DictationEvent));
  useEvent<string>("dictation:interim", (payload) => apply({ name: "dictation:interim", payload }));

  const look = dictationLook(state.phase);
  return (
    <div className="dictation-window">
      <div className="dictation-pill" data-phase={state.phase}>
        <span className={`dictation-pill__badge dictation-pill__badge--${look.fill}`}>
          {look.ring && <span className="dictation-pill__ring" />}
          {look.badge === "mark" && <BrandMark size="xs" wordmark={false} />}
          {look.badge === "check" && <Check size={15} strokeWidth={2.4} />}
          {look.badge === "micOff" && <MicOff size={14} strokeWidth={2.2} />}
          {look.badge === "alert" && <AlertCircle size={15} strokeWidth={2.2} />}
        </span>
        {look.live ? (
          state.interim ? (
            <span className="dictation-pill__interim">
              <span>{state.interim}</span>
            </span>
          ) : (
            <span className="dictation-pill__waiting sweep-text">{look.waitingText}</span>
          )
        ) : (
          <span className="dictation-pill__message">{state.message}</span>
        )}
        {look.live && (
          <span className={look.waveMoving ? "dictation-wave" : "dictation-wave dictation-wave--still"} aria-hidden>
            {WAVE.map((index) => (
              <i key={index} className="dictation-wave__bar" />
            ))}
          </span>
        )}
      </div>
    </div>
  );
}
