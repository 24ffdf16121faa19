// The texts the page shows are written for a Linux desktop: no string, template or JSX text in
// the page's sources names the Mac, macOS, the Finder, the menu bar icon, or a Mac key glyph.
// Comments and the program's own names (the spotlight panel, `hotkey-spotlight`) are not texts.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

import ts from "typescript";
import { describe, expect, it } from "vitest";

const SRC = fileURLToPath(new URL(".", import.meta.url));

const MAC_WORDS: [RegExp, string][] = [
  [/\bMac\b/, "Mac"],
  [/\b[Mm]ac ?OS\b/, "macOS"],
  [/\bFinder\b/, "Finder"],
  [/menu bar icon/i, "menu bar icon"],
  [/[⌘⌥⌃⇧]/, "a Mac key glyph"],
];

// Texts that contain such a word but never reach the user, each with the reason. "file: text".
const NOT_SHOWN = new Map<string, string>([
  // (none yet)
]);

export interface Finding {
  where: string;
  word: string;
  text: string;
}

function isText(node: ts.Node): node is ts.StringLiteralLike | ts.TemplateLiteralLikeNode | ts.JsxText {
  return (
    ts.isStringLiteral(node) ||
    ts.isNoSubstitutionTemplateLiteral(node) ||
    ts.isTemplateHead(node) ||
    ts.isTemplateMiddle(node) ||
    ts.isTemplateTail(node) ||
    ts.isJsxText(node)
  );
}

// A module's path is not a text.
function isModuleName(node: ts.Node): boolean {
  const parent = node.parent;
  return !!parent && (ts.isImportDeclaration(parent) || ts.isExportDeclaration(parent) || ts.isExternalModuleReference(parent));
}

// JSX text keeps its character references as written: "&#8984;" is shown as "⌘".
function decodeReferences(text: string): string {
  return text.replace(/&#(x[0-9a-f]+|[0-9]+);/gi, (_, code: string) =>
    String.fromCodePoint(code[0].toLowerCase() === "x" ? parseInt(code.slice(1), 16) : parseInt(code, 10)),
  );
}

// Only a source that has one of the words, an escape or a character reference can hold such a
// text; the rest need no parse.
function mayHoldMacWords(source: string): boolean {
  return /\\u|\\x|&#/.test(source) || MAC_WORDS.some(([pattern]) => pattern.test(source));
}

export function findMacWords(file: string, source: string): Finding[] {
  if (!mayHoldMacWords(source)) return [];
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, kind);
  const found: Finding[] = [];
  const visit = (node: ts.Node) => {
    if (isText(node) && !isModuleName(node)) {
      const text = decodeReferences(node.text);
      for (const [pattern, word] of MAC_WORDS) {
        if (!pattern.test(text)) continue;
        const shown = text.trim().replace(/\s+/g, " ");
        if (NOT_SHOWN.has(`${file}: ${shown}`)) continue;
        // JSX text starts with the line break after its tag: count from its first letter.
        const start = node.getStart(tree) + (node.getText(tree).length - node.getText(tree).trimStart().length);
        const line = tree.getLineAndCharacterOfPosition(start).line + 1;
        found.push({ where: `${file}:${line}`, word, text: shown });
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return found;
}

function pageSources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return pageSources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe("platform words in the page's texts", () => {
  it("finds the Mac in strings, templates and JSX text, and nowhere else", () => {
    const source = [
      "// Works on this Mac ⌘",
      'import { x } from "./Mac";',
      "/* the Finder */",
      'const a = "Your Mac";',
      "const b = `Press ${key} or use the menu bar icon`;",
      "const c = <p title=\"Hold ⌥Space\">",
      "  Open the Finder",
      "</p>;",
      'const d = "macos-window", d2 = "Mac OS";',
      'const e = "MacBook, Macintosh, stomach, the mac address, Spotlight";',
      "const f = `${a} on macOS`;",
      'const g = { macSetUp: true, "hotkey-spotlight": 1 };',
      'const h = <kbd title={"\\u2325Space"}>&#8984;&#x21E7;S</kbd>;',
    ].join("\n");
    expect(findMacWords("fixture.tsx", source)).toEqual([
      { where: "fixture.tsx:4", word: "Mac", text: "Your Mac" },
      { where: "fixture.tsx:5", word: "menu bar icon", text: "or use the menu bar icon" },
      { where: "fixture.tsx:6", word: "a Mac key glyph", text: "Hold ⌥Space" },
      { where: "fixture.tsx:7", word: "Finder", text: "Open the Finder" },
      { where: "fixture.tsx:9", word: "Mac", text: "Mac OS" },
      { where: "fixture.tsx:9", word: "macOS", text: "Mac OS" },
      { where: "fixture.tsx:11", word: "macOS", text: "on macOS" },
      { where: "fixture.tsx:13", word: "a Mac key glyph", text: "⌥Space" },
      { where: "fixture.tsx:13", word: "a Mac key glyph", text: "⌘⇧S" },
    ]);
  });

  // Generous: parsing every source is slow on a busy machine.
  it("finds none in the page's sources", { timeout: 60_000 }, () => {
    const files = pageSources(SRC);
    expect(files.length).toBeGreaterThan(50);
    const found = files.flatMap((path) => findMacWords(relative(SRC, path), readFileSync(path, "utf8")));
    expect(found.map((f) => `${f.where}: ${f.word} in ${JSON.stringify(f.text)}`)).toEqual([]);
  });
});
