// The words the cards, the run views and the settings use for scopes, sensitive data, questions,
// run modes and permission modes.
import type { ApprovalRequest } from "../agent/agentStore";

export const SCREEN_GRANT_TEXT = "You can use my screen now. Continue the task.";
export const DONE_CONTINUE_TEXT = "Done — continue.";

export const SCOPE_LABELS: Record<string, string> = {
  marrowlight: "Marrowlight",
  browser: "Browser",
  os: "Your computer",
  network: "Network",
};

export const SENSITIVE_LABELS: Record<string, string> = {
  phi: "Patient data",
  billing: "Billing",
  messaging: "Messaging",
};

export const QUESTION_KINDS: Record<string, { title: string; continues: boolean }> = {
  question: { title: "Question", continues: false },
  sign_in: { title: "Sign in needed", continues: true },
  blocker: { title: "Needs you", continues: true },
};

export const RUN_MODES = {
  browser: {
    label: "Background",
    description: "Works in its own Chrome window. Your mouse and keyboard stay yours.",
    working: "Working in background",
  },
  computer: {
    label: "Take over",
    description: "Uses your screen, mouse and keyboard.",
    working: "Controlling your screen",
  },
} as const;

export const PERMISSION_MODES = {
  smart: {
    label: "Smart approval",
    description:
      "Marrowlight's AI reviews each action in the cloud and asks you first when it looks risky or unclear. Reads just run.",
  },
  auto: { label: "Auto", description: "Never asks. Everything runs immediately." },
  ask_every_action: { label: "Ask every action", description: "Asks before anything that acts or touches patient data." },
} as const;

// "Your computer · Patient data · Can't be undone": scope, each sensitive kind in order, then
// reversibility.
export function approvalTags(request: Pick<ApprovalRequest, "scope" | "sensitive" | "reversible">): string {
  const tags: string[] = [];
  const scope = SCOPE_LABELS[request.scope];
  if (scope) tags.push(scope);
  for (const kind of request.sensitive ?? []) {
    const label = SENSITIVE_LABELS[kind];
    if (label) tags.push(label);
  }
  if (request.reversible === false) tags.push("Can't be undone");
  return tags.join(" · ");
}
