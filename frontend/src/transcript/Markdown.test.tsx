import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { loadHighlighter, loadRawHtml } from "./highlight";
import { closeOpenConstructs, Markdown, safeImage, safeLink, splitBlocks } from "./Markdown";
import { codeFileName, tableCsv } from "./MarkdownBlocks";

const html = (text: string) => renderToStaticMarkup(<Markdown text={text} />);

describe("links and images in model text", () => {
  it.each([
    ["https://example.org/a?b=1", "https://example.org/a?b=1"],
    ["http://example.org", "http://example.org/"],
    ["mailto:clinic@example.org", "mailto:clinic@example.org"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["marrowlight://app/index.html", null],
    ["data:text/html,<b>x</b>", null],
    ["/relative", null],
  ])("link %j opens as %j", (href, opened) => {
    expect(safeLink(href)).toBe(opened);
  });

  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["/brand.png", "marrowlight://app/brand.png"],
    ["https://tracker.example/p.gif?mrn=123", null],
    ["//tracker.example/p.gif", null],
    ["data:image/svg+xml;base64,PHN2Zz4=", null],
  ])("image %j shows as %j", (src, shown) => {
    expect(safeImage(src, "marrowlight://app/index.html")).toBe(shown);
  });

  it("renders a refused link as text and a refused image as its alternative text", () => {
    const out = html("[chart](javascript:alert(1)) [site](https://example.org) ![scan](https://tracker.example/x.png?mrn=1)");
    expect(out).not.toContain("javascript:");
    expect(out).not.toContain("tracker.example");
    expect(out).toContain('<a class="md-link" href="https://example.org/" target="_blank" rel="noreferrer noopener">site</a>');
    expect(out).toContain('<span class="md-image--refused">[scan]</span>');
  });
});

describe("model text", () => {
  it("writes TeX between double dollars as MathML and leaves a single dollar alone", () => {
    const out = html("Dose $5 per $10\n\n$$\\frac{a}{b}$$");
    expect(out).toContain("Dose $5 per $10");
    expect(out).toContain("<math");
    expect(out).toContain("<mfrac>");
  });

  it("keeps raw HTML after sanitising: markup stays, scripts, handlers and styles go", { timeout: 30_000 }, async () => {
    await loadRawHtml();
    const out = html(
      '<details><summary>Labs</summary>K <kbd>4.1</kbd> H<sub>2</sub>O</details>\n\n<img src="https://x.example/a.png" onerror="alert(1)"><script>alert(1)</script><b style="color:red" onclick="x()">bold</b>',
    );
    expect(out).toContain("<details><summary>Labs</summary>K <kbd>4.1</kbd> H<sub>2</sub>O</details>");
    expect(out).toContain("<b>bold</b>");
    expect(out).not.toContain("<img");
    expect(out).not.toContain("<script");
    expect(out).not.toContain("onerror");
    expect(out).not.toContain("style=");
  });

  it.each([
    ["これは**太字。**です", "これは<strong>太字。</strong>です"],
    ["**“引用”**の例", "<strong>“引用”</strong>の例"],
    ["이것은**굵게.**입니다", "이것은<strong>굵게.</strong>입니다"],
  ])("makes emphasis next to CJK text: %j", (text, expected) => {
    expect(html(text)).toContain(expected);
  });
  it("renders tables and strikethrough", () => {
    const out = html("| a | b |\n|---|---|\n| 1 | ~~2~~ |");
    expect(out).toContain("<table>");
    expect(out).toContain("<del>2</del>");
  });

  it.each([
    ["```js\nlet a", "```js\nlet a\n```"],
    ["~~~\nlet a\n", "~~~\nlet a\n~~~"],
    ["$$x^2", "$$x^2$$"],
    ["some **bold", "some **bold**"],
    ["some *italic", "some *italic*"],
    ["some _italic", "some _italic_"],
    ["a `code", "a `code`"],
    ["~~gone", "~~gone~~"],
    ["see [the chart](https://ehr.exa", "see the chart"],
    ["| a | b |\n|--", "| a | b |\n| --- | --- |"],
    ["text <det", "text"],
    ["2 * 3 = 6", "2 * 3 = 6"],
    ["snake_case_name", "snake_case_name"],
    ["```\ncode *x\n```\nand *it", "```\ncode *x\n```\nand *it*"],
    ["done", "done"],
  ])("closes the unfinished end of a stream %j", (text, closed) => {
    expect(closeOpenConstructs(text)).toBe(closed);
  });

  it("renders a streaming buffer with its open end closed", () => {
    const out = renderToStaticMarkup(<Markdown text={"Intro\n\nThe *result"} streaming />);
    expect(out).toContain("<p>The <em>result</em></p>");
    const table = renderToStaticMarkup(<Markdown text={"| a | b |\n|--"} streaming />);
    expect(table).toContain("<th>a</th><th>b</th>");
  });

  it("splits a stream at blank lines, never inside code or math", () => {
    expect(splitBlocks("one\n\n```\na\n\nb\n```\n\n$$\nx\n\ny\n$$\n\ntwo")).toEqual([
      "one",
      "```\na\n\nb\n```",
      "$$\nx\n\ny\n$$",
      "two",
    ]);
  });
});

describe("code, tables and diagrams", () => {
  it("frames fenced code with its controls and highlights it once the highlighter is loaded", async () => {
    const text = "```python\ndef dose(kg):\n    return kg * 2\n```";
    const plain = html(text);
    expect(plain).toContain('data-block="code"');
    expect(plain).toContain('aria-label="Copy"');
    expect(plain).toContain('aria-label="Download"');
    expect(plain).toContain('aria-label="Full screen"');
    expect(plain).not.toContain("hljs-keyword");
    await loadHighlighter();
    const lit = html(text);
    expect(lit).toContain('<span class="hljs-keyword">def</span>');
    expect(lit).toContain('<span class="hljs-title function_">dose</span>');
    // Text without a named language is not guessed at.
    expect(html("```\ndef dose(kg): pass\n```")).not.toContain("hljs-keyword");
    // Loading the grammars is the slow part on a busy machine.
  }, 30_000);

  it("frames tables, and a diagram block shows its source until drawn", () => {
    expect(html("| a | b |\n|---|---|\n| 1 | 2 |")).toContain('data-block="table"');
    const diagram = html("```mermaid\ngraph TD\n  A --> B\n```");
    expect(diagram).toContain('data-block="diagram"');
    expect(diagram).toContain('<pre class="md-code md-diagram-source" data-diagram="drawing"><code>graph TD\n  A --&gt; B</code></pre>');
  });

  it.each([
    ["python", "code.py"],
    ["TypeScript".toLowerCase(), "code.ts"],
    ["", "code.txt"],
    ["cobol", "code.txt"],
  ])("names a code download after its language %j", (language, name) => {
    expect(codeFileName(language)).toBe(name);
  });

  it("writes a table download as CSV, quoting cells that need it", () => {
    expect(tableCsv([["Drug", "Dose"], ["Amoxicillin, oral", '500 "mg"'], ["Line\nbreak", "1"]])).toBe(
      'Drug,Dose\n"Amoxicillin, oral","500 ""mg"""\n"Line\nbreak",1',
    );
  });
});
