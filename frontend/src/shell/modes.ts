// The main window's modes, the actions that move between them, and the window each mode asks the
// program for.
export type UiMode = "idle" | "expanded" | "running" | "help" | "voiceResponse" | "spotlight";

export interface ShellState {
  mode: UiMode;
  // The screenshot that came with the help shortcut; only held in "help".
  helpScreenshot: string | null;
}

export type ShellAction =
  | { type: "EXPAND" }
  | { type: "COLLAPSE" }
  | { type: "HELP"; screenshot: string }
  | { type: "HELP_CANCEL" }
  | { type: "HELP_SUBMIT" }
  | { type: "AGENT_START" }
  | { type: "AGENT_STOP" }
  | { type: "VOICE_RESPONSE" }
  | { type: "VOICE_DISMISS" }
  | { type: "VOICE_EXPAND" }
  | { type: "SPOTLIGHT" }
  | { type: "SPOTLIGHT_CANCEL" }
  | { type: "SPOTLIGHT_SUBMIT" };

function to(mode: UiMode): ShellState {
  return { mode, helpScreenshot: null };
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case "EXPAND":
    case "HELP_SUBMIT":
    case "VOICE_EXPAND":
    case "SPOTLIGHT_SUBMIT":
      return to("expanded");
    case "COLLAPSE":
    case "HELP_CANCEL":
    case "VOICE_DISMISS":
    case "SPOTLIGHT_CANCEL":
      return to("idle");
    case "HELP":
      return { mode: "help", helpScreenshot: action.screenshot };
    case "AGENT_START":
      // A spoken request starts a run while its answer is on screen; the answer view stays.
      return state.mode === "voiceResponse" ? state : to("running");
    case "AGENT_STOP":
      return state.mode === "running" ? to("expanded") : state;
    case "VOICE_RESPONSE":
      return to("voiceResponse");
    case "SPOTLIGHT":
      return to("spotlight");
  }
}

export type Placement = "bar" | "anchored" | "centered";

export interface WindowState {
  width: number;
  height: number;
  placement: Placement;
  focus?: boolean;
  reveal?: boolean;
}

// The arguments of set_window_state per mode; a missing focus or reveal means false.
export const modeWindowStates: Record<UiMode, WindowState> = {
  idle: { width: 280, height: 40, placement: "bar" },
  expanded: { width: 400, height: 520, placement: "anchored", focus: true },
  running: { width: 400, height: 520, placement: "anchored" },
  help: { width: 520, height: 420, placement: "centered", focus: true, reveal: true },
  voiceResponse: { width: 320, height: 400, placement: "anchored", reveal: true },
  spotlight: { width: 600, height: 72, placement: "centered", focus: true, reveal: true },
};

// The mode's entry, with reveal sent as true when it is forced (the floating bar was opened).
export function windowStateFor(mode: UiMode, forceReveal: boolean): WindowState {
  const state = modeWindowStates[mode];
  return forceReveal ? { ...state, reveal: true } : state;
}
