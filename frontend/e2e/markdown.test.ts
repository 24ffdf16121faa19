// Model text in the built page under the program's content policy: a diagram drawn as SVG and
// highlighted code in a light and a dark theme, with their controls, without a policy violation
// or a request leaving the page; and a streaming reply that closes its open end and re-renders
// only its changed tail.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { emit, load, screenshot, startHarness, type Harness, type Loaded } from "./harness";

let harness: Harness;
let main: Loaded;

beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await main?.close();
  await harness?.browser.close();
});
beforeEach(async () => {
  await main?.close();
  main = await load(harness, "", { width: 400, height: 720 });
  await main.page.locator("[data-mode=idle]").click();
});

const REPLY = [
  "Here is the plan:",
  "",
  "```mermaid",
  "graph TD",
  "  A[Open chart] --> B{Labs new?}",
  "  B -->|Yes| C[File note]",
  "  B -->|No| D[Done]",
  "```",
  "",
  "```python",
  "def dose(kg):",
  "    return kg * 2",
  "```",
  "",
  "| Drug | Dose |",
  "|---|---|",
  "| Amoxicillin | 500 mg |",
  "",
  "<details><summary>Why</summary>Because <b>labs</b> changed.</details>",
].join("\n");

const transcript = () => main.page.getByTestId("transcript");

describe("model text", () => {
  it("draws a diagram and highlights code under the content policy, in light and dark", async () => {
    const page = main.page;
    const started = Date.now();
    await emit(page, "agent-update", { update_type: "response", message: REPLY });
    const diagram = transcript().locator("[data-block=diagram] .md-diagram svg");
    await diagram.waitFor({ timeout: 20_000 });
    const firstRender = Date.now() - started;
    // Drawn: boxes and their labels, in the page's own colours.
    expect(await diagram.locator("text").allTextContents()).toEqual(expect.arrayContaining(["Open chart", "Labs new?", "File note", "Done"]));
    expect(await diagram.locator("style").count()).toBe(0);
    expect(await diagram.evaluate((svg) => getComputedStyle(svg).getPropertyValue("--_line").trim())).not.toBe("");

    const keyword = transcript().locator("[data-block=code] .hljs-keyword").first();
    await keyword.waitFor();
    expect(await keyword.innerText()).toBe("def");
    const light = await keyword.evaluate((el) => getComputedStyle(el).color);
    expect(light).toBe("rgb(215, 58, 73)");
    expect(await transcript().locator("details summary").innerText()).toBe("Why");
    expect(await transcript().locator("[data-block=table] th").allInnerTexts()).toEqual(["Drug", "Dose"]);
    // Every block carries its three controls.
    for (const kind of ["diagram", "code", "table"]) {
      expect(await transcript().locator(`[data-block=${kind}] .md-controls button`).evaluateAll((all) => all.map((b) => b.getAttribute("aria-label")))).toEqual([
        "Copy",
        "Download",
        "Full screen",
      ]);
    }
    await screenshot(page, "markdown-light");

    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => keyword.evaluate((el) => getComputedStyle(el).color)).toBe("rgb(255, 123, 114)");
    expect(await diagram.evaluate((svg) => getComputedStyle(svg).getPropertyValue("--fg").trim())).toBe("#f3ece8");
    await screenshot(page, "markdown-dark");
    await page.emulateMedia({ colorScheme: "light" });

    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
    expect(main.problems).toEqual([]);
    console.log(`[bench] first render of a reply with a diagram and code: ${firstRender} ms`);
  });

  it("draws a diagram whose labels carry markup as text only", async () => {
    const page = main.page;
    await emit(page, "agent-update", {
      update_type: "response",
      message: '```mermaid\ngraph TD\n  A["<img src=x onerror=alert(1)>"] --> B["<script>alert(2)</script>"]\n```',
    });
    const diagram = transcript().locator("[data-block=diagram]");
    await diagram.locator(".md-diagram svg, [data-diagram=failed]").first().waitFor({ timeout: 20_000 });
    expect(await diagram.locator("img, script, foreignObject, [onerror]").count()).toBe(0);
    expect(await main.violations()).toEqual([]);
    expect(main.foreign).toEqual([]);
    expect(main.problems).toEqual([]);
  });

  it("downloads, copies and shows full screen", async () => {
    const page = main.page;
    await emit(page, "agent-update", { update_type: "response", message: REPLY });
    await transcript().locator("[data-block=diagram] .md-diagram svg").waitFor({ timeout: 20_000 });

    const code = transcript().locator("[data-block=code]");
    const [download] = await Promise.all([page.waitForEvent("download"), code.getByRole("button", { name: "Download" }).click()]);
    expect(download.suggestedFilename()).toBe("code.py");
    const table = transcript().locator("[data-block=table]");
    const [csv] = await Promise.all([page.waitForEvent("download"), table.getByRole("button", { name: "Download" }).click()]);
    expect(csv.suggestedFilename()).toBe("table.csv");
    const [svg] = await Promise.all([
      page.waitForEvent("download"),
      transcript().locator("[data-block=diagram]").getByRole("button", { name: "Download" }).click(),
    ]);
    expect(svg.suggestedFilename()).toBe("diagram.svg");

    await code.getByRole("button", { name: "Copy" }).click();
    await code.getByRole("button", { name: "Copy" }).and(page.locator("[title=Copied]")).waitFor();

    await transcript().locator("[data-block=diagram]").getByRole("button", { name: "Full screen" }).click();
    const full = page.getByRole("dialog", { name: "Diagram" });
    await full.locator(".md-diagram svg").waitFor();
    await screenshot(page, "markdown-diagram-full-screen");
    await page.keyboard.press("Escape");
    await full.waitFor({ state: "detached" });
    expect(await main.violations()).toEqual([]);
    expect(main.problems).toEqual([]);
  });

  it("streams a reply: the open end is closed and finished blocks are not rendered again", async () => {
    const page = main.page;
    const delta = (text: string) => emit(page, "agent-stream", { type: "text_delta", text });
    await emit(page, "agent-update", { update_type: "started", message: "", mode: "browser" });
    await delta("First the **vitals**.\n\nThen the *lab");
    const pane = transcript().locator(".reply-row--streaming .markdown");
    await pane.locator("em").getByText("lab").waitFor();
    // Mark the finished first block's paragraph; a re-render would replace it.
    await pane.locator("p").first().evaluate((p) => ((p as unknown as { __mark: number }).__mark = 7));
    await delta(" results");
    await pane.locator("em").getByText("lab results").waitFor();
    await delta("* and [the chart](https://ehr.exa");
    await pane.getByText("and the chart").waitFor();
    expect(await pane.locator("a").count()).toBe(0);
    await delta("mple.org/c/1).\n\n| Test | Value |\n|--");
    await pane.locator("th").getByText("Value").waitFor();
    expect(await pane.locator("p").first().evaluate((p) => (p as unknown as { __mark?: number }).__mark)).toBe(7);
    expect(await pane.locator("a.md-link").getAttribute("href")).toBe("https://ehr.example.org/c/1");
    expect(main.problems).toEqual([]);
  });

  it("renders a reply that arrives in many pieces once per frame, not once per piece", async () => {
    const page = main.page;
    await emit(page, "agent-update", { update_type: "started", message: "", mode: "browser" });
    await emit(page, "agent-stream", { type: "text_delta", text: "Checked the orders. " });
    const pane = transcript().locator(".reply-row--streaming .markdown");
    await pane.getByText("Checked the orders.").waitFor();
    // 48 pieces of 1 KiB, each in a task of its own as the program sends them; every render
    // changes the pane's text once, which its observer hears of once.
    const { renders, length } = await page.evaluate(async () => {
      const fake = (window as unknown as { __fake: { emit: (n: string, p: unknown) => void } }).__fake;
      const markdown = document.querySelector(".reply-row--streaming .markdown")!;
      let renders = 0;
      const observer = new MutationObserver(() => {
        renders += 1;
      });
      observer.observe(markdown, { childList: true, characterData: true, subtree: true });
      const channel = new MessageChannel();
      const nextTask = () =>
        new Promise<void>((resolve) => {
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(null);
        });
      const piece = "lab ".repeat(256);
      for (let i = 0; i < 48; i += 1) {
        fake.emit("agent-stream", { type: "text_delta", text: piece });
        await nextTask();
      }
      // The paragraph's last blank is not shown.
      const want = "Checked the orders. ".length + 48 * piece.length - 1;
      while ((markdown.textContent ?? "").length < want) await new Promise((resolve) => requestAnimationFrame(resolve));
      observer.disconnect();
      return { renders, length: (markdown.textContent ?? "").length };
    });
    expect(length).toBe("Checked the orders. ".length + 48 * 1024 - 1);
    // Per piece it was 48; a frame takes in every piece that arrived since the last one.
    expect(renders).toBeGreaterThan(0);
    expect(renders).toBeLessThan(12);
    expect(main.problems).toEqual([]);
  });

  // What each lazily loaded renderer costs on first use, in a fresh page (nothing loaded yet),
  // beside the same prose without code, HTML or a diagram as the anchor. Printed, not asserted:
  // the figures go into the notes of the change.
  it("measures the first render of each renderer against plain prose", async () => {
    const PROSE = "Vitals are **stable**; the *labs* came back.\n\n- Potassium 4.1\n- Sodium 139";
    const cases: [string, string, string][] = [
      ["plain prose (anchor)", PROSE, ".markdown li"],
      ["highlighted code", `${PROSE}\n\n\`\`\`python\ndef dose(kg):\n    return kg * 2\n\`\`\``, ".hljs-keyword"],
      ["raw HTML", `${PROSE}\n\n<details><summary>Why</summary>Because.</details>`, ".markdown details"],
      ["diagram", `${PROSE}\n\n\`\`\`mermaid\ngraph TD\n  A[Open chart] --> B[File note]\n\`\`\``, ".md-diagram svg"],
    ];
    const figures: string[] = [];
    let anchor = 0;
    for (const [name, text, selector] of cases) {
      const fresh = await load(harness, "", { width: 400, height: 720 });
      await fresh.page.locator("[data-mode=idle]").click();
      const ms = await fresh.page.evaluate(
        async ([payload, wanted]) => {
          const fake = (window as unknown as { __fake: { emit: (n: string, p: unknown) => void } }).__fake;
          const start = performance.now();
          fake.emit("agent-update", { update_type: "response", message: payload });
          while (!document.querySelector(wanted)) await new Promise((resolve) => requestAnimationFrame(resolve));
          return performance.now() - start;
        },
        [text, selector] as const,
      );
      if (anchor === 0) anchor = ms;
      figures.push(`${name}: ${ms.toFixed(0)} ms (${(ms / anchor).toFixed(1)}x the anchor)`);
      expect(await fresh.violations()).toEqual([]);
      await fresh.close();
    }
    console.log(`[bench] first render in a fresh page\n${figures.join("\n")}`);
  });
});
