import { describe, expect, it } from "vitest";

import type { RunEnded } from "../agent/agentStore";
import { outcomeLine } from "./Transcript";

const result = (outcome: string, reason: string | null = null): RunEnded => ({ conversationId: "c", outcome, reason, summary: "", writes: [] });

describe("run-ended outcome line", () => {
  it.each([
    ["completed", null, null],
    ["needs_user", null, null],
    ["completed", "network", null],
    ["error", "network", { text: "Lost connection to Marrowlight", canContinue: true }],
    ["stopped", null, { text: "Stopped by you", canContinue: false }],
    ["step_limit", null, { text: 'Reached the step limit — say "continue" to keep going', canContinue: true }],
    ["error", "api", { text: 'Something went wrong — say "continue" to retry from here', canContinue: true }],
    ["crashed", null, { text: 'Something went wrong — say "continue" to retry from here', canContinue: true }],
    ["blocked", null, { text: "Blocked — see the message above", canContinue: false }],
    ["partial", null, { text: "Partly done — see what's left above", canContinue: true }],
  ])("%s (reason %s) reads %j", (outcome, reason, line) => {
    expect(outcomeLine(result(outcome, reason))).toEqual(line);
  });
});
