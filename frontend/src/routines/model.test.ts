import { describe, expect, it } from "vitest";

import {
  awaitingConfirmation,
  changeScheduleType,
  currentTest,
  fillRoutineTemplate,
  inputLabels,
  routineDraftFromText,
  scheduleText,
  toggleDay,
  withRecordContext,
  type Routine,
  type RoutineRun,
  type Schedule,
} from "./model";

// Dates are local: the zone is fixed so that a late evening in New York is already the next day
// in UTC.
process.env.TZ = "America/New_York";
const NOW = new Date("2026-03-03T02:30:00Z"); // Monday, March 2, 21:30 in New York

describe("filling a task text", () => {
  it.each([
    ["an input given", "Chart of {{input: Patient}}.", { Patient: "  Ada Lovelace " }, "Chart of Ada Lovelace."],
    ["an input missing", "Chart of {{input: Patient}}.", {}, "Chart of Patient: (not provided)."],
    ["an input blank", "Chart of {{ INPUT : Patient }}.", { Patient: "   " }, "Chart of Patient: (not provided)."],
    ["today in capitals with spaces", "Visits of {{ TODAY }}", {}, "Visits of Monday, March 2, 2026"],
    ["tomorrow", "{{tomorrow}}", {}, "Tuesday, March 3, 2026"],
    ["yesterday", "{{Yesterday}}", {}, "Sunday, March 1, 2026"],
    ["the short date", "report-{{ date }}.pdf", {}, "report-2026-03-02.pdf"],
    ["an unknown word", "Keep {{ weekday }} and {{input:}} as written", {}, "Keep {{ weekday }} and {{input:}} as written"],
    ["braces inside", "{{ {today} }} stays", {}, "{{ {today} }} stays"],
    ["several at once", "{{input:A}}/{{input:B}}/{{input:A}}", { A: "1", B: "2" }, "1/2/1"],
  ])("%s", (_name, text, inputs, expected) => {
    expect(fillRoutineTemplate(text, NOW, inputs as Record<string, string>)).toBe(expected);
  });

  it("crosses a month end in the local zone", () => {
    expect(fillRoutineTemplate("{{tomorrow}}", new Date("2026-04-01T03:00:00Z"))).toBe("Wednesday, April 1, 2026");
  });
});

describe("input labels", () => {
  it.each([
    ["each name once, in order of first appearance", "{{input: Patient}} {{ input:Ward }} {{INPUT : Patient}}", ["Patient", "Ward"]],
    ["an empty name is no input", "{{input: }} {{input:}} {{today}}", []],
    ["no placeholders", "Print the list", []],
  ])("%s", (_name, text, expected) => {
    expect(inputLabels(text)).toEqual(expected);
  });
});

describe("the records prefix", () => {
  it("lists each record before the text, leaving out an empty label", () => {
    expect(
      withRecordContext("File the note.", [
        { kind: "patient", label: "Ada Lovelace", id: "p-1" },
        { kind: "encounter", label: "", id: "e-9" },
      ]),
    ).toBe(
      "The user started this from Marrowlight with these records:\n- patient: Ada Lovelace (id: p-1)\n- encounter (id: e-9)\n\nFile the note.",
    );
  });

  it.each([[[]], [undefined]])("sends the text alone without records (%j)", (context) => {
    expect(withRecordContext("File the note.", context)).toBe("File the note.");
  });
});

describe("schedules", () => {
  const zone = "Europe/Berlin";
  it.each<[Schedule, string]>([
    [{ type: "daily", time: "07:05", timezone: zone }, "Every day at 07:05"],
    [{ type: "weekdays", time: "09:00", timezone: zone }, "Weekdays at 09:00"],
    [{ type: "weekly", time: "18:30", daysOfWeek: [0, 3, 6], timezone: zone }, "Sun, Wed, Sat at 18:30"],
    [{ type: "interval", everyHours: 1, timezone: zone }, "Every hour"],
    [{ type: "interval", everyHours: 6, timezone: zone }, "Every 6 hours"],
  ])("%j reads %s", (schedule, text) => {
    expect(scheduleText(schedule)).toBe(text);
  });

  it.each<[string, Schedule, Schedule["type"], Schedule]>([
    ["interval to daily gets 09:00", { type: "interval", everyHours: 2, timezone: zone }, "daily", { type: "daily", time: "09:00", timezone: zone }],
    ["interval to weekly gets Monday at 09:00", { type: "interval", everyHours: 2, timezone: zone }, "weekly", { type: "weekly", time: "09:00", daysOfWeek: [1], timezone: zone }],
    ["weekly to weekdays keeps the time", { type: "weekly", time: "17:45", daysOfWeek: [2, 4], timezone: zone }, "weekdays", { type: "weekdays", time: "17:45", timezone: zone }],
    ["daily to weekly keeps the time, Monday only", { type: "daily", time: "06:15", timezone: zone }, "weekly", { type: "weekly", time: "06:15", daysOfWeek: [1], timezone: zone }],
    ["daily to interval starts at 4 hours", { type: "daily", time: "06:15", timezone: zone }, "interval", { type: "interval", everyHours: 4, timezone: zone }],
  ])("%s", (_name, from, type, expected) => {
    expect(changeScheduleType(from, type)).toEqual(expected);
  });

  it.each<[string, number[], number, number[] | null]>([
    ["adds a day in order", [1, 5], 3, [1, 3, 5]],
    ["adds Sunday first", [1], 0, [0, 1]],
    ["removes a day", [1, 3, 5], 3, [1, 5]],
    ["refuses to remove the last day", [4], 4, null],
  ])("toggling %s", (_name, days, day, expected) => {
    expect(toggleDay(days, day)).toEqual(expected);
  });
});

describe("draft names", () => {
  const sixty = "a".repeat(60);
  it.each([
    ["the first line, trimmed text", "  Check the inbox\nthen file each fax  ", "Check the inbox", "Check the inbox\nthen file each fax"],
    ["exactly 60 characters stays whole", sixty, sixty, sixty],
    ["61 characters: 59 with trailing spaces removed and an ellipsis", `${"b".repeat(57)}  cdef`, `${"b".repeat(57)}…`, `${"b".repeat(57)}  cdef`],
    ["61 characters without spaces", "c".repeat(61), `${"c".repeat(59)}…`, "c".repeat(61)],
  ])("%s", (_name, text, name, instructions) => {
    expect(routineDraftFromText(text)).toEqual({ name, instructions });
  });
});

describe("the current test", () => {
  const routine = (over: Partial<Routine>): Routine => ({
    id: "r1",
    name: "Faxes",
    instructions: "File the faxes",
    schedule: { type: "weekdays", time: "09:00", timezone: "UTC" },
    status: "draft",
    enabled: false,
    nextRunAt: null,
    lastTestRunId: "t1",
    lastTestPassedAt: null,
    revision: 2,
    ...over,
  });
  const test = (over: Partial<RoutineRun>): RoutineRun => ({
    id: "t1",
    status: "succeeded",
    trigger: "test",
    queuedAt: 0,
    finishedAt: 1,
    prompt: "File the faxes",
    routineRevision: 2,
    ...over,
  });
  it.each<[string, Partial<Routine>, Partial<RoutineRun>, boolean, boolean]>([
    ["a passed test of this revision awaits confirmation", {}, {}, true, true],
    ["a test of an older revision does not count", {}, { routineRevision: 1 }, false, false],
    ["a failed test counts but asks nothing", {}, { status: "failed" }, true, false],
    ["a routine past draft asks nothing", { status: "active" }, {}, true, false],
    ["no test yet", { lastTestRunId: null }, {}, false, false],
  ])("%s", (_name, r, t, counts, awaiting) => {
    expect(currentTest(routine(r), [test(t)]) !== null).toBe(counts);
    expect(awaitingConfirmation(routine(r), [test(t)])).toBe(awaiting);
  });
});
