// The dictation pill's state and what each event does to it.
export type DictationPhase =
  | "listening"
  | "processing"
  | "inserted"
  | "copied"
  | "empty"
  | "error"
  | "disabled";

export interface DictationState {
  phase: DictationPhase;
  message: string | null;
  interim: string;
}

export const initialDictation: DictationState = { phase: "listening", message: null, interim: "" };

export type DictationEvent =
  | { name: "dictation:phase"; payload: { phase: DictationPhase; message?: string | null } }
  | { name: "dictation:interim"; payload: string };

export function onDictationEvent(state: DictationState, event: DictationEvent): DictationState {
  if (event.name === "dictation:interim") return { ...state, interim: String(event.payload ?? "") };
  const { phase, message } = event.payload;
  return {
    phase,
    message: message ?? null,
    // A new dictation starts with an empty line; "processing" keeps the words heard so far.
    interim: phase === "listening" ? "" : state.interim,
  };
}

export type BadgeIcon = "mark" | "check" | "micOff" | "alert";

export interface DictationLook {
  badge: BadgeIcon;
  fill: "blush" | "plumTint";
  ring: boolean;
  // Listening and processing show the words or a waiting text with a wave; the others a message.
  live: boolean;
  waitingText: string | null;
  waveMoving: boolean;
}

export function dictationLook(phase: DictationPhase): DictationLook {
  switch (phase) {
    case "listening":
      return { badge: "mark", fill: "blush", ring: true, live: true, waitingText: "Listening…", waveMoving: true };
    case "processing":
      return { badge: "mark", fill: "blush", ring: false, live: true, waitingText: "Finishing…", waveMoving: false };
    case "inserted":
    case "copied":
      return { badge: "check", fill: "blush", ring: false, live: false, waitingText: null, waveMoving: false };
    case "empty":
    case "disabled":
      return { badge: "micOff", fill: "plumTint", ring: false, live: false, waitingText: null, waveMoving: false };
    case "error":
      return { badge: "alert", fill: "plumTint", ring: false, live: false, waitingText: null, waveMoving: false };
  }
}
