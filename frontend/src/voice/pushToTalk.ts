// The push-to-talk view's state and what each event does to it. A finished recording's text is
// handed to the main window with the context of the recording that produced it.
export interface RecordingContext {
  screenshot: string | null;
  mode: string;
}

export interface PushToTalkState {
  phase: "recording" | "retry";
  liveText: string;
  context: RecordingContext | null;
}

export const initialPushToTalk: PushToTalkState = { phase: "recording", liveText: "", context: null };

export interface VoiceHandoff {
  text: string;
  screenshot: string | null;
  mode: string;
}

export type PushToTalkEvent =
  | { name: "ptt:recording"; payload: { recording?: boolean; mode?: string | null; screenshot?: string | null } }
  | { name: "ptt:interim"; payload: string }
  | { name: "ptt:result"; payload: { text?: string } }
  | { name: "ptt:error"; payload: unknown };

// The next state, and the hand-off to the main window when a result carries words.
export function onPushToTalkEvent(
  state: PushToTalkState,
  event: PushToTalkEvent,
): { state: PushToTalkState; handoff: VoiceHandoff | null } {
  switch (event.name) {
    case "ptt:recording":
      if (event.payload?.recording !== true) return { state, handoff: null };
      return {
        state: {
          phase: "recording",
          liveText: "",
          context: { screenshot: event.payload.screenshot ?? null, mode: event.payload.mode ?? "computer" },
        },
        handoff: null,
      };
    case "ptt:interim":
      return { state: { ...state, liveText: String(event.payload ?? "") }, handoff: null };
    case "ptt:result": {
      const text = typeof event.payload?.text === "string" ? event.payload.text : "";
      if (text.trim() === "") return { state: { ...state, phase: "retry", context: null }, handoff: null };
      const context = state.context;
      // "current" is the shortcut's own choice, not a run mode the main window can start.
      const mode = context && context.mode !== "current" ? context.mode : "computer";
      return {
        state: { ...state, context: null },
        handoff: { text, screenshot: context?.screenshot ?? null, mode },
      };
    }
    case "ptt:error":
      return { state: { ...state, context: null }, handoff: null };
  }
}
