// Routines and their runs as the backend keeps them, with the pure rules the views and the run
// pickup share: labels, schedule texts and edits, placeholder filling and the records prefix.

export type ScheduleType = "daily" | "weekdays" | "weekly" | "interval";

export type Schedule =
  | { type: "daily" | "weekdays"; time: string; timezone: string }
  | { type: "weekly"; time: string; daysOfWeek: number[]; timezone: string }
  | { type: "interval"; everyHours: number; timezone: string };

export type RoutineStatus = "draft" | "tested" | "active" | "paused";

export interface Routine {
  id: string;
  name: string;
  instructions: string;
  schedule: Schedule;
  status: RoutineStatus;
  enabled: boolean;
  nextRunAt: number | null;
  lastTestRunId: string | null;
  lastTestPassedAt: number | null;
  revision: number;
}

export type RunStatus = "queued" | "claimed" | "running" | "succeeded" | "failed" | "missed" | "cancelled";
export type RunTrigger = "test" | "schedule" | "manual" | "handoff";

export interface RunRecord {
  kind: string;
  label: string;
  id: string;
}

export interface RoutineRun {
  id: string;
  status: RunStatus;
  trigger: RunTrigger;
  queuedAt: number;
  finishedAt: number | null;
  error?: string | null;
  summary?: string | null;
  routineRevision?: number;
  prompt: string;
  context?: RunRecord[];
  origin?: string | null;
}

export interface RunOutcomeReport {
  status: "succeeded" | "failed" | "cancelled";
  threadId?: string;
  summary?: string;
  error?: string;
}

export interface RoutineDraft {
  name: string;
  instructions: string;
}

export const FIRST_JOB_ORIGIN = "onboarding_first_job";
export const POLL_WAIT_SECONDS = 25;
export const HELD_POLL_WAIT_SECONDS = 5;
export const BUSY_PAUSE_MS = 2_000;
export const FAILURE_PAUSE_MS = 10_000;
export const INTERVAL_HOURS = [1, 2, 3, 4, 6, 8, 12] as const;
export const DRAFT_NAME_LIMIT = 60;

export const AGENT_BUSY = "The agent is busy. Try again when it finishes.";
export const RECORDS_INTRO = "The user started this from Marrowlight with these records:";

export const ROUTINE_STATUS_LABELS: Record<RoutineStatus, string> = {
  draft: "Needs a test run",
  tested: "Ready to schedule",
  active: "Scheduled",
  paused: "Paused",
};

export const RUN_STATUS_LABELS: Record<RunStatus, string> = {
  queued: "Waiting for a computer",
  claimed: "Starting",
  running: "Running",
  succeeded: "Finished",
  failed: "Failed",
  missed: "Missed (computer offline)",
  cancelled: "Cancelled",
};

export const TRIGGER_LABELS: Record<RunTrigger, string> = {
  test: "Test run",
  schedule: "Scheduled",
  manual: "Manual",
  handoff: "Sent from Marrowlight",
};

export const DAY_NAMES = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;

export const SCHEDULE_TYPES: { type: ScheduleType; label: string }[] = [
  { type: "daily", label: "Every day" },
  { type: "weekdays", label: "Weekdays" },
  { type: "weekly", label: "Specific days" },
  { type: "interval", label: "Every few hours" },
];

export function intervalLabel(hours: number): string {
  return hours === 1 ? "Every hour" : `Every ${hours} hours`;
}

export function scheduleText(schedule: Schedule): string {
  switch (schedule.type) {
    case "daily":
      return `Every day at ${schedule.time}`;
    case "weekdays":
      return `Weekdays at ${schedule.time}`;
    case "weekly":
      return `${schedule.daysOfWeek.map((day) => DAY_NAMES[day]).join(", ")} at ${schedule.time}`;
    case "interval":
      return intervalLabel(schedule.everyHours);
  }
}

// The system's zone when the date formatting accepts it, else UTC.
export function systemTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (!zone) return "UTC";
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return zone;
  } catch {
    return "UTC";
  }
}

export function defaultSchedule(timezone = systemTimeZone()): Schedule {
  return { type: "weekdays", time: "09:00", timezone };
}

// A new schedule of `type` keeping the zone and, where both have one, the time.
export function changeScheduleType(schedule: Schedule, type: ScheduleType): Schedule {
  const { timezone } = schedule;
  const time = schedule.type === "interval" ? "09:00" : schedule.time;
  switch (type) {
    case "interval":
      return { type, everyHours: 4, timezone };
    case "weekly":
      return { type, time, daysOfWeek: [1], timezone };
    default:
      return { type, time, timezone };
  }
}

// The weekdays after toggling `day`; the last day is kept (null: refused).
export function toggleDay(days: number[], day: number): number[] | null {
  if (days.includes(day)) {
    if (days.length === 1) return null;
    return days.filter((d) => d !== day);
  }
  return [...days, day].sort((a, b) => a - b);
}

const PLACEHOLDER = /\{\{([^{}]*)\}\}/g;
const INPUT = /^\s*input\s*:\s*(.*?)\s*$/i;

// The distinct names of the text's input placeholders, in order of first appearance.
export function inputLabels(text: string): string[] {
  const labels: string[] = [];
  for (const match of text.matchAll(PLACEHOLDER)) {
    const input = INPUT.exec(match[1]);
    if (!input || input[1] === "" || labels.includes(input[1])) continue;
    labels.push(input[1]);
  }
  return labels;
}

// Made per call: a formatter keeps the zone of the moment it was made.
function longDate(date: Date): string {
  return new Intl.DateTimeFormat("en-US", { weekday: "long", month: "long", day: "numeric", year: "numeric" }).format(date);
}

function isoDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function shiftDays(now: Date, days: number): Date {
  const date = new Date(now);
  date.setDate(date.getDate() + days);
  return date;
}

export function fillRoutineTemplate(text: string, now: Date, inputs: Record<string, string> = {}): string {
  return text.replace(PLACEHOLDER, (whole, inner: string) => {
    const input = INPUT.exec(inner);
    if (input && input[1] !== "") {
      const value = (inputs[input[1]] ?? "").trim();
      return value !== "" ? value : `${input[1]}: (not provided)`;
    }
    switch (inner.trim().toLowerCase()) {
      case "today":
        return longDate(now);
      case "tomorrow":
        return longDate(shiftDays(now, 1));
      case "yesterday":
        return longDate(shiftDays(now, -1));
      case "date":
        return isoDate(now);
      default:
        return whole;
    }
  });
}

export function withRecordContext(text: string, context: RunRecord[] | undefined): string {
  if (!context || context.length === 0) return text;
  const lines = context.map((record) =>
    record.label ? `- ${record.kind}: ${record.label} (id: ${record.id})` : `- ${record.kind} (id: ${record.id})`,
  );
  return `${RECORDS_INTRO}\n${lines.join("\n")}\n\n${text}`;
}

export function routineDraftFromText(text: string): RoutineDraft {
  const instructions = text.trim();
  const firstLine = instructions.split("\n")[0];
  const name =
    firstLine.length > DRAFT_NAME_LIMIT ? `${firstLine.slice(0, DRAFT_NAME_LIMIT - 1).trimEnd()}…` : firstLine;
  return { name, instructions };
}

export function isInFlight(run: RoutineRun): boolean {
  return run.status === "queued" || run.status === "claimed" || run.status === "running";
}

// The test that counts for the routine: its latest, and only while it ran the current revision.
export function currentTest(routine: Routine, runs: RoutineRun[]): RoutineRun | null {
  if (!routine.lastTestRunId) return null;
  const run = runs.find((r) => r.id === routine.lastTestRunId);
  return run && run.routineRevision === routine.revision ? run : null;
}

export function awaitingConfirmation(routine: Routine, runs: RoutineRun[]): boolean {
  return routine.status === "draft" && currentTest(routine, runs)?.status === "succeeded";
}
