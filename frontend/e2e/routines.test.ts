// Routines in the built page with the fake program and backend: creating one with its schedule,
// a test run that asks for its inputs, the confirmation and "Run now"; the busy refusal, failures
// shown in the views, "Save as routine"; and the run pickup taking runs queued on the backend, a
// refused one included.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { callsOf, emit, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.browser.close();
});

beforeEach(async () => {
  await main?.close();
  main = await load(harness, "", { width: 400, height: 720 });
  await main.page.locator("[data-mode=idle]").click();
});

const page = () => main.page;
const section = () => page().getByRole("region", { name: "Routines" });
const button = (name: string) => section().getByRole("button", { name, exact: true });
const backend = async (method: string, prefix: string) =>
  (await callsOf(page(), "backend_request"))
    .filter((c) => c.method === method && String(c.path).startsWith(prefix))
    .map((c) => ({ path: c.path, body: c.body }));
const fake = (script: string) => page().evaluate(script);
const update = (update_type: string, message = "") => emit(page(), "agent-update", { update_type, message });
const inPage = <T>(script: string) => page().evaluate(script) as Promise<T>;

async function openRoutines() {
  await page().getByRole("button", { name: "Settings" }).click();
  await section().waitFor();
}

// A routine on the fake backend, as the backend keeps it.
async function addRoutine(over: Record<string, unknown>) {
  const routine = {
    id: "r/1",
    name: "Morning faxes",
    instructions: "File the faxes of {{today}}",
    schedule: { type: "weekdays", time: "07:30", timezone: "Europe/Berlin" },
    status: "draft",
    enabled: false,
    nextRunAt: null,
    lastTestRunId: null,
    lastTestPassedAt: null,
    revision: 1,
    ...over,
  };
  await page().evaluate((r) => {
    (window as unknown as { __fake: { state: { routines: Record<string, unknown> } } }).__fake.state.routines[r.id as string] = r;
  }, routine);
}

// Plays the program's side of a run that finishes with `reply`.
async function finishRun(conversationId: string, reply: string) {
  await emit(page(), "agent:conversation_id", conversationId);
  await update("started");
  await update("response", reply);
  await update("finished", "Task completed");
  await emit(page(), "agent:stopped");
}

describe("routines in the settings view", () => {
  it("creates a routine with its schedule and opens its detail", async () => {
    await openRoutines();
    await section().getByText("No routines yet.").waitFor();
    expect(await section().locator(".routine-intro").innerText()).toBe(
      "Save a task, test it once, then let it run on a schedule while this computer is on and signed in.",
    );
    await button("New routine").click();
    const create = button("Create");
    expect(await create.isDisabled()).toBe(true);
    const zone = await inPage<string>("Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'");
    expect(await section().locator(".schedule-editor .settings-row__note").innerText()).toBe(`Time zone: ${zone}`);
    await section().getByPlaceholder("Routine name").fill("  Ward list  ");
    expect(await create.isDisabled()).toBe(true);
    await section().getByPlaceholder("Describe the task, the same way you would ask in chat").fill(" Print the ward list \n");

    const repeat = section().getByLabel("Repeat");
    await repeat.selectOption("interval");
    expect(await section().getByLabel("Hours").inputValue()).toBe("4");
    expect(await section().getByLabel("Hours").locator("option").allInnerTexts()).toEqual([
      "Every hour",
      "Every 2 hours",
      "Every 3 hours",
      "Every 4 hours",
      "Every 6 hours",
      "Every 8 hours",
      "Every 12 hours",
    ]);
    await repeat.selectOption("weekly");
    expect(await section().getByLabel("Time").inputValue()).toBe("09:00");
    const days = section().getByRole("group", { name: "Days" }).getByRole("button");
    expect(await days.allInnerTexts()).toEqual(["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]);
    const pressed = () => days.evaluateAll((all) => all.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent));
    expect(await pressed()).toEqual(["Mon"]);
    // The last day stays.
    await section().getByRole("button", { name: "Mon" }).click();
    expect(await pressed()).toEqual(["Mon"]);
    await section().getByRole("button", { name: "Fri" }).click();
    await section().getByRole("button", { name: "Wed" }).click();
    expect(await pressed()).toEqual(["Mon", "Wed", "Fri"]);
    await section().getByLabel("Time").fill("16:45");
    await screenshot(page(), "routines-editor");
    await create.click();

    await section().locator(".routine-detail").waitFor();
    expect(await backend("POST", "/api/computer/routines")).toEqual([
      {
        path: "/api/computer/routines",
        body: {
          name: "Ward list",
          instructions: "Print the ward list",
          schedule: { type: "weekly", time: "16:45", daysOfWeek: [1, 3, 5], timezone: zone },
        },
      },
    ]);
    expect(await section().locator(".routine-box__state").innerText()).toBe("Needs a test run · Mon, Wed, Fri at 16:45");
    expect(await section().locator(".routine-actions button").allInnerTexts()).toEqual(["Test run now"]);
    expect(await button("Test run now").getAttribute("class")).toContain("btn-primary");
    await section().getByText("No runs yet.").waitFor();

    await button("All routines").click();
    await expect
      .poll(() => section().locator(".routine-row").allInnerTexts())
      .toEqual(["Ward list\nNeeds a test run · Mon, Wed, Fri at 16:45"]);
  });

  it("asks for inputs, tests, confirms and runs the routine now", async () => {
    await addRoutine({ instructions: "Chart of {{input: Patient}} in {{ input : Ward }}, again {{INPUT: Patient}}" });
    await openRoutines();
    await section().locator("[data-routine-row='r/1']").click();
    await button("Test run now").click();

    const fields = section().locator(".routine-inputs input");
    expect(await section().locator(".routine-inputs label span").allInnerTexts()).toEqual(["Patient", "Ward"]);
    expect(await fields.first().evaluate((field) => document.activeElement === field)).toBe(true);
    await fields.nth(0).fill(" Ada ");
    await screenshot(page(), "routines-inputs");
    await fields.nth(0).press("Enter");

    await expect.poll(() => callsOf(page(), "run_agent")).toHaveLength(1);
    expect(await backend("POST", "/api/computer/routines/")).toEqual([
      { path: "/api/computer/routines/r%2F1/runs", body: { trigger: "test", runOnThisDevice: true } },
    ]);
    const [args] = await callsOf(page(), "run_agent");
    expect(args.instructions).toBe("Chart of Ada in Ward: (not provided), again Ada");
    // The test and run buttons rest while the run is in flight.
    await expect.poll(() => button("Test again").isDisabled()).toBe(true);

    await finishRun("conv-1", "  Charted.  ");
    await expect.poll(() => backend("PATCH", "/api/computer/runs/"), { timeout: 15_000 }).toHaveLength(2);
    const reports = await backend("PATCH", "/api/computer/runs/");
    expect(reports.map((r) => r.body)).toEqual([
      { status: "running", threadId: "conv-1" },
      { status: "succeeded", threadId: "conv-1", summary: "Charted." },
    ]);
    for (const report of reports) expect(String(report.path)).toMatch(/^\/api\/computer\/runs\/r%2F1-run-\d+$/);

    await section().getByText("Did the test do what you expected?").waitFor();
    await screenshot(page(), "routines-confirm");
    await button("Looks good, schedule it").click();
    await expect.poll(() => section().locator(".routine-box__state").innerText()).toBe("Scheduled · Weekdays at 07:30");
    const [confirm] = await backend("POST", "/api/computer/routines/r%2F1/confirm");
    const testRun = (await backend("POST", "/api/computer/routines/r%2F1/runs")).length;
    expect(testRun).toBe(1);
    expect(String((confirm.body as { runId: string }).runId)).toMatch(/^r\/1-run-\d+$/);
    expect((confirm.body as { activate: boolean }).activate).toBe(true);
    const nextRun = await inPage<string>(
      `new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(window.__fake.state.routines["r/1"].nextRunAt)`,
    );
    expect(await section().locator(".routine-box__next").innerText()).toBe(`Next run ${nextRun}`);
    expect(await section().locator(".routine-actions button").allInnerTexts()).toEqual(["Test again", "Run now", "Pause schedule"]);
    const finished = await inPage<string>(
      `new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(window.__fake.state.backendNow)`,
    );
    expect(await section().locator(".routine-run").allInnerTexts()).toEqual([`Test run\n${finished}\nFinished\nCharted.`]);

    await button("Pause schedule").click();
    await expect.poll(() => section().locator(".routine-box__state").innerText()).toBe("Paused · Weekdays at 07:30");
    expect(await backend("PATCH", "/api/computer/routines/")).toEqual([{ path: "/api/computer/routines/r%2F1", body: { enabled: false } }]);
    await button("Resume schedule").waitFor();

    await button("Run now").click();
    await section().locator(".routine-inputs").waitFor();
    await section().locator(".routine-inputs input").nth(1).fill("4B");
    await section().getByRole("button", { name: "Run" }).click();
    await expect.poll(() => callsOf(page(), "run_agent")).toHaveLength(2);
    expect((await callsOf(page(), "run_agent"))[1].instructions).toBe("Chart of Patient: (not provided) in 4B, again Patient: (not provided)");
    expect((await backend("POST", "/api/computer/routines/r%2F1/runs")).map((c) => c.body)).toEqual([
      { trigger: "test", runOnThisDevice: true },
      { trigger: "manual", runOnThisDevice: true },
    ]);
    await emit(page(), "agent:conversation_id", "conv-2");
    await update("started");
    await emit(page(), "agent:needs-screen", { reason: "the chart is hidden", conversationId: "conv-2" });
    await emit(page(), "agent:stopped");
    await expect
      .poll(() => section().locator(".routine-run[data-run-status=failed]").allInnerTexts(), { timeout: 15_000 })
      .toEqual([`Manual\n${finished}\nFailed · Needs your screen: the chart is hidden`]);
    expect(await section().locator(".routine-run[data-run-status=failed] .routine-error").count()).toBe(1);
    await screenshot(page(), "routines-detail");
    expect(main.problems).toEqual([]);
  });

  it("refuses to start while the agent is busy and shows backend failures", async () => {
    await addRoutine({ status: "active", enabled: true, lastTestPassedAt: 1, lastTestRunId: null });
    await fake(`window.__fake.state.backendOverrides["GET /api/computer/routines"] = { status: 503, body: { error: "unavailable" } }`);
    await openRoutines();
    await section().locator(".routine-error").getByText("unavailable (HTTP 503)").waitFor();
    await fake(`delete window.__fake.state.backendOverrides["GET /api/computer/routines"]`);
    // Back to the chat and into the settings again: the list loads anew.
    await page().getByRole("button", { name: "Settings" }).click();
    await page().getByRole("button", { name: "Settings" }).click();
    await section().locator("[data-routine-row='r/1']").click();

    await update("started");
    await button("Run now").click();
    await section().locator(".routine-error").getByText("The agent is busy. Try again when it finishes.").waitFor();
    expect(await backend("POST", "/api/computer/routines/r%2F1/runs")).toEqual([]);
    await update("finished", "Task completed");

    await fake(`window.__fake.state.backendOverrides["POST /api/computer/routines/r%2F1/runs"] = { status: 409, body: { error: "run_in_flight" } }`);
    await button("Test run now").click();
    await section().locator(".routine-error").getByText("run_in_flight (HTTP 409)").waitFor();
    expect(await button("Test run now").isDisabled()).toBe(false);
    expect(await callsOf(page(), "run_agent")).toEqual([]);
  });

  it("saves a finished task as a routine draft", async () => {
    await emit(page(), "agent:conversation_id", "conv-9");
    await emit(page(), "agent-update", { update_type: "user_message", message: `${"Check each lab result of the ward and flag the odd ones now"}\nthen file` });
    await emit(page(), "agent:run-ended", { conversationId: "conv-9", outcome: "completed", reason: null, summary: "Done", writes: [] });
    await page().getByRole("button", { name: "Save as routine" }).click();
    await section().locator("[data-routine-editor=new]").waitFor();
    expect(await section().getByPlaceholder("Routine name").inputValue()).toBe("Check each lab result of the ward and flag the odd ones now");
    expect(await section().getByPlaceholder("Describe the task, the same way you would ask in chat").inputValue()).toBe(
      "Check each lab result of the ward and flag the odd ones now\nthen file",
    );
  });
});

describe("the run pickup", () => {
  it("runs queued runs one at a time, a refused one included, and reports each", async () => {
    await expect.poll(() => backend("GET", "/api/computer/runs/next"), { timeout: 15_000 }).toEqual([
      { path: "/api/computer/runs/next?wait=25", body: null },
    ]);
    await fake(`window.__fake.commands.run_agent = () => { throw "Agent is already running"; }`);
    await fake(`window.__fake.queueRun({ id: "q/1", prompt: "Print {{date}}", context: [{ kind: "patient", label: "", id: "p9" }] })`);
    await expect.poll(() => backend("PATCH", "/api/computer/runs/"), { timeout: 15_000 }).toEqual([
      { path: "/api/computer/runs/q%2F1", body: { status: "failed", error: "Agent is already running" } },
    ]);
    const [refused] = await callsOf(page(), "run_agent");
    const today = await inPage<string>(
      "(() => { const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`; })()",
    );
    expect(refused.instructions).toBe(`The user started this from Marrowlight with these records:\n- patient (id: p9)\n\nPrint ${today}`);

    // The pickup goes on: the next run is taken and executed.
    await fake(`window.__fake.commands.run_agent = () => null`);
    await fake(`window.__fake.queueRun({ id: "q2", prompt: "Print the list", origin: "onboarding_first_job" })`);
    await expect.poll(() => callsOf(page(), "run_agent"), { timeout: 15_000 }).toHaveLength(2);
    await finishRun("conv-q2", "Printed.");
    await expect.poll(() => backend("PATCH", "/api/computer/runs/q2"), { timeout: 15_000 }).toEqual([
      { path: "/api/computer/runs/q2", body: { status: "running", threadId: "conv-q2" } },
      { path: "/api/computer/runs/q2", body: { status: "succeeded", threadId: "conv-q2", summary: "Printed." } },
    ]);
    await expect.poll(() => backend("GET", "/api/computer/runs/next"), { timeout: 15_000 }).toHaveLength(3);
    expect(main.problems).toEqual([]);
  });

  it("ends a run with its own events, not with the stop of the task before it", async () => {
    await expect.poll(() => backend("GET", "/api/computer/runs/next"), { timeout: 15_000 }).toHaveLength(1);
    await update("started");
    await fake(`window.__fake.queueRun({ id: "q5", prompt: "File the faxes" })`);
    await expect.poll(() => fake(`window.__fake.state.runs.q5.status`)).toBe("claimed");
    // The task's "finished" makes the agent look idle: the run starts before the task's last event.
    await update("finished", "Task completed");
    await expect.poll(() => callsOf(page(), "run_agent"), { timeout: 15_000 }).toHaveLength(1);
    await emit(page(), "agent:stopped");
    // Long enough for a report to have gone out: none did, and the run is still going.
    await page().waitForTimeout(500);
    expect(await backend("PATCH", "/api/computer/runs/q5")).toEqual([]);
    expect(await fake(`window.__fake.state.runs.q5.status`)).toBe("claimed");

    await finishRun("conv-q5", "Faxes filed.");
    await expect.poll(() => backend("PATCH", "/api/computer/runs/q5"), { timeout: 15_000 }).toEqual([
      { path: "/api/computer/runs/q5", body: { status: "running", threadId: "conv-q5" } },
      { path: "/api/computer/runs/q5", body: { status: "succeeded", threadId: "conv-q5", summary: "Faxes filed." } },
    ]);
    expect(main.problems).toEqual([]);
  });

  it("polls nothing while the user's task runs and takes the run once it ends", async () => {
    await expect.poll(() => backend("GET", "/api/computer/runs/next"), { timeout: 15_000 }).toHaveLength(1);
    await update("started");
    // The open poll brings a run while the task runs: it waits for the task's end.
    await fake(`window.__fake.queueRun({ id: "q3", prompt: "Print the list" })`);
    await expect.poll(() => fake(`window.__fake.state.runs.q3.status`)).toBe("claimed");
    // The user's live transcript stays while the run waits.
    await update("user_message", "Check the ward list");
    await page().getByTestId("transcript").getByText("Check the ward list").waitFor();
    expect(await callsOf(page(), "run_agent")).toEqual([]);
    expect(await backend("GET", "/api/computer/runs/next")).toHaveLength(1);
    await update("finished", "Task completed");
    await emit(page(), "agent:stopped");
    await expect.poll(() => callsOf(page(), "run_agent"), { timeout: 15_000 }).toHaveLength(1);
  });
});
