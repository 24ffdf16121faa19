// What of a conversation may leave the computer for its cloud copy: screenshots never do, long
// texts and large web results are cut, and the messages go in batches of bounded size.
export const TEXT_CAP = 20_000;
export const SERVER_RESULT_CAP = 200_000;
export const BATCH_BUDGET = 1_500_000;
export const SUMMARY_CAP = 4_000;
export const SCREENSHOT_PLACEHOLDER = "[screenshot not synced]";

type Json = Record<string, unknown>;
export interface Message {
  role: string;
  content: unknown;
}

const isObject = (v: unknown): v is Json => v !== null && typeof v === "object" && !Array.isArray(v);

export function capText(text: string): string {
  return text.length > TEXT_CAP ? `${text.slice(0, TEXT_CAP)}…` : text;
}

const placeholder = () => ({ type: "text", text: SCREENSHOT_PLACEHOLDER });

function resultContent(content: unknown): unknown[] {
  if (typeof content === "string") return [{ type: "text", text: capText(content) }];
  if (!Array.isArray(content)) return [];
  return content.filter(isObject).map((item) => {
    if (item.type === "image") return placeholder();
    if (item.type === "text" && typeof item.text === "string") return { type: "text", text: capText(item.text) };
    return item;
  });
}

function block(b: Json): Json {
  switch (b.type) {
    case "image":
      return placeholder();
    case "text":
      return { type: "text", text: capText(typeof b.text === "string" ? b.text : "") };
    case "tool_result":
      return { ...b, content: resultContent(b.content) };
    case "web_search_tool_result":
    case "web_fetch_tool_result":
      if (JSON.stringify(b).length > SERVER_RESULT_CAP) {
        return { type: b.type, tool_use_id: b.tool_use_id, content: { type: `${b.type}_error`, error_code: "unavailable" } };
      }
      return b;
    default:
      return b;
  }
}

export function sanitizeMessages(messages: Message[]): Message[] {
  return messages.map((m) => ({
    role: m.role,
    content: (Array.isArray(m.content) ? m.content : []).filter(isObject).map(block),
  }));
}

// The messages from `start` on, cut in order so that no batch's JSON text passes the budget
// (a single larger message goes alone).
export function batchesFrom(messages: Message[], start: number): Message[][] {
  const batches: Message[][] = [];
  let current: Message[] = [];
  let size = 0;
  for (const message of messages.slice(start)) {
    const length = JSON.stringify(message).length;
    if (current.length > 0 && size + length > BATCH_BUDGET) {
      batches.push(current);
      current = [];
      size = 0;
    }
    current.push(message);
    size += length;
  }
  if (current.length > 0) batches.push(current);
  return batches;
}

export interface ThreadOutcome {
  outcome: string;
  outcomeReason: string | null;
  endSummary: string;
}

const OUTCOMES = ["completed", "partial", "blocked", "needs_user", "stopped", "step_limit", "error", "crashed"];

export function threadOutcome(stored: unknown): ThreadOutcome | null {
  if (!isObject(stored) || typeof stored.outcome !== "string" || !OUTCOMES.includes(stored.outcome)) return null;
  const reason = typeof stored.reason === "string" && /^[a-z_]{1,40}$/.test(stored.reason) ? stored.reason : null;
  const summary = typeof stored.summary === "string" ? stored.summary.slice(0, SUMMARY_CAP) : "";
  return { outcome: stored.outcome, outcomeReason: reason, endSummary: summary };
}

export function outcomeSignature(outcome: ThreadOutcome): string {
  return JSON.stringify([outcome.outcome, outcome.outcomeReason, outcome.endSummary]);
}
