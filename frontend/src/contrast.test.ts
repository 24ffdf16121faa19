// Small text (under 18 px) reads at 4.5:1 or more, by the WCAG formula, against the darkest
// background it can sit on: the panel's warm tint (blush at 90 % over paper) darkened by the grain
// laid over it (multiply at 9 % of a half-transparent noise, at worst black).
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("./styles.css", import.meta.url), "utf8");

const tokens = Object.fromEntries([...css.matchAll(/(--ml-[\w-]+):\s*(#[0-9a-f]{6});/gi)].map((m) => [m[1], m[2].toLowerCase()]));

type Rgb = [number, number, number];
const rgb = (hex: string): Rgb => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
const channel = (value: number) => {
  const c = value / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]: Rgb) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
function contrast(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}
const over = (top: Rgb, alpha: number, base: Rgb): Rgb => top.map((c, i) => c * alpha + base[i] * (1 - alpha)) as Rgb;

const GRAIN_DARKEN = 1 - 0.09 * 0.5;
const darkestPanel = over(rgb(tokens["--ml-blush"]), 0.9, rgb(tokens["--ml-paper"])).map((c) => c * GRAIN_DARKEN) as Rgb;
const BACKGROUNDS: [string, Rgb][] = [
  ["the darkest panel tint", darkestPanel],
  ["paper", rgb(tokens["--ml-paper"])],
  ["surface", rgb(tokens["--ml-surface"])],
  ["warm surface", rgb(tokens["--ml-surface-warm"])],
  ["blush", rgb(tokens["--ml-blush"])],
];

// The text colour a rule sets, its variable resolved.
function colourOf(selector: string): string {
  const at = css.indexOf(`\n${selector} {`);
  if (at < 0) throw new Error(`no rule ${selector}`);
  const block = css.slice(at, css.indexOf("}", at));
  const value = /\n\s*color:\s*([^;]+);/.exec(block)?.[1].trim() ?? "";
  const token = /^var\((--ml-[\w-]+)\)$/.exec(value)?.[1];
  return token ? tokens[token] : value;
}

describe("contrast of small text", () => {
  it("computes the WCAG ratio", () => {
    expect(contrast(rgb("#000000"), rgb("#ffffff"))).toBeCloseTo(21, 5);
    expect(contrast(rgb("#767676"), rgb("#ffffff"))).toBeCloseTo(4.54, 2);
  });

  it("found the old secondary text colour short of 4.5:1 on the panel", () => {
    expect(contrast(rgb(tokens["--ml-muted"]), darkestPanel)).toBeLessThan(4.5);
  });

  // The working status sweeps in the small-text colour; the rules below are small secondary texts
  // whose colour the design leaves open.
  const SMALL_TEXT = [
    ".voice-response__status",
    ".voice-response__hint",
    ".md-block__bar",
    ".mention-list__kind",
    ".history-menu__heading",
    ".history-row__age",
    ".settings-profile__aside",
  ];
  it.each(SMALL_TEXT.flatMap((selector) => BACKGROUNDS.map(([name, bg]) => [selector, name, bg] as const)))(
    "%s reads at 4.5:1 on %s",
    (selector, _name, bg) => {
      expect(contrast(rgb(colourOf(selector)), bg)).toBeGreaterThanOrEqual(4.5);
    },
  );

  it.each(BACKGROUNDS)("the sweeping working status reads at 4.5:1 on %s outside its moving highlight", (_name, bg) => {
    const sweep = /\.sweep-text \{[^}]*linear-gradient\(([^;]+)\);/.exec(css)![1];
    const stops = [...sweep.matchAll(/var\((--ml-[\w-]+)\) (\d+)%/g)].filter((m) => m[2] !== "50");
    expect(stops).toHaveLength(4);
    for (const [, token] of stops) expect(contrast(rgb(tokens[token]), bg)).toBeGreaterThanOrEqual(4.5);
  });
});
