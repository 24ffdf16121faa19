// The run module used by every view of the main window: one run flow per page, its event listeners
// registered while at least one view uses it.
import { useEffect } from "react";

import { invokeCommand, listenEvent, type UnlistenFn } from "../bridge";
import { createRunFlow, type SubmitOptions } from "../run/runFlow";
import { createSpeechQueue, createTicks, playChime, playClick, playScreenshot, playTyping } from "../run/sounds";
import { NOT_SIGNED_IN } from "../account/accountStore";
import { composerContext, type ComposerContext } from "../composer/contextStore";
import { firstTaskWatch, reportOnboardingStep } from "../onboarding/onboardingStore";
import { setTelemetryScreenGranted } from "../telemetry/installTelemetry";
import { agentStore } from "./agentStore";

export type { SubmitOptions };
export type Submit = (text: string, options?: SubmitOptions) => Promise<boolean>;

// The signed-in account's model; the page sets it once its account store exists.
let modelSource: () => string = () => {
  throw new Error(NOT_SIGNED_IN);
};
export function setModelSource(source: () => string) {
  modelSource = source;
}

export const ticks = createTicks();
export const speechQueue = createSpeechQueue();

export const runFlow = createRunFlow({
  invoke: invokeCommand,
  modelId: () => modelSource(),
  cues: { click: playClick, typing: playTyping, screenshot: playScreenshot, chime: playChime },
  ticks,
  speech: speechQueue,
  takeComposerContext: () => composerContext.take(),
  restoreComposerContext: (context) => composerContext.restore(context as ComposerContext),
  onTaskSent: (screenGranted) => {
    reportOnboardingStep("first_task_sent");
    firstTaskWatch.noteTaskSent();
    setTelemetryScreenGranted(screenGranted);
  },
  onTaskFinished: (ok) => firstTaskWatch.noteTaskFinished(ok),
});

// A view's send: composer context included.
export const submitTask: Submit = (text, options = {}) =>
  runFlow.submit(text, { includeComposerContext: true, ...options });

export const stopAgent = () => runFlow.stop();

let users = 0;
let unlisteners: Promise<UnlistenFn>[] = [];

function register() {
  unlisteners = Object.entries(runFlow.handlers).map(([name, handler]) =>
    listenEvent(name, (event) => handler(event.payload)).catch((error) => {
      console.error(`[useAgent] could not listen to ${name}:`, error);
      return () => {};
    }),
  );
}

function unregister() {
  const ending = unlisteners;
  unlisteners = [];
  for (const unlisten of ending) void unlisten.then((stop) => stop());
}

// Loads the two stored choices once per page.
let loaded = false;
function loadSettings() {
  if (loaded) return;
  loaded = true;
  invokeCommand<string>("get_run_mode").then(
    (mode) => agentStore.set({ selectedMode: mode === "browser" ? "browser" : "computer" }),
    () => console.error("[agentMode] failed to load run mode"),
  );
  invokeCommand<string>("get_permission_mode").then(
    (mode) => agentStore.set({ permissionMode: (mode as "smart") ?? "smart" }),
    () => console.error("[permissionMode] failed to load permission mode"),
  );
}

export function useAgent() {
  useEffect(() => {
    loadSettings();
    if (users++ === 0) register();
    return () => {
      if (--users === 0) unregister();
    };
  }, []);
  return { submit: submitTask, stop: stopAgent };
}
