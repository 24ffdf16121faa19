// The main window once signed in: the mode machine, the window it asks for in each mode, and the
// view of each mode.
import { useCallback, useEffect, useReducer, useRef, useState } from "react";

import { invokeCommand } from "../bridge";
import { agentStore } from "../agent/agentStore";
import { runFlow, useAgent, type Submit } from "../agent/useAgent";
import { startRunServices } from "../run/RunSetup";
import { useStore } from "../store";
import { installTelemetry } from "../telemetry/installTelemetry";
import { useEvent } from "../ui/useEvent";
import { ChatFrame } from "./ChatFrame";
import { HelpView } from "./HelpView";
import { IdleBar } from "./IdleBar";
import { shellReducer, windowStateFor, type ShellAction, type ShellState } from "./modes";
import { SpotlightView } from "./SpotlightView";
import { VoiceResponseView } from "./VoiceResponseView";
import { hideMainWindow } from "./windowCommands";

interface Machine extends ShellState {
  // Counts changes of mode: the window is placed again only when the mode really changed.
  changes: number;
  // The change came from opening the floating bar, which always reveals the window.
  revealForced: boolean;
}

type MachineAction = ShellAction & { forceReveal?: boolean };

function machineReducer(state: Machine, action: MachineAction): Machine {
  const next = shellReducer(state, action);
  if (next === state) return state;
  if (next.mode === state.mode) return { ...state, ...next };
  return { ...next, changes: state.changes + 1, revealForced: action.forceReveal === true };
}

function placeWindow(state: ReturnType<typeof windowStateFor>) {
  invokeCommand("set_window_state", { ...state }).catch((error) =>
    console.error("[shell] could not place the window:", error),
  );
}

export function AppShell({ startExpanded = false, submit }: { startExpanded?: boolean; submit: Submit }) {
  const [machine, dispatch] = useReducer(machineReducer, {
    mode: startExpanded ? "expanded" : "idle",
    helpScreenshot: null,
    changes: 0,
    revealForced: false,
  });
  const [working, setWorking] = useState(false);
  const [spokenText, setSpokenText] = useState<string | null>(null);
  const mode = useRef(machine.mode);
  mode.current = machine.mode;
  const { stop } = useAgent();
  useEffect(() => startRunServices(runFlow.submit), []);
  useEffect(() => installTelemetry(), []);

  // At mount and on every change of mode.
  useEffect(() => {
    placeWindow(windowStateFor(machine.mode, machine.revealForced));
    document.body.classList.toggle("mini-window", machine.mode === "idle");
  }, [machine.changes]);
  useEffect(() => () => document.body.classList.remove("mini-window"), []);

  // A card that asks the user something takes the keyboard (Enter allows, Escape denies), with the
  // window where it already is.
  const pendingApproval = useStore(agentStore, (state) => state.pendingApproval);
  useEffect(() => {
    if (pendingApproval && (mode.current === "running" || mode.current === "expanded")) {
      placeWindow({ ...windowStateFor(mode.current, false), focus: true });
    }
  }, [pendingApproval]);

  useEvent("agent:started", () => {
    dispatch({ type: "AGENT_START" });
    setWorking(true);
  });
  useEvent("agent:stopped", () => {
    dispatch({ type: "AGENT_STOP" });
    setWorking(false);
  });
  useEvent<{ screenshot?: string | null } | null>("hotkey-help", (payload) => {
    const screenshot = payload?.screenshot;
    if (typeof screenshot === "string" && screenshot !== "") dispatch({ type: "HELP", screenshot });
  });
  useEvent<{ text?: string; screenshot?: string | null } | null>("voice:response", (payload) => {
    dispatch({ type: "VOICE_RESPONSE" });
    setSpokenText(null);
    agentStore.set({ voiceMode: true });
    void submit(String(payload?.text ?? ""), { contextScreenshot: payload?.screenshot ?? null });
  });
  useEvent<{ text?: string } | null>("agent:speak", (payload) => setSpokenText(payload?.text ?? null));
  useEvent("hotkey-spotlight", () => dispatch({ type: "SPOTLIGHT" }));
  useEvent("window:blur", () => {
    if (mode.current !== "spotlight") return;
    dispatch({ type: "SPOTLIGHT_CANCEL" });
    hideMainWindow();
  });
  useEvent("floating-bar:open", () => {
    if (mode.current === "idle") dispatch({ type: "EXPAND", forceReveal: true });
    else placeWindow(windowStateFor(mode.current, true));
  });
  useEvent("floating-bar:collapse", () => dispatch({ type: "COLLAPSE" }));

  const act = useCallback((action: ShellAction) => dispatch(action), []);

  switch (machine.mode) {
    case "idle":
      return <IdleBar onExpand={() => act({ type: "EXPAND" })} />;
    case "help":
      return <HelpView screenshot={machine.helpScreenshot ?? ""} act={act} submit={submit} />;
    case "spotlight":
      return <SpotlightView act={act} submit={submit} />;
    case "voiceResponse":
      return (
        <VoiceResponseView
          working={working}
          spokenText={spokenText}
          onExpand={() => act({ type: "VOICE_EXPAND" })}
          onDismiss={() => {
            act({ type: "VOICE_DISMISS" });
            setSpokenText(null);
            hideMainWindow();
          }}
        />
      );
    case "expanded":
    case "running":
      return <ChatFrame onCollapse={() => act({ type: "COLLAPSE" })} submit={submit} stop={() => void stop()} />;
  }
}
