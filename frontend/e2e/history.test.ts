// The history menu and the cloud sync in the built page, with the fake program and the fake
// backend's threads: the merged list, opening and deleting entries, and uploads after saves.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, fakeState, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

// Set just before the page loads: the ages shown count from it. The ages lie mid-way in their
// hour, so that a slow machine's minutes never change what they show.
let now = 0;
const HOUR = 3_600;
const say = (role: string, text: string) => ({ role, content: [{ type: "text", text }] });
const stored = (id: string, title: string, ago: number, messages: unknown[], synced = 0) => ({
  id,
  title,
  model: "model-1",
  mode: "computer",
  created_at: now - ago - 60,
  updated_at: now - ago,
  messages,
  synced_count: synced,
  voice_mode: false,
  run_outcome: null,
});
const thread = (id: string, title: string, ago: number, messages: unknown[]) => ({
  id,
  title,
  model: "model-1",
  mode: "browser",
  createdAt: (now - ago - 60) * 1000,
  updatedAt: (now - ago) * 1000,
  messages,
});

beforeAll(async () => {
  harness = await startHarness();
  now = Math.floor(Date.now() / 1000);
  main = await load(harness, "", {
    width: 400,
    height: 560,
    state: {
      conversations: {
        refill: stored("refill", "Refill the inhaler", HOUR * 3.5, [say("user", "Refill the inhaler"), say("assistant", "Done.")]),
        // Uploaded once, then its thread was deleted on the web: not offered again.
        gone: stored("gone", "Deleted on the web", 100, [say("user", "x")], 1),
        labs: stored("labs", "", 3 * 86_400, [say("user", "Check labs")]),
      },
      threads: {
        refill: thread("refill", "Refill the inhaler", HOUR * 3.5, [say("user", "Refill the inhaler"), say("assistant", "Done.")]),
        "web 1": thread("web 1", "Prior auth on the web", HOUR * 7.5, [say("user", "Start the prior auth"), say("assistant", "Started it.")]),
        old: thread("old", "Old web task", HOUR * 5.5, [say("user", "old")]),
      },
    },
  });
  await main.page.locator("[data-mode=idle]").click();
  await main.page.getByPlaceholder("Describe a task…").waitFor();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const rows = () =>
  main.page.locator(".history-row").evaluateAll((all) =>
    all.map((row) => `${row.getAttribute("data-local") === "true" ? "local" : "cloud"} | ${row.querySelector(".history-row__title")!.textContent} | ${row.querySelector(".history-row__age")!.textContent}`),
  );
const trigger = () => main.page.getByRole("button", { name: "History" });
const backend = async (method: string) => (await callsOf(main.page, "backend_request")).filter((c) => c.method === method && String(c.path).startsWith("/api/computer/threads"));

describe("the history menu", () => {
  it("merges this computer's conversations with the cloud's, listing one in both once and hiding threads deleted elsewhere", async () => {
    await trigger().click();
    await main.page.locator(".history-row").first().waitFor();
    expect(await rows()).toEqual([
      "local | Refill the inhaler | 3h · 2 msgs",
      "cloud | Old web task | 5h · 1 msgs",
      "cloud | Prior auth on the web | 7h · 2 msgs",
      "local | Untitled | 3d · 1 msgs",
    ]);
    expect(await callsOf(main.page, "list_conversations")).toEqual([{ limit: 30, offset: 0 }]);
    expect((await backend("GET")).map((c) => c.path)).toEqual(["/api/computer/threads?limit=200"]);
    await main.page.locator(".history-row").nth(1).hover();
    await screenshot(main.page, "history-menu");
  });

  it("closes on a press outside, and opens a cloud thread by importing it", async () => {
    const page = main.page;
    await page.locator(".chat-frame__body").click({ position: { x: 200, y: 400 } });
    expect(await page.getByRole("menu").count()).toBe(0);
    await trigger().click();
    await page.locator(".history-row", { hasText: "Prior auth on the web" }).click();
    await page.getByTestId("transcript").getByText("Start the prior auth").waitFor();
    expect(await page.getByRole("menu").count()).toBe(0);
    const [imported] = await callsOf(page, "import_conversation");
    expect(imported).toMatchObject({ id: "web 1", title: "Prior auth on the web", mode: "browser", createdAt: now - HOUR * 7.5 - 60, updatedAt: now - HOUR * 7.5 });
    expect((await backend("GET")).at(-1)!.path).toBe("/api/computer/threads/web%201");
    expect((await callsOf(page, "set_conversation_synced_count")).at(-1)).toEqual({ conversationId: "web 1", count: 2 });
  });

  it("opens a cloud thread that has no title or model", async () => {
    const page = main.page;
    await page.evaluate((at) => {
      const fake = (window as unknown as { __fake: { state: { threads: Record<string, unknown> } } }).__fake;
      fake.state.threads.bare = {
        id: "bare",
        title: null,
        model: null,
        mode: "computer",
        createdAt: at - 120_000,
        updatedAt: at - 60_000,
        messages: [{ role: "user", content: [{ type: "text", text: "Print the fax log" }] }],
      };
    }, Date.now());
    await trigger().click();
    await page.locator(".history-row", { hasText: "Untitled" }).first().waitFor();
    await page.locator(".history-row", { hasText: "1m" }).click();
    await page.getByTestId("transcript").getByText("Print the fax log").waitFor();
    const imported = (await callsOf(page, "import_conversation")).at(-1)!;
    expect(imported).toMatchObject({ id: "bare", title: "", model: "", mode: "computer" });
    expect(main.problems).toEqual([]);
  });

  it("deletes on the second click: a cloud-only row only in the cloud (404 counts as done), a local row in both", async () => {
    const page = main.page;
    await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { state: { threads: Record<string, unknown> } } }).__fake;
      delete fake.state.threads.old;
      fake.state.threads.elsewhere = { id: "elsewhere", title: "Gone already", model: "m", mode: "computer", createdAt: 0, updatedAt: Date.now() - 30_000, messages: [] };
    });
    await trigger().click();
    const row = page.locator(".history-row", { hasText: "Gone already" });
    await row.waitFor();
    await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { state: { threads: Record<string, unknown> } } }).__fake;
      delete fake.state.threads.elsewhere;
    });
    await row.hover();
    await row.getByRole("button", { name: "Delete" }).click();
    const armed = row.locator(".history-row__delete--armed");
    expect(await armed.innerText()).toBe("Delete");
    await page.mouse.move(5, 5);
    expect(await armed.count()).toBe(0);
    await row.hover();
    await row.getByRole("button", { name: "Delete" }).click();
    await armed.click();
    await expect.poll(() => backend("DELETE").then((d) => d.map((c) => c.path))).toEqual(["/api/computer/threads/elsewhere"]);
    expect(await row.count()).toBe(0);
    expect(await page.getByRole("menu").count()).toBe(1);
    expect(await callsOf(page, "delete_conversation")).toEqual([]);

    const local = page.locator(".history-row", { hasText: "Refill the inhaler" });
    await local.hover();
    await local.getByRole("button", { name: "Delete" }).click();
    await local.locator(".history-row__delete--armed").click();
    await expect.poll(() => backend("DELETE").then((d) => d.length)).toBe(2);
    expect(await callsOf(page, "delete_conversation")).toEqual([{ id: "refill" }]);
    expect((await fakeState(page)).threads.refill).toBeUndefined();
    expect(main.problems).toEqual([]);
  });
});

describe("the cloud sync", () => {
  it("uploads a conversation saved five times in a burst once, resuming where the thread ends", async () => {
    const page = main.page;
    const ten = Array.from({ length: 10 }, (_, i) => say(i % 2 ? "assistant" : "user", `message ${i}`));
    await page.evaluate(
      ([conversation, held]) => {
        const fake = (window as unknown as { __fake: { state: { conversations: Record<string, unknown>; threads: Record<string, unknown> } } }).__fake;
        fake.state.conversations.ten = conversation;
        // The cloud holds the first seven already, from another upload this page never saw.
        fake.state.threads.ten = { id: "ten", title: "Ten", model: "model-1", mode: "computer", createdAt: 0, updatedAt: 0, messages: held };
      },
      [stored("ten", "Ten", 0, ten), ten.slice(0, 7)] as const,
    );
    // Five saves in one turn of the page, so that a busy machine cannot spread them apart.
    await page.evaluate(() => {
      const fake = (window as unknown as { __fake: { emit: (n: string, p: unknown) => void } }).__fake;
      for (let i = 0; i < 5; i++) fake.emit("agent:conversation_saved", "ten");
    });
    await expect.poll(() => backend("PUT").then((p) => p.length), { timeout: 10_000 }).toBe(2);
    const puts = await backend("PUT");
    expect(puts.map((p) => [(p.body as { baseIndex: number }).baseIndex, (p.body as { messages: unknown[] }).messages.length])).toEqual([
      [0, 10],
      [7, 3],
    ]);
    expect((await callsOf(page, "set_conversation_synced_count")).filter((c) => c.conversationId === "ten")).toEqual([
      { conversationId: "ten", count: 7 },
      { conversationId: "ten", count: 10 },
    ]);
    expect((await fakeState(page)).threads.ten.messages).toHaveLength(10);
    // Nothing new: the next end of a run sends nothing.
    await emit(page, "agent:run-ended", { conversationId: "ten", outcome: "completed", reason: null, summary: "", writes: [] });
    await new Promise((resolve) => setTimeout(resolve, 2_500));
    expect(await backend("PUT")).toHaveLength(2);
  });

  it("stayed within the content policy throughout", async () => {
    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
    expect(main.problems).toEqual([]);
  });
});
