// The composer in the built page with the fake program: "@" mentions against the workspace
// search, files dropped on the window, what reaches run_agent, and dictating into the text area.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

const SEARCH_REPLIES = {
  search_patients: { structuredContent: { patients: [{ id: "p1", label: "Ada Park", dateOfBirth: "1970-01-02" }] } },
  search_scribes: { structuredContent: { scribes: [{ id: "s1", name: "Annual visit", patientName: "Ada Park" }] } },
  search_computer_threads: { structuredContent: { threads: [{ id: "t1", title: "Test results follow-up" }] } },
};

beforeAll(async () => {
  harness = await startHarness();
  main = await load(harness, "", { width: 400, height: 560, state: { workspaceReplies: SEARCH_REPLIES } });
  await main.page.locator("[data-mode=idle]").click();
  await main.page.getByPlaceholder("Describe a task…").waitFor();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const field = () => main.page.getByPlaceholder("Describe a task…");
const value = () => field().inputValue();
const caret = () => field().evaluate((area: HTMLTextAreaElement) => area.selectionStart);
const chips = () => main.page.locator(".chip").evaluateAll((all) => all.map((c) => `${c.getAttribute("data-chip")}: ${c.textContent} (${c.getAttribute("title")})`));
const setFake = (script: string) => main.page.evaluate(script);
const searched = async () =>
  (await callsOf(main.page, "backend_request"))
    .filter((c) => c.path === "/api/computer/mcp")
    .map((c) => (c.body as { params: { name: string; arguments: unknown } }).params);

describe("the composer", () => {
  it("is focused when the panel opens and sends nothing while blank", async () => {
    expect(await field().evaluate((area) => document.activeElement === area)).toBe(true);
    expect(await main.page.getByRole("button", { name: "Send" }).isDisabled()).toBe(true);
  });

  it("turns 'see @tes now' into 'see now' with a patient chip when the first option is picked", async () => {
    const page = main.page;
    await field().fill("see @tes now");
    for (let i = 0; i < 4; i++) await field().press("ArrowLeft");
    const list = page.getByRole("listbox", { name: "Mentions" });
    await list.getByRole("option").first().waitFor();
    // Polled: under load an option was once read before its row was laid out, its two parts
    // then running together as in its bare text.
    await expect.poll(() => list.getByRole("option").allInnerTexts()).toEqual([
      "Ada Park · 1970-01-02\nPatient",
      "Annual visit · Ada Park\nScribe",
      "Test results follow-up\nThread",
    ]);
    // Polled: each caret move searches again, and under load the options of "tes " were on screen
    // before the search for "tes" had gone out.
    await expect
      .poll(async () => (await searched()).at(-1))
      .toEqual({ name: "search_computer_threads", arguments: { query: "tes", limit: 5 } });
    await field().press("ArrowDown");
    await field().press("ArrowUp");
    await field().press("ArrowUp");
    expect(await list.locator("[aria-selected=true]").innerText()).toBe("Test results follow-up\nThread");
    await field().press("ArrowDown");
    await field().press("Enter");
    await expect.poll(value).toBe("see now");
    await expect.poll(caret).toBe(4);
    expect(await list.count()).toBe(0);
    expect(await chips()).toEqual(["patient: Ada Park · 1970-01-02 (Ada Park · 1970-01-02)"]);
  });

  it("keeps the first option highlighted when the list opens under a resting pointer, and follows a moving one", async () => {
    const page = main.page;
    const list = page.getByRole("listbox", { name: "Mentions" });
    await field().fill("see @tes");
    await list.getByRole("option").first().waitFor();
    const third = (await list.getByRole("option").nth(2).boundingBox())!;
    await field().fill("see");
    await page.mouse.move(third.x + third.width / 2, third.y + third.height / 2);
    await field().fill("see @tes");
    await list.getByRole("option").first().waitFor();
    // The browser updates what lies under a resting pointer with the frames after a layout change.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await list.locator("[aria-selected=true]").innerText()).toBe("Ada Park · 1970-01-02\nPatient");
    await page.mouse.move(third.x + third.width / 2 + 4, third.y + third.height / 2, { steps: 2 });
    await expect.poll(() => list.locator("[aria-selected=true]").innerText()).toBe("Test results follow-up\nThread");
    await page.mouse.move(0, 0);
    await field().fill("");
  });

  it("closes the list on Escape until the '@' moves, and a list without options lets Enter send", async () => {
    const page = main.page;
    await field().fill("ask @sc");
    const list = page.getByRole("listbox", { name: "Mentions" });
    await list.getByRole("option").first().waitFor();
    await field().press("Escape");
    expect(await list.count()).toBe(0);
    await field().press("r");
    expect(await list.count()).toBe(0);
    await field().fill("");
    await setFake("window.__fake.state.workspaceReplies = {}");
    await field().fill("@zz");
    await list.getByText("Couldn't search Marrowlight").waitFor();
    await field().press("Enter");
    await expect.poll(() => callsOf(page, "run_agent")).toHaveLength(1);
    const [args] = await callsOf(page, "run_agent");
    expect(args).toMatchObject({ instructions: "@zz", contextRefs: [{ kind: "patient", id: "p1", label: "Ada Park · 1970-01-02" }], attachments: [] });
    expect(await value()).toBe("");
    expect(await chips()).toEqual([]);
  });

  it("rings the transcript while files are dragged over and keeps the first 10 of 12 dropped", async () => {
    const page = main.page;
    const body = page.locator(".chat-frame__body");
    await emit(page, "window:drag-enter", null);
    await expect.poll(() => body.getAttribute("data-dropping")).toBe("true");
    await emit(page, "window:drag-leave", null);
    await expect.poll(() => body.getAttribute("data-dropping")).toBe("false");
    const paths = Array.from({ length: 12 }, (_, i) => `/home/clinician/Documents/referral-${i + 1}.pdf`);
    await emit(page, "window:drag-enter", null);
    await emit(page, "window:drag-drop", { paths });
    await expect.poll(() => chips().then((c) => c.length)).toBe(10);
    expect(await body.getAttribute("data-dropping")).toBe("false");
    await emit(page, "window:drag-drop", { paths: [paths[0]] });
    expect((await chips())[0]).toBe("file: referral-1.pdf (/home/clinician/Documents/referral-1.pdf)");
    await page.getByRole("button", { name: "Remove referral-10.pdf" }).click();
    expect(await chips()).toHaveLength(9);

    await setFake(`window.__fake.state.workspaceReplies = ${JSON.stringify(SEARCH_REPLIES)}`);
    await field().fill("Summarise @ada");
    await page.getByRole("option").first().waitFor();
    await field().press("Tab");
    await expect.poll(chips).toContain("patient: Ada Park · 1970-01-02 (Ada Park · 1970-01-02)");
    await field().press("End");
    await field().pressSequentially("the referrals");
    await screenshot(page, "composer-chips");

    // A refused run gives the chips back.
    await setFake(`window.__fake.commands.run_agent = () => { throw "Marrowlight is busy"; }`);
    await page.getByRole("button", { name: "Send" }).click();
    await page.locator("[data-item=error]").getByText("Marrowlight is busy").waitFor();
    expect(await chips()).toHaveLength(10);

    await setFake(`window.__fake.commands.run_agent = () => null`);
    await field().fill("Summarise the referrals");
    await field().press("Enter");
    await expect.poll(() => callsOf(page, "run_agent")).toHaveLength(3);
    const args = (await callsOf(page, "run_agent"))[2];
    expect(args.contextRefs).toEqual([{ kind: "patient", id: "p1", label: "Ada Park · 1970-01-02" }]);
    expect(args.attachments).toEqual(paths.slice(0, 9));
    expect(await chips()).toEqual([]);
  });

  it("dictates 'hello' after 'Hi', and sending it turns voice mode on", async () => {
    const page = main.page;
    await field().fill("Hi");
    const mic = page.getByRole("button", { name: "Hold to dictate" });
    await mic.hover();
    await page.mouse.down();
    await expect.poll(() => callsOf(page, "start_voice")).toHaveLength(1);
    await emit(page, "voice:interim", "hel");
    await page.locator(".dictation-strip").getByText("hel").waitFor();
    expect(await field().getAttribute("readonly")).toBe("");
    await screenshot(page, "composer-dictating");
    await page.mouse.up();
    await expect.poll(value).toBe("Hi hello");
    expect(await page.locator(".dictation-strip").count()).toBe(0);
    expect(await field().evaluate((area) => document.activeElement === area)).toBe(true);
    await field().press("Enter");
    await expect.poll(() => callsOf(page, "run_agent")).toHaveLength(4);
    expect((await callsOf(page, "run_agent"))[3]).toMatchObject({ instructions: "Hi hello", voiceMode: true });
  });

  it("puts the earlier text back when Escape cancels a dictation, or when nothing was heard", async () => {
    const page = main.page;
    await field().fill("Hi");
    const mic = page.getByRole("button", { name: "Hold to dictate" });
    await mic.hover();
    await page.mouse.down();
    await expect.poll(() => callsOf(page, "start_voice")).toHaveLength(2);
    await emit(page, "voice:interim", "never mind");
    await page.keyboard.press("Escape");
    await expect.poll(() => callsOf(page, "cancel_voice")).toHaveLength(1);
    await page.mouse.up();
    expect(await value()).toBe("Hi");
    expect(await callsOf(page, "stop_voice")).toHaveLength(1);

    await setFake(`window.__fake.state.voiceText = "  "`);
    await mic.hover();
    await page.mouse.down();
    await expect.poll(() => callsOf(page, "start_voice")).toHaveLength(3);
    await page.mouse.move(0, 0);
    await expect.poll(() => callsOf(page, "stop_voice")).toHaveLength(2);
    await page.mouse.up();
    expect(await value()).toBe("Hi");
  });

  it("stayed within the content policy throughout", async () => {
    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
    expect(main.problems.filter((p) => !p.includes("Marrowlight is busy"))).toEqual([]);
  });
});
