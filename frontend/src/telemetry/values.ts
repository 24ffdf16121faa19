// The closed lists every reported value comes from, and the functions that map what the program
// says onto them. Nothing free-form leaves through these: an unknown value becomes the list's
// catch-all or the event is not made at all.

export type Mode = "computer" | "browser";
export type PermissionMode = "smart" | "auto" | "ask_every_action";
export type Failure =
  | "timed_out"
  | "no_mac"
  | "needs_screen"
  | "not_signed_in"
  | "model_unavailable"
  | "screen_control"
  | "browser_unavailable"
  | "network"
  | "other";
export type ActionKind = "screen" | "browser" | "api" | "shell" | "other";
export type Gate = "flagged_for_review" | "review_unavailable" | "ask_every_action" | "other";

export const PERMISSION_MODES: readonly string[] = ["smart", "auto", "ask_every_action"];
export const ACTION_CATEGORIES: readonly string[] = [
  "ok",
  "needs_screen",
  "fill_failed",
  "not_signed_in",
  "no_window",
  "app_not_running",
  "stale_ref",
  "network",
  "loop",
  "blocked_by_site",
  "denied",
  "invalid_input",
  "tool_error",
  "other",
];
export const FAILURES: readonly string[] = [
  "timed_out",
  "no_mac",
  "needs_screen",
  "not_signed_in",
  "model_unavailable",
  "screen_control",
  "browser_unavailable",
  "network",
  "other",
];
export const RISKS: readonly string[] = ["read", "write", "communicate", "destructive", "shell"];
export const SCOPES: readonly string[] = ["marrowlight", "browser", "os", "network"];
export const SENSITIVE: readonly string[] = ["phi", "billing", "messaging"];
export const TASK_OUTCOMES: readonly string[] = [
  "completed",
  "partial",
  "blocked",
  "needs_user",
  "needs_screen",
  "stopped",
  "step_limit",
  "crashed",
  "failed",
];

export function modeOf(value: unknown): Mode {
  return value === "computer" ? "computer" : "browser";
}

export function categoryOf(value: unknown): string {
  return typeof value === "string" && ACTION_CATEGORIES.includes(value) ? value : "other";
}

const FAILURE_RULES: [RegExp, Failure][] = [
  [/timed_out|timed out|timeout/, "timed_out"],
  [/no_mac_connected/, "no_mac"],
  [/needs your screen/, "needs_screen"],
  [/not signed in|unauthori[zs]ed|\b401\b/, "not_signed_in"],
  [/model_unavailable|model_unreachable|model request failed|api error|overloaded/, "model_unavailable"],
  [/computer init failed|computer error|accessibility|screen recording/, "screen_control"],
  [/browser/, "browser_unavailable"],
  [/network|connection|fetch failed|offline|dns/, "network"],
];

// The failure value of a text; null for an empty text.
export function classifyFailure(text: string | null | undefined): Failure | null {
  if (!text) return null;
  const lower = text.toLowerCase();
  for (const [rule, failure] of FAILURE_RULES) if (rule.test(lower)) return failure;
  return "other";
}

// The failure value of a run end's reason.
export function failureOfReason(reason: string | null | undefined): Failure {
  if (!reason) return "other";
  if (FAILURES.includes(reason)) return reason as Failure;
  if (reason === "api") return "model_unavailable";
  if (reason === "computer_unavailable") return "screen_control";
  return classifyFailure(reason.replaceAll("_", " ")) ?? "other";
}

const ELEMENT_TOOLS = ["ui_snapshot", "ui_act", "fill_fields", "ui_batch"];

export function actionKind(tool: string, mode: Mode): ActionKind {
  if (tool.startsWith("marrowlight_")) return "api";
  if (tool === "bash") return "shell";
  if (tool === "computer" || tool === "request_screen") return "screen";
  if (tool === "speak" || tool === "web_search" || tool === "web_fetch") return "other";
  if (ELEMENT_TOOLS.includes(tool)) return mode === "computer" ? "screen" : "browser";
  return mode === "computer" ? "other" : "browser";
}

export function gateOf(reason: unknown): Gate {
  const lower = typeof reason === "string" ? reason.toLowerCase() : "";
  if (lower.includes("flagged")) return "flagged_for_review";
  if (lower.includes("couldn't verify") || lower.includes("could not verify")) return "review_unavailable";
  if (lower.includes("every action")) return "ask_every_action";
  return "other";
}

export interface ApprovalFacts {
  tool: string;
  risk: string;
  scope: string;
  sensitive: string[];
  reversible: boolean;
  gate: Gate;
  permissionMode: PermissionMode;
}

const TOOL_NAME = /^[a-z][a-z0-9_]{0,63}$/;

// The facts of an approval request, or null when any of them is outside its list.
export function approvalFacts(request: unknown, permissionMode: PermissionMode): ApprovalFacts | null {
  if (!request || typeof request !== "object") return null;
  const r = request as Record<string, unknown>;
  if (typeof r.toolName !== "string" || !TOOL_NAME.test(r.toolName)) return null;
  if (typeof r.risk !== "string" || !RISKS.includes(r.risk)) return null;
  if (typeof r.scope !== "string" || !SCOPES.includes(r.scope)) return null;
  if (!Array.isArray(r.sensitive) || !r.sensitive.every((s) => typeof s === "string" && SENSITIVE.includes(s))) return null;
  if (typeof r.reversible !== "boolean") return null;
  return {
    tool: r.toolName,
    risk: r.risk,
    scope: r.scope,
    sensitive: [...new Set(r.sensitive as string[])],
    reversible: r.reversible,
    gate: gateOf(r.reason),
    permissionMode,
  };
}
