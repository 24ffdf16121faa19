// Signing out in the built page leaves nothing of the account for the next one: the first user's
// draft, its patient chip and attachment, and an inbox task that waited behind the draft are gone
// when the second user signs in, and the task never runs under the second account.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, load, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

const SEARCH_REPLIES = {
  search_patients: { structuredContent: { patients: [{ id: "p1", label: "Ada Park", dateOfBirth: "1970-01-02" }] } },
  search_scribes: { structuredContent: { scribes: [] } },
  search_computer_threads: { structuredContent: { threads: [] } },
};
const SECOND_USER = { status: 200, body: { user: { id: "user-2", email: "second@example.org" }, model: { id: "model-2" } } };

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const field = () => main.page.getByPlaceholder("Describe a task…");
const chips = () => main.page.locator(".chip").allInnerTexts();

describe("sign-out", () => {
  it.each([
    ["the settings' Sign out", "settings"],
    ["a sign-out from elsewhere", "elsewhere"],
  ])("by %s leaves nothing of the first account for the second", async (_name, how) => {
    await main?.close();
    main = await load(harness, "", { width: 400, height: 620, state: { workspaceReplies: SEARCH_REPLIES } });
    const page = main.page;
    await page.locator("[data-mode=idle]").click();

    // The first user drafts a task about a patient, with a file attached.
    await field().fill("Refill metformin for @Ada");
    await page.getByRole("listbox", { name: "Mentions" }).getByRole("option").first().waitFor();
    await field().press("Enter");
    await expect.poll(() => field().inputValue()).toBe("Refill metformin for ");
    await field().pressSequentially("today");
    await emit(page, "window:drag-drop", { paths: ["/home/first/Documents/ada-labs.pdf"] });
    await expect.poll(chips).toEqual(["Ada Park · 1970-01-02", "ada-labs.pdf"]);
    // A task from another program waits behind the draft.
    await emit(page, "agent:inbox-task", { taskId: "task-a", instructions: "Print Ada's labs" });
    await page.waitForTimeout(200);
    expect(await callsOf(page, "run_agent")).toEqual([]);

    if (how === "settings") {
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByRole("button", { name: "Sign out" }).click();
    } else {
      await page.evaluate(() => {
        (window as unknown as { __fake: { state: { signedIn: boolean } } }).__fake.state.signedIn = false;
      });
      await emit(page, "auth:changed", false);
    }
    await page.getByText("Sign in to Marrowlight Computer").waitFor();
    expect(await callsOf(page, "complete_inbox_task")).toEqual([
      { taskId: "task-a", outcome: "error", reason: "signed_out", summary: "", conversationId: null },
    ]);

    // The second user signs in.
    await page.evaluate((me) => {
      (window as unknown as { __fake: { state: { me: unknown } } }).__fake.state.me = me;
    }, SECOND_USER);
    await page.getByRole("button", { name: "Sign in with Marrowlight" }).click();
    await page.locator("[data-mode=idle]").click();
    await field().waitFor();
    expect(await field().inputValue()).toBe("");
    expect(await page.locator(".chip").count()).toBe(0);
    expect(await page.getByTestId("transcript").innerText()).not.toContain("Ada");
    // Idle now, and still nothing of the first account runs.
    await page.waitForTimeout(500);
    expect(await callsOf(page, "run_agent")).toEqual([]);
    expect((await callsOf(page, "set_active_account")).at(-1)).toEqual({ accountId: "user-2" });
    expect(main.problems).toEqual([]);
  });
});
