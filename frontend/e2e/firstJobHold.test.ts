// The run pickup and the setup guide together in the built page: while the guide shows, every
// long poll asks with the short wait and holds the first job sent from the web back; once the guide
// is closed the polls ask with the long wait and no hold, and the held job is taken; a replay of the
// guide holds it again.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, load, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const HELD = "/api/computer/runs/next?wait=5&hold=onboarding_first_job";
const FREE = "/api/computer/runs/next?wait=25";

// The fake backend holds each poll open for a fiftieth of the wait the page asked for, so that the
// test sees many polls without waiting real seconds; the call log keeps the path the page sent.
const QUICK_POLLS = `
  const answer = __fake.commands.backend_request;
  __fake.commands.backend_request = (args, fake) => {
    const path = String(args.path);
    if (args.method !== "GET" || !path.startsWith("/api/computer/runs/next?")) return answer(args, fake);
    const url = new URL(path, "http://backend.test");
    url.searchParams.set("wait", String(Number(url.searchParams.get("wait")) / 50));
    return answer({ ...args, path: url.pathname + url.search }, fake);
  };`;
// A first job sent from the web, queued before the page starts.
const FIRST_JOB = `__fake.queueRun({ id: "first-1", prompt: "Print the ward list", origin: "onboarding_first_job" });`;

const page = () => main.page;
const polls = async () => (await callsOf(page(), "backend_request")).filter((c) => String(c.path).startsWith("/api/computer/runs/next")).map((c) => String(c.path));
const runStatus = (id: string) =>
  page().evaluate((runId) => (window as unknown as { __fake: { state: { runs: Record<string, { status: string }> } } }).__fake.state.runs[runId]?.status, id);
const button = (name: string) => page().getByRole("button", { name, exact: true });

// Waits for `count` more polls after the first `from` and returns them.
async function pollsAfter(from: number, count: number): Promise<string[]> {
  await expect.poll(async () => (await polls()).length, { timeout: 15_000 }).toBeGreaterThanOrEqual(from + count);
  return (await polls()).slice(from);
}

describe("the run pickup while the setup guide shows", () => {
  it("holds the first job back while the guide shows, takes it once the guide is closed, and holds again on a replay", async () => {
    main = await load(harness, "", { width: 440, height: 600, state: { macSetUp: false }, setup: QUICK_POLLS + FIRST_JOB });
    await page().locator("[data-card=setup-guide]").waitFor();

    // From the first poll on, while the guide shows: the short wait with the hold, and the job stays queued.
    const whileShown = await pollsAfter(0, 4);
    expect(new Set(whileShown)).toEqual(new Set([HELD]));
    expect(await runStatus("first-1")).toBe("queued");
    expect(await callsOf(page(), "run_agent")).toEqual([]);

    await button("Skip setup").click();
    await page().locator("[data-mode=expanded]").waitFor();
    // At most the poll open at the close is still a held one; every later one waits long without a hold.
    const closedAt = (await polls()).length;
    await expect.poll(() => runStatus("first-1"), { timeout: 15_000 }).toBe("claimed");
    await expect.poll(() => callsOf(page(), "run_agent"), { timeout: 15_000 }).toHaveLength(1);
    expect((await callsOf(page(), "run_agent"))[0].instructions).toBe("Print the ward list");
    await emit(page(), "agent:conversation_id", "conv-first");
    await emit(page(), "agent-update", { update_type: "started", message: "" });
    await emit(page(), "agent-update", { update_type: "finished", message: "Task completed" });
    await emit(page(), "agent:stopped");
    const afterClose = await pollsAfter(closedAt, 4);
    expect(afterClose.slice(1)).toEqual(afterClose.slice(1).map(() => FREE));
    expect([HELD, FREE]).toContain(afterClose[0]);

    // The replay shows the guide again: the polls hold the next first job back once more.
    await page().getByRole("button", { name: "Settings" }).click();
    await page().getByRole("button", { name: "Replay setup guide" }).click();
    await page().locator("[data-card=setup-guide]").waitFor();
    // The poll open at the replay may still be a long one without a hold; the job is sent once the
    // page asks with the hold, and stays queued through the held polls.
    const replayedAt = (await polls()).length;
    await expect.poll(async () => (await polls()).slice(replayedAt), { timeout: 15_000 }).toContain(HELD);
    await page().evaluate(() =>
      (window as unknown as { __fake: { queueRun: (run: object) => void } }).__fake.queueRun({
        id: "first-2",
        prompt: "Print the lab list",
        origin: "onboarding_first_job",
      }),
    );
    const queuedAt = (await polls()).length;
    const whileReplayed = await pollsAfter(queuedAt, 4);
    expect(whileReplayed).toEqual(whileReplayed.map(() => HELD));
    expect(await runStatus("first-2")).toBe("queued");
    expect(await callsOf(page(), "run_agent")).toHaveLength(1);

    await button("Skip setup").click();
    await page().locator("[data-mode=expanded]").waitFor();
    await expect.poll(() => runStatus("first-2"), { timeout: 15_000 }).toBe("claimed");
    expect(main.problems).toEqual([]);
  });
});

describe("the first job without its origin", () => {
  it("counts as the first task when its id is the one the onboarding state names", async () => {
    main = await load(harness, "", {
      width: 400,
      height: 600,
      setup: `${QUICK_POLLS}
        __fake.state.onboarding.state.firstTask = { runId: "job-1" };
        __fake.queueRun({ id: "job-1", prompt: "Print the ward list" });`,
    });
    await expect.poll(() => callsOf(page(), "run_agent"), { timeout: 15_000 }).toHaveLength(1);
    await emit(page(), "agent:conversation_id", "conv-job");
    await emit(page(), "agent-update", { update_type: "started", message: "" });
    await emit(page(), "agent-update", { update_type: "finished", message: "Task completed" });
    await emit(page(), "agent:stopped");
    const patches = () =>
      page().evaluate(() => (window as unknown as { __fake: { state: { onboarding: { patches: unknown[] } } } }).__fake.state.onboarding.patches);
    await expect.poll(patches, { timeout: 15_000 }).toContainEqual({ events: [{ step: "first_task_done", status: "done" }] });
    expect(await runStatus("job-1")).toBe("succeeded");
    expect(main.problems).toEqual([]);
  });
});
