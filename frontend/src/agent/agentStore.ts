// The main window's run state: the transcript, the open requests of a run and the run results,
// with the operations the run flow, the transcript and the cards use.
import { invokeCommand } from "../bridge";
import { createStore } from "../store";
import { completedText } from "../transcript/toolCard";

export type RunMode = "browser" | "computer";
export type PermissionMode = "smart" | "auto" | "ask_every_action";
export type ItemType = "info" | "thinking" | "action" | "bash" | "speak" | "approval" | "error";

export interface ActionRecord {
  action: string;
  coordinate?: unknown;
  start_coordinate?: unknown;
  text?: unknown;
  scroll_direction?: unknown;
  scroll_amount?: unknown;
}

export interface ChatItem {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: number;
  type?: ItemType;
  pending?: boolean;
  action?: ActionRecord;
  screenshot?: string;
  bashOutput?: string;
  exitCode?: number;
  audioData?: string;
}

// A new item as callers give it: the store adds id and time.
export type NewItem = Omit<ChatItem, "id" | "timestamp"> & { timestamp?: number };

export interface ApprovalRequest {
  id: string;
  toolName: string;
  summary: string;
  risk: string;
  scope: string;
  sensitive: string[];
  reversible: boolean;
  reason: string;
}

export interface NeedsUser {
  kind: "question" | "sign_in" | "blocker";
  prompt: string;
  options: string[];
  site?: string | null;
  conversationId: string;
  canShowBrowser: boolean;
}

export interface ScreenRequest {
  reason: string;
  conversationId: string;
}

export interface WriteRecord {
  tool: string;
  label: string;
  undo?: { tool: string; id: string };
}

export interface RunEnded {
  conversationId: string;
  outcome: string;
  reason: string | null;
  summary: string;
  writes: WriteRecord[];
}

export interface InterruptedRun {
  conversationId: string;
  title: string | null;
}

export interface AgentState {
  isRunning: boolean;
  messages: ChatItem[];
  inputText: string;
  selectedMode: RunMode | null;
  activeMode: RunMode | null;
  screenRequest: ScreenRequest | null;
  needsUser: NeedsUser | null;
  runResults: Record<string, RunEnded>;
  interruptedRun: InterruptedRun | null;
  permissionMode: PermissionMode;
  pendingApproval: ApprovalRequest | null;
  voiceMode: boolean;
  streamingText: string;
  streamingThinking: string;
  conversationId: string | null;
}

export function initialAgentState(): AgentState {
  return {
    isRunning: false,
    messages: [],
    inputText: "",
    selectedMode: null,
    activeMode: null,
    screenRequest: null,
    needsUser: null,
    runResults: {},
    interruptedRun: null,
    permissionMode: "smart",
    pendingApproval: null,
    voiceMode: false,
    streamingText: "",
    streamingThinking: "",
    conversationId: null,
  };
}

export const agentStore = createStore<AgentState>(initialAgentState());

// A random UUID; `crypto.randomUUID` exists only in secure contexts, which a page served from the
// program's own scheme need not be.
export function newUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// The store's clock and ids; tests replace both.
export const itemClock: { now: () => number; newId: () => string } = {
  now: () => Date.now(),
  newId: newUuid,
};

const USER_ECHO_MS = 15_000;
const REPLY_ECHO_MS = 10_000;

export function stripVoiceTags(text: string): string {
  return text.replaceAll("<voice_input>", "").replaceAll("</voice_input>", "");
}

// The transcript after adding `item`: the program echoes what the window already shows, and
// these rules keep one copy.
export function mergeItem(messages: ChatItem[], item: NewItem, now: number, newId: () => string): ChatItem[] {
  const last = messages[messages.length - 1];
  if (last && item.role === "user" && last.role === "user") {
    const text = stripVoiceTags(item.content).trim();
    const lastText = stripVoiceTags(last.content).trim();
    if (text !== "" && text === lastText && now - last.timestamp < USER_ECHO_MS) {
      if (item.screenshot && !last.screenshot) {
        return [...messages.slice(0, -1), { ...last, screenshot: item.screenshot }];
      }
      return messages;
    }
  }
  const spoken = (type?: ItemType) => type === "info" || type === "speak";
  if (
    last &&
    item.role === "assistant" &&
    last.role === "assistant" &&
    spoken(item.type) &&
    spoken(last.type) &&
    item.content.trim() === last.content.trim() &&
    now - last.timestamp < REPLY_ECHO_MS
  ) {
    if (item.type === last.type || (last.type === "speak" && item.type === "info")) return messages;
    // A spoken reply repeats the text shown: the spoken form takes its place.
    return [...messages.slice(0, -1), { ...item, id: last.id, timestamp: last.timestamp } as ChatItem];
  }
  const added: ChatItem = { ...item, id: newId(), timestamp: item.timestamp ?? now };
  if (item.type === "action" || item.type === "bash") added.pending = true;
  return [...messages, added];
}

export function addMessage(item: NewItem) {
  agentStore.set((state) => ({ messages: mergeItem(state.messages, item, itemClock.now(), itemClock.newId) }));
}

function append(item: NewItem): ChatItem {
  return { ...item, id: itemClock.newId(), timestamp: itemClock.now() };
}

export function commitAssistantInfo(text: string) {
  agentStore.set((state) => ({
    streamingText: "",
    messages: [...state.messages, append({ role: "assistant", type: "info", content: text })],
  }));
}

export function commitAssistantThinking(text: string) {
  agentStore.set((state) => ({
    streamingThinking: "",
    messages: [...state.messages, append({ role: "assistant", type: "thinking", content: text })],
  }));
}

function lastPendingIndex(messages: ChatItem[], type: ItemType): number {
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].type === type && messages[i].pending) return i;
  }
  return -1;
}

export function markLastActionComplete(screenshot?: string) {
  agentStore.set((state) => {
    const at = lastPendingIndex(state.messages, "action");
    if (at < 0) return {};
    const item = state.messages[at];
    const done: ChatItem = { ...item, pending: false, content: completedText(item.content), screenshot };
    if (screenshot === undefined) delete done.screenshot;
    const messages = [...state.messages];
    messages[at] = done;
    return { messages };
  });
}

export function updateLastBashWithResult(output: string, exitCode: number | undefined) {
  agentStore.set((state) => {
    const at = lastPendingIndex(state.messages, "bash");
    if (at < 0) return {};
    const messages = [...state.messages];
    messages[at] = { ...messages[at], pending: false, bashOutput: output, exitCode };
    return { messages };
  });
}

export function appendStreamingText(text: string) {
  agentStore.set((state) => ({ streamingText: state.streamingText + text }));
}

export function appendStreamingThinking(text: string) {
  agentStore.set((state) => ({ streamingThinking: state.streamingThinking + text }));
}

export function setRunResult(ended: RunEnded) {
  agentStore.set((state) => ({ runResults: { ...state.runResults, [ended.conversationId]: ended } }));
}

export function clearRunResult(id: string) {
  agentStore.set((state) => {
    if (!(id in state.runResults)) return {};
    const runResults = { ...state.runResults };
    delete runResults[id];
    return { runResults };
  });
}

export function clearPendingApproval(id?: string) {
  agentStore.set((state) =>
    id === undefined || state.pendingApproval?.id === id ? { pendingApproval: null } : {},
  );
}

// Both choices show at once; a refused store puts the previous one back.
export async function chooseMode(mode: RunMode) {
  const previous = agentStore.get().selectedMode;
  agentStore.set({ selectedMode: mode });
  try {
    await invokeCommand("set_run_mode", { mode });
  } catch {
    console.error("[agentStore] failed to save run mode");
    agentStore.set({ selectedMode: previous });
  }
}

export async function choosePermissionMode(mode: PermissionMode) {
  const previous = agentStore.get().permissionMode;
  agentStore.set({ permissionMode: mode });
  try {
    await invokeCommand("set_permission_mode", { mode });
  } catch {
    console.error("[agentStore] failed to save permission mode");
    agentStore.set({ permissionMode: previous });
  }
}

// A new chat: the transcript and what belongs to it go; results, approval and run flag stay.
export function clearMessages() {
  agentStore.set({
    messages: [],
    conversationId: null,
    streamingText: "",
    streamingThinking: "",
    voiceMode: false,
    screenRequest: null,
    needsUser: null,
  });
}

// What signing out leaves of the run state: nothing of the account's (the transcript, the draft,
// open requests, results and the offer to continue an interrupted run all go).
export function resetAgentState() {
  clearMessages();
  agentStore.set({ pendingApproval: null, isRunning: false, activeMode: null, inputText: "", runResults: {}, interruptedRun: null });
}
