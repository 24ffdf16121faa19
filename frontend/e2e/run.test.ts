// One run replayed through the fake program in the order the program sends its events: the task
// typed in the spotlight, live and finished tool cards, an approval answered by keys, shell output
// with its exit badge, the run-ended summary with an undo; then a stop from the window, and the
// offer to continue a run cut off by a quit.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { callsOf, emit, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

const JPEG = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/yQALCAABAAEBAREA/8wABgAQEAX/2gAIAQEAAD8A0s8g/9k=";

beforeAll(async () => {
  harness = await startHarness();
  main = await load(harness, "", {
    width: 400,
    height: 720,
    state: {
      workspaceReplies: { undo_computer_write: { content: [{ type: "text", text: '{"undone":true}' }] } },
    },
  });
  await main.page.locator("[data-mode=idle]").waitFor();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});

const update = (update_type: string, extra: Record<string, unknown> = {}) =>
  emit(main.page, "agent-update", { update_type, message: "", ...extra });

const transcriptText = () => main.page.getByTestId("transcript").innerText();

describe("a run in the main window", () => {
  it("shows the task, its cards, the approval, shell output and how it ended", async () => {
    const page = main.page;
    await emit(page, "hotkey-spotlight");
    const field = page.getByPlaceholder("What would you like me to do?");
    await field.fill("Check the lab results and file a task");
    await field.press("Enter");
    await expect.poll(() => callsOf(page, "run_agent")).toHaveLength(1);
    const [args] = await callsOf(page, "run_agent");
    expect(args).toEqual({
      instructions: "Check the lab results and file a task",
      model: "model-1",
      screenGranted: false,
      voiceMode: false,
      history: [],
      contextScreenshot: null,
      conversationId: null,
      attachments: [],
      contextRefs: [],
    });

    await emit(page, "agent:conversation_id", "c1");
    await emit(page, "agent:voice_mode", false);
    await update("started", { message: "Agent started", mode: "computer" });
    await emit(page, "agent:started");
    await update("user_message", { message: "Check the lab results and file a task" });
    await emit(page, "agent-stream", { type: "text_delta", text: "Looking at **the" });
    await page.locator(".reply-row--streaming strong").getByText("the").waitFor();
    await update("response", { message: "Looking at **the screen**." });
    await update("tool", {
      tool_name: "computer",
      tool_input: { action: "left_click", coordinate: [120, 45] },
      action: { action: "left_click", coordinate: [120, 45] },
    });
    const click = page.locator("[data-item=action]").first();
    await expect.poll(() => click.getAttribute("data-pending")).toBe("true");
    expect(await click.innerText()).toBe("Clicking(120, 45)");
    await update("screenshot", { message: "Screenshot", screenshot: JPEG });
    await expect.poll(() => click.getAttribute("data-pending")).toBe("false");
    expect(await click.innerText()).toBe("Clicked(120, 45)");

    // The card of the shell call exists before its approval card.
    await update("tool", { tool_name: "bash", tool_input: { command: "ls /results" } });
    await emit(page, "agent:approval-request", {
      id: "ap-1",
      toolName: "bash",
      summary: "List the results folder",
      risk: "shell",
      scope: "os",
      sensitive: ["phi"],
      reversible: true,
      reason: "Runs a shell command",
    });
    const card = page.getByRole("alertdialog", { name: "Approval needed" });
    await card.waitFor();
    // The card takes the keyboard where the window is: the running window's place, with focus.
    await expect
      .poll(async () => (await callsOf(page, "set_window_state")).at(-1))
      .toEqual({ width: 400, height: 520, placement: "anchored", focus: true });
    expect(await page.locator("[data-item=bash]").getAttribute("data-pending")).toBe("true");
    expect(await card.locator(".need-card__tags").innerText()).toBe("Your computer · Patient data");
    await screenshot(page, "run-approval");
    await page.keyboard.press("Enter");
    await card.waitFor({ state: "detached" });
    expect(await callsOf(page, "resolve_approval")).toEqual([{ id: "ap-1", allow: true }]);
    await emit(page, "agent:approval-resolved", "ap-1");
    await update("approval", { message: "Allowed: List the results folder" });
    await emit(page, "agent:bash", { command: "ls /results" });
    await update("bash_result", { message: "ls: cannot access '/results': No such file", exit_code: 2 });
    const shell = page.locator("[data-item=bash]");
    await expect.poll(() => shell.getAttribute("data-pending")).toBe("false");
    expect(await shell.locator(".shell-card__exit").innerText()).toBe("exit 2");
    expect(await shell.locator(".shell-card__output").innerText()).toBe("ls: cannot access '/results': No such file");

    // Enter on the focused Deny button denies.
    await update("tool", { tool_name: "marrowlight_create_task", tool_input: { title: "Call back" } });
    await emit(page, "agent:approval-request", {
      id: "ap-2",
      toolName: "marrowlight_create_task",
      summary: "Create a task",
      risk: "write",
      scope: "marrowlight",
      sensitive: [],
      reversible: false,
      reason: "Writes to Marrowlight",
    });
    await card.waitFor();
    await card.getByRole("button", { name: /Deny/ }).focus();
    await page.keyboard.press("Enter");
    await card.waitFor({ state: "detached" });
    expect((await callsOf(page, "resolve_approval")).at(-1)).toEqual({ id: "ap-2", allow: false });
    await emit(page, "agent:approval-resolved", "ap-2");
    await update("approval", { message: "Denied: Create a task" });
    await update("tool_result", { message: "denied" });
    await emit(page, "agent:message");
    await emit(page, "agent:run-ended", {
      conversationId: "c1",
      outcome: "partial",
      reason: null,
      summary: "Filed nothing",
      writes: [{ tool: "create_task", label: "Create task: Call back", undo: { tool: "create_task", id: "t-9" } }],
    });
    await update("finished", { message: "Task completed" });
    await emit(page, "agent:stopped");

    const summary = page.locator(".run-ended");
    await summary.waitFor();
    expect(await summary.locator(".run-ended__line span").innerText()).toBe("Partly done — see what's left above");
    await summary.getByRole("button", { name: "Changes made (1)" }).click();
    await summary.getByRole("button", { name: "Undo" }).click();
    await summary.getByText("Undone").waitFor();
    const mcp = (await callsOf(page, "backend_request")).filter((c) => c.path === "/api/computer/mcp");
    expect(mcp.map((c) => (c.body as { params: unknown }).params)).toEqual([
      { name: "undo_computer_write", arguments: { tool: "create_task", id: "t-9", threadId: "c1" } },
    ]);
    expect(await transcriptText()).toContain("Allowed: List the results folder");
    expect(await transcriptText()).toContain("Denied: Create a task");
    expect(await transcriptText()).toContain("Marrowlight: create task");
    expect(await callsOf(page, "show_border_overlay")).toHaveLength(1);
    expect(await callsOf(page, "hide_border_overlay")).toHaveLength(1);
    await screenshot(page, "run-ended");
  });

  it("stops from the window and marks a run that ended without its summary as interrupted", async () => {
    const page = main.page;
    await page.evaluate(() => ((window as unknown as { __fake: { state: { agentRunning: boolean } } }).__fake.state.agentRunning = true));
    await update("started", { message: "Agent started", mode: "browser" });
    await emit(page, "agent:started");
    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => callsOf(page, "stop_agent")).toHaveLength(1);
    await update("finished", { message: "Stopped" });
    await page.locator("[data-item=error]").getByText("Interrupted").waitFor();
    expect(await page.getByRole("button", { name: "Stop" }).count()).toBe(0);
  });

  it("stayed within the content policy throughout", async () => {
    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
    expect(main.problems).toEqual([]);
  });
});

describe("a run cut off by a quit", () => {
  it("offers to continue it, and continues the stored conversation", async () => {
    const resumed = await load(harness, "", {
      width: 400,
      height: 600,
      state: {
        interruptedRun: { conversationId: "c7", title: "Refill request" },
        conversations: {
          c7: {
            id: "c7",
            updated_at: 1_700_000_000,
            voice_mode: false,
            run_outcome: null,
            messages: [{ role: "user", content: [{ type: "text", text: "Refill the inhaler" }] }],
          },
        },
      },
    });
    try {
      const page = resumed.page;
      await page.locator("[data-mode=idle]").click();
      const banner = page.getByRole("status").filter({ hasText: "Your last task was interrupted" });
      await banner.waitFor();
      expect(await banner.locator("span").innerText()).toBe("Your last task was interrupted — Refill request");
      await banner.getByRole("button", { name: "Continue" }).click();
      await expect.poll(() => callsOf(page, "run_agent")).toHaveLength(1);
      const [args] = await callsOf(page, "run_agent");
      expect(args).toMatchObject({
        instructions: "Continue where you left off.",
        conversationId: "c7",
        history: [{ role: "user", content: "Refill the inhaler" }],
      });
      expect(await banner.count()).toBe(0);
      expect(resumed.problems).toEqual([]);
    } finally {
      await resumed.close();
    }
  });
});
