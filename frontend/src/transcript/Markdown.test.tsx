import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";

import { closeOpenConstructs, Markdown, safeImage, safeLink } from "./Markdown";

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

  it("shows raw HTML as text and never as elements", () => {
    const out = html('<img src="https://x.example/a.png" onerror="alert(1)"><script>alert(1)</script>');
    expect(out).not.toContain("<img");
    expect(out).not.toContain("<script");
  });

  it("renders tables and strikethrough", () => {
    const out = html("| a | b |\n|---|---|\n| 1 | ~~2~~ |");
    expect(out).toContain("<table>");
    expect(out).toContain("<del>2</del>");
  });

  it.each([
    ["```js\nlet a", "```js\nlet a\n```"],
    ["$$x^2", "$$x^2$$"],
    ["some **bold", "some **bold**"],
    ["done", "done"],
  ])("closes the unfinished end of a stream %j", (text, closed) => {
    expect(closeOpenConstructs(text)).toBe(closed);
  });
});
