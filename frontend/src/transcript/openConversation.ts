// A stored conversation turned back into transcript items, and shown.
import { agentStore, newUuid, stripVoiceTags, type ChatItem, type RunEnded } from "../agent/agentStore";
import { toolCard } from "./toolCard";

interface Block {
  type?: string;
  text?: string;
  thinking?: string;
  source?: { data?: string };
  id?: string;
  name?: string;
  input?: unknown;
  tool_use_id?: string;
  content?: Block[];
}

export interface StoredConversation {
  id: string;
  updated_at: number;
  voice_mode?: boolean;
  run_outcome?: { outcome?: string; reason?: string | null; summary?: string } | null;
  messages: { role: string; content: Block[] }[];
}

const OUTCOMES = ["completed", "partial", "blocked", "needs_user", "stopped", "step_limit", "error", "crashed"];
const EXIT_LINE = /^exit code: (-?\d+)\r?\n/;

function asObject(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function conversationItems(conversation: StoredConversation, newId: () => string = newUuid): ChatItem[] {
  const timestamp = conversation.updated_at * 1000;
  const items: ChatItem[] = [];
  const byToolUse = new Map<string, ChatItem>();
  for (const message of conversation.messages ?? []) {
    const blocks = Array.isArray(message.content) ? message.content : [];
    if (message.role === "user") {
      const results = blocks.filter((b) => b.type === "tool_result");
      if (results.length > 0) {
        for (const result of results) {
          const item = byToolUse.get(result.tool_use_id ?? "");
          if (!item) continue;
          for (const part of result.content ?? []) {
            if (part.type === "text" && part.text && item.type === "bash") {
              const exit = EXIT_LINE.exec(part.text);
              if (exit) {
                item.exitCode = Number(exit[1]);
                item.bashOutput = part.text.slice(exit[0].length);
              } else {
                delete item.exitCode;
                item.bashOutput = part.text;
              }
            } else if (part.type === "image" && part.source?.data) {
              item.screenshot = part.source.data;
            }
          }
        }
        continue;
      }
      const textAt = blocks.findIndex((b) => b.type === "text" && b.text);
      const before = textAt < 0 ? blocks : blocks.slice(0, textAt);
      const image = before.filter((b) => b.type === "image" && b.source?.data).pop();
      if (textAt < 0 && !image) continue;
      const item: ChatItem = {
        id: newId(),
        role: "user",
        content: textAt < 0 ? "" : stripVoiceTags(blocks[textAt].text!),
        timestamp,
      };
      if (image) item.screenshot = image.source!.data;
      items.push(item);
      continue;
    }
    for (const block of blocks) {
      if (block.type === "thinking" && block.thinking) {
        items.push({ id: newId(), role: "assistant", type: "thinking", content: block.thinking, timestamp });
      } else if (block.type === "text" && block.text) {
        items.push({ id: newId(), role: "assistant", type: "info", content: block.text, timestamp });
      } else if (block.type === "tool_use" && block.name) {
        const card = toolCard(block.name, asObject(block.input), false);
        const item: ChatItem = { id: newId(), role: "assistant", timestamp, pending: false, ...card };
        items.push(item);
        if (block.id) byToolUse.set(block.id, item);
      }
    }
  }
  return items;
}

// The stored outcome, when it is one the window knows.
export function storedRunResult(conversation: StoredConversation): RunEnded | null {
  const stored = conversation.run_outcome;
  if (!stored || !OUTCOMES.includes(String(stored.outcome))) return null;
  const reason = typeof stored.reason === "string" && /^[a-z_]{1,40}$/.test(stored.reason) ? stored.reason : null;
  return {
    conversationId: conversation.id,
    outcome: String(stored.outcome),
    reason,
    summary: String(stored.summary ?? "").slice(0, 4000),
    writes: [],
  };
}

export function openConversation(conversation: StoredConversation) {
  const result = storedRunResult(conversation);
  agentStore.set((state) => ({
    messages: conversationItems(conversation),
    conversationId: conversation.id,
    voiceMode: conversation.voice_mode === true,
    needsUser: null,
    runResults:
      result && !(conversation.id in state.runResults) ? { ...state.runResults, [conversation.id]: result } : state.runResults,
  }));
}
