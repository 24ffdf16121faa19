// The run flow of the main window: submitting a task, stopping, and what the window does on each
// event of a run.
import {
  addMessage,
  agentStore,
  appendStreamingText,
  appendStreamingThinking,
  clearPendingApproval,
  clearRunResult,
  commitAssistantInfo,
  commitAssistantThinking,
  markLastActionComplete,
  setRunResult,
  stripVoiceTags,
  updateLastBashWithResult,
  type ApprovalRequest,
  type NeedsUser,
  type RunEnded,
  type RunMode,
  type ScreenRequest,
} from "../agent/agentStore";
import { toolCard } from "../transcript/toolCard";
import type { SpeechQueue, Ticks } from "./sounds";

export const CONTINUE_TEXT = "Continue where you left off.";

export interface Cues {
  click(): void;
  typing(): void;
  screenshot(): void;
  chime(): void;
}

export interface RunFlowDeps {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  // The signed-in account's model; throws "Not signed in. …" without one.
  modelId: () => string;
  cues: Cues;
  ticks: Ticks;
  speech: SpeechQueue;
  // Context references and attachments of the composer, taken (emptied) and put back.
  takeComposerContext?: () => { contextRefs: unknown[]; attachments: string[] };
  restoreComposerContext?: (context: { contextRefs: unknown[]; attachments: string[] }) => void;
  // Setup progress and usage reports: a task was handed to the program; a task ended (ok unless it
  // failed or was stopped).
  onTaskSent?: (screenGranted: boolean) => void;
  onTaskFinished?: (ok: boolean) => void;
}

export interface SubmitOptions {
  contextScreenshot?: string | null;
  screenGranted?: boolean;
  clearInput?: boolean;
  includeComposerContext?: boolean;
}

export interface AgentUpdate {
  update_type: string;
  message?: string;
  tool_name?: string;
  tool_input?: unknown;
  screenshot?: string;
  exit_code?: number;
  mode?: string;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return `Error: ${error.message}`;
  return String(error);
}

function parseInput(input: unknown): Record<string, unknown> {
  let value = input;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      value = {};
    }
  }
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// Which cue a new card plays, if any.
export function cueFor(toolName: string, action: string | undefined, content: string): "click" | "typing" | null {
  if ((action !== undefined && (action.includes("click") || action === "mouse_move")) || toolName === "click" || toolName === "hover") {
    return "click";
  }
  if (action === "type" || action === "key" || ["fill", "fill_form", "press_key"].includes(toolName)) return "typing";
  if (toolName === "navigate_page" || content.toLowerCase().includes("navigat")) return "click";
  return null;
}

export function historyOf(messages = agentStore.get().messages) {
  return messages
    .filter((m) => m.role === "user" || (m.type !== undefined && ["thinking", "info", "speak"].includes(m.type)))
    .map((m) => ({ role: m.role, content: m.content }));
}

export function createRunFlow(deps: RunFlowDeps) {
  // Whether "agent:run-ended" came since the run's "started".
  let runEndedSeen = false;

  async function submit(rawText: string, options: SubmitOptions = {}): Promise<boolean> {
    const text = rawText.trim();
    const state = agentStore.get();
    if (text === "" || state.isRunning) {
      console.log(`[useAgent] submit blocked: text=${text !== ""} isRunning=${state.isRunning}`);
      return false;
    }
    const history = historyOf(state.messages);
    const { conversationId, voiceMode } = state;
    if (options.clearInput) agentStore.set({ inputText: "" });
    agentStore.set({ needsUser: null });
    if (conversationId) clearRunResult(conversationId);
    const context =
      options.includeComposerContext && deps.takeComposerContext ? deps.takeComposerContext() : { contextRefs: [], attachments: [] };
    const shown = stripVoiceTags(text);
    const screenshot = options.contextScreenshot ?? undefined;
    addMessage({ role: "user", content: shown, ...(screenshot ? { screenshot } : {}) });
    try {
      const model = deps.modelId();
      try {
        globalThis.localStorage?.setItem("marrowlight.computer.firstTaskRun", "1");
      } catch {
        // storage refused: the onboarding hint shows once more
      }
      const screenGranted = options.screenGranted === true;
      deps.onTaskSent?.(screenGranted);
      console.log(
        `[useAgent] invoking run_agent: ${text.slice(0, 50)} model=${model} screenGranted=${screenGranted} voiceMode=${voiceMode} conversationId=${conversationId}`,
      );
      await deps.invoke("run_agent", {
        instructions: text,
        model,
        screenGranted,
        voiceMode,
        history,
        contextScreenshot: options.contextScreenshot ?? null,
        conversationId,
        attachments: context.attachments,
        contextRefs: context.contextRefs,
      });
      return true;
    } catch (error) {
      if (options.includeComposerContext) deps.restoreComposerContext?.(context);
      addMessage({ role: "user", content: shown, ...(screenshot ? { screenshot } : {}) });
      addMessage({ role: "assistant", type: "error", content: errorText(error) });
      deps.onTaskFinished?.(false);
      agentStore.set({ isRunning: false });
      return false;
    }
  }

  async function stop() {
    try {
      await deps.invoke("stop_agent");
    } catch (error) {
      console.error("[useAgent] stop failed:", error);
      return;
    }
    agentStore.set({ isRunning: false });
    deps.invoke("hide_border_overlay").catch(() => {});
  }

  function endOfRun() {
    agentStore.set({ isRunning: false });
    deps.invoke("hide_border_overlay").catch(() => {});
    deps.speech.onDrained = null;
    deps.ticks.stop();
  }

  function onUpdate(update: AgentUpdate) {
    const message = update.message ?? "";
    switch (update.update_type) {
      case "started": {
        const mode = update.mode === "computer" || update.mode === "browser" ? (update.mode as RunMode) : null;
        agentStore.set({ isRunning: true, activeMode: mode, screenRequest: null, needsUser: null });
        runEndedSeen = false;
        if (mode === "computer") deps.invoke("show_border_overlay").catch(() => {});
        if (agentStore.get().voiceMode) {
          deps.ticks.start();
          deps.speech.onDrained = () => deps.ticks.resume();
        }
        return;
      }
      case "user_message":
        addMessage({ role: "user", content: stripVoiceTags(message), ...(update.screenshot ? { screenshot: update.screenshot } : {}) });
        return;
      case "thinking":
        commitAssistantThinking(message);
        return;
      case "response":
        commitAssistantInfo(message);
        return;
      case "notice":
        addMessage({ role: "assistant", type: "info", content: message });
        return;
      case "approval":
        addMessage({ role: "assistant", type: "approval", content: message });
        return;
      case "tool": {
        if (!update.tool_name) return;
        const card = toolCard(update.tool_name, parseInput(update.tool_input), true);
        addMessage({ role: "assistant", content: card.content, type: card.type, ...(card.action ? { action: card.action } : {}) });
        const cue = cueFor(update.tool_name, card.action?.action, card.content);
        if (cue === "click") deps.cues.click();
        else if (cue === "typing") deps.cues.typing();
        return;
      }
      case "screenshot":
        markLastActionComplete(update.screenshot);
        deps.cues.screenshot();
        return;
      case "tool_result":
      case "browser_result":
      case "web_result":
        markLastActionComplete();
        return;
      case "bash_result":
        updateLastBashWithResult(message, update.exit_code);
        return;
      case "finished":
        endOfRun();
        if (message === "Stopped" && !runEndedSeen) {
          addMessage({ role: "assistant", type: "error", content: "Interrupted" });
        } else if (!agentStore.get().voiceMode) {
          deps.cues.chime();
        }
        deps.onTaskFinished?.(message !== "Stopped");
        return;
      case "error":
        deps.onTaskFinished?.(false);
        endOfRun();
        addMessage({ role: "assistant", type: "error", content: message });
        return;
    }
  }

  const handlers: Record<string, (payload: unknown) => void> = {
    "agent-update": (payload) => onUpdate(payload as AgentUpdate),
    "agent-stream": (payload) => {
      const chunk = payload as { type?: string; text?: string };
      if (typeof chunk?.text !== "string") return;
      if (chunk.type === "thinking_delta") appendStreamingThinking(chunk.text);
      else if (chunk.type === "text_delta") appendStreamingText(chunk.text);
    },
    "agent:message": () => agentStore.set({ streamingText: "", streamingThinking: "" }),
    "agent:conversation_id": (payload) => agentStore.set({ conversationId: String(payload) }),
    "agent:speak": (payload) => {
      const { audio, text } = (payload ?? {}) as { audio?: string; text?: string };
      console.log(`[voice] Speaking: ${String(text ?? "").slice(0, 50)}...`);
      addMessage({ role: "assistant", type: "speak", content: String(text ?? ""), ...(audio ? { audioData: audio } : {}) });
      deps.ticks.mute();
      if (audio) deps.speech.enqueue(audio);
    },
    "agent:voice_mode": (payload) => {
      console.log("[voice] Voice mode restored:", payload);
      agentStore.set({ voiceMode: payload === true });
    },
    "agent:stopped": () => {
      agentStore.set({ isRunning: false });
      clearPendingApproval();
    },
    "agent:approval-request": (payload) => agentStore.set({ pendingApproval: payload as ApprovalRequest }),
    "agent:approval-resolved": (payload) => clearPendingApproval(String(payload)),
    "agent:needs-screen": (payload) => agentStore.set({ screenRequest: payload as ScreenRequest }),
    "agent:needs-user": (payload) => agentStore.set({ needsUser: payload as NeedsUser }),
    "agent:run-ended": (payload) => {
      runEndedSeen = true;
      const ended = payload as RunEnded;
      if (ended?.conversationId) setRunResult(ended);
    },
    "agent:run-mode-changed": (payload) => agentStore.set({ selectedMode: payload as RunMode }),
    "agent:permission-mode-changed": (payload) =>
      agentStore.set({ permissionMode: payload as ReturnType<typeof agentStore.get>["permissionMode"] }),
  };

  return { submit, stop, handlers };
}

export type RunFlow = ReturnType<typeof createRunFlow>;
