// Closing what a streaming buffer leaves open at its end, so that a half-written reply renders as
// it will when complete, and splitting it into blocks so that only the changed tail re-renders.
import remend, { type RemendHandler } from "remend";

// A fence opened and not yet closed: everything after it is code.
function openFence(text: string): string | null {
  let open: string | null = null;
  for (const line of text.split("\n")) {
    const fence = /^ {0,3}(`{3,}|~{3,})/.exec(line)?.[1];
    if (!fence) continue;
    if (open === null) open = fence;
    else if (fence[0] === open[0] && fence.length >= open.length && line.trim() === fence) open = null;
  }
  return open;
}

const fences: RemendHandler = {
  name: "code-fence",
  // Before the inline rules, which leave the inside of a fence alone once it is closed.
  priority: 0,
  handle: (text) => {
    const open = openFence(text);
    return open === null ? text : `${text}${text.endsWith("\n") ? "" : "\n"}${open}`;
  },
};

const cells = (row: string) => row.trim().replace(/^\|/, "").replace(/\|$/, "").split("|").length;

// A table whose delimiter row is still arriving: the row is completed, one cell per header cell,
// so the rows shown so far already read as a table.
const tableDelimiter: RemendHandler = {
  name: "table-delimiter",
  priority: 5,
  handle: (text) => {
    const lines = text.split("\n");
    const last = lines[lines.length - 1];
    const header = lines[lines.length - 2];
    if (header === undefined || !header.includes("|") || !/^\s*\|?\s*:?-*\s*(\|\s*:?-*:?\s*)*\|?\s*$/.test(last)) return text;
    if (!/-/.test(last) && !last.includes("|")) return text;
    const count = cells(header);
    if (count < 1) return text;
    lines[lines.length - 1] = `|${" --- |".repeat(count)}`;
    return lines.join("\n");
  },
};

// `$$` opened and not closed (outside code).
const mathBlock: RemendHandler = {
  name: "math-block",
  priority: 1,
  handle: (text) => {
    if (openFence(text) !== null) return text;
    const withoutCode = text.replace(/^ {0,3}(`{3,}|~{3,})[\s\S]*?^ {0,3}\1[ \t]*$/gm, "");
    return (withoutCode.match(/\$\$/g) ?? []).length % 2 === 1 ? `${text}$$` : text;
  },
};

// The end of a streaming buffer with its open constructs closed: code fences and math blocks,
// emphasis of every kind (a single `*` or `_` too), strikethrough, inline code, links and images
// (shown as their text until the address is complete), a table's delimiter row, and half-typed
// HTML tags (dropped).
export function closeOpenConstructs(text: string): string {
  if (openFence(text) !== null) return fences.handle(text);
  return remend(text, {
    // Single dollars are plain text here; `$$` blocks are closed by their own rule.
    inlineKatex: false,
    katex: false,
    linkMode: "text-only",
    handlers: [mathBlock, tableDelimiter],
  });
}

// Split at blank lines outside code fences and math blocks, so that a stream re-renders only its
// changed tail: every block but the last is complete and keeps its rendering.
export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let inMath = false;
  for (const line of text.split("\n")) {
    const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line)?.[1];
    if (marker) {
      if (fence === null) fence = marker;
      else if (marker[0] === fence[0] && marker.length >= fence.length && line.trim() === marker) fence = null;
    } else if (fence === null && (line.match(/\$\$/g) ?? []).length % 2 === 1) {
      inMath = !inMath;
    }
    if (fence === null && !inMath && line.trim() === "" && current.length > 0) {
      blocks.push(current.join("\n"));
      current = [];
      continue;
    }
    current.push(line);
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}
