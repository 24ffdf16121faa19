// The main window's run state. Only what the shell, the sign-in gate and the voice reply view
// read or reset is here; the run flow fills the rest in.
import { createStore } from "../store";

export type RunMode = "browser" | "computer";

export interface ChatItem {
  id: string;
  role: "user" | "assistant";
  content: string;
  timestamp: number;
  type?: "info" | "thinking" | "action" | "bash" | "speak" | "approval" | "error";
  pending?: boolean;
}

export interface AgentState {
  isRunning: boolean;
  messages: ChatItem[];
  selectedMode: RunMode | null;
  activeMode: RunMode | null;
  screenRequest: unknown | null;
  needsUser: unknown | null;
  pendingApproval: { id?: string } | null;
  voiceMode: boolean;
  streamingText: string;
  streamingThinking: string;
  conversationId: string | null;
}

export function initialAgentState(): AgentState {
  return {
    isRunning: false,
    messages: [],
    selectedMode: null,
    activeMode: null,
    screenRequest: null,
    needsUser: null,
    pendingApproval: null,
    voiceMode: false,
    streamingText: "",
    streamingThinking: "",
    conversationId: null,
  };
}

export const agentStore = createStore<AgentState>(initialAgentState());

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

// What signing out leaves of the run state: nothing of the account's.
export function resetAgentState() {
  clearMessages();
  agentStore.set({ pendingApproval: null, isRunning: false, activeMode: null });
}
