// Model text as Markdown: GitHub tables and lists, TeX between double dollar signs written as
// MathML, emphasis that also works next to Chinese, Japanese or Korean text, raw HTML kept after
// sanitising, fenced code highlighted, diagram blocks drawn, and controls to copy, download and
// view full screen on code, tables and diagrams. Links open outside the program and only for the
// web and mail; images show only from the page itself or inline data, so model text cannot make
// the page fetch an address (which could carry patient data out).
import { memo, useMemo, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeKatex from "rehype-katex";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkCjkFriendly from "remark-cjk-friendly";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import type { PluggableList } from "unified";

import { CodeBlock, DiagramBlock, TableBlock } from "./MarkdownBlocks";
import { hasCode, hasHtml, highlighter, rawHtml } from "./highlight";
import { closeOpenConstructs, splitBlocks } from "./streaming";

export { closeOpenConstructs, splitBlocks };

export function safeLink(href: string | undefined): string | null {
  if (!href) return null;
  try {
    const url = new URL(href);
    return ["http:", "https:", "mailto:"].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

// `page` is the page's own address; custom schemes have no origin to compare, so scheme and host are.
export function safeImage(src: string | undefined, page = globalThis.location?.href): string | null {
  if (!src || !page) return null;
  if (/^data:image\/(png|jpeg|gif|webp);base64,[a-z0-9+/=\s]+$/i.test(src)) return src;
  try {
    const base = new URL(page);
    const url = new URL(src, base);
    return url.protocol === base.protocol && url.host === base.host ? url.href : null;
  } catch {
    return null;
  }
}

// The sanitiser keeps what Markdown and common inline HTML make (GitHub's list: no scripts, styles,
// forms, frames or event handlers) plus the classes the math step and the code blocks read.
const schema = {
  ...defaultSchema,
  protocols: { ...defaultSchema.protocols, href: ["http", "https", "mailto"], src: ["http", "https", "data"] },
  attributes: {
    ...defaultSchema.attributes,
    code: [...(defaultSchema.attributes?.code ?? []), ["className", /^language-./, "math-inline", "math-display"]],
    span: [...(defaultSchema.attributes?.span ?? []), ["className", "math-inline", "math-display"]],
    div: [...(defaultSchema.attributes?.div ?? []), ["className", "math-inline", "math-display"]],
  },
};

interface HastNode {
  type: string;
  value?: string;
  tagName?: string;
  properties?: { className?: unknown };
  children?: HastNode[];
}

function textOf(node: HastNode | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(textOf).join("");
}

// The language a fence named, from its code element's class "language-<name>".
function languageOf(code: HastNode | undefined): string {
  const classes = code?.properties?.className;
  const list = Array.isArray(classes) ? classes.map(String) : typeof classes === "string" ? classes.split(" ") : [];
  const named = list.find((c) => c.startsWith("language-"));
  return named ? named.slice("language-".length).toLowerCase() : "";
}

const DIAGRAM_LANGUAGES = new Set(["mermaid"]);

const components: Components = {
  a: ({ href, children }) => {
    const safe = safeLink(href);
    if (!safe) return <span className="md-link md-link--refused">{children}</span>;
    return (
      <a className="md-link" href={safe} target="_blank" rel="noreferrer noopener">
        {children}
      </a>
    );
  },
  img: ({ src, alt }) => {
    const safe = safeImage(typeof src === "string" ? src : undefined);
    if (!safe) return <span className="md-image--refused">{alt ? `[${alt}]` : "[image]"}</span>;
    return <img className="md-image" src={safe} alt={alt ?? ""} />;
  },
  pre: ({ node, children }) => {
    const code = (node as HastNode | undefined)?.children?.find((c) => c.type === "element" && c.tagName === "code");
    const language = languageOf(code);
    const source = textOf(code).replace(/\n$/, "");
    if (DIAGRAM_LANGUAGES.has(language)) return <DiagramBlock source={source} />;
    return (
      <CodeBlock language={language} source={source}>
        {children as ReactNode}
      </CodeBlock>
    );
  },
  table: ({ children }) => <TableBlock>{children as ReactNode}</TableBlock>,
};

const remarkPlugins: PluggableList = [remarkGfm, remarkCjkFriendly, [remarkMath, { singleDollarTextMath: false }]];
const safePlugins: PluggableList = [
  [rehypeSanitize, schema],
  [rehypeKatex, { output: "mathml", throwOnError: false }],
];

interface Lazy {
  raw: PluggableList | null;
  highlight: PluggableList | null;
}

function MarkdownBlock({ text, raw, highlight }: { text: string } & Lazy) {
  // Raw HTML is parsed before the sanitiser; highlighting marks up what the sanitiser let through.
  const rehypePlugins = useMemo(() => [...(raw ?? []), ...safePlugins, ...(highlight ?? [])], [raw, highlight]);
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
      {text}
    </ReactMarkdown>
  );
}

// A block renders again only when its own text (or a loaded plugin) changes.
const Block = memo(MarkdownBlock);

export function Markdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const highlight = highlighter.use(hasCode(text));
  const raw = rawHtml.use(hasHtml(text));
  let blocks: string[];
  if (streaming) {
    // Every block but the last is complete: only the last is closed, and only it re-renders.
    blocks = splitBlocks(text);
    if (blocks.length > 0) blocks[blocks.length - 1] = closeOpenConstructs(blocks[blocks.length - 1]);
  } else {
    blocks = [text];
  }
  return (
    <div className="markdown">
      {blocks.map((block, i) => (
        <Block key={i} text={block} raw={raw} highlight={highlight} />
      ))}
    </div>
  );
}
