// Model text as Markdown: GitHub tables and lists, TeX between double dollar signs written as
// MathML, raw HTML shown as text. Links open outside the program and only for the web and mail;
// images show only from the page itself or inline data, so model text cannot make the page fetch
// an address (which could carry patient data out).
import { memo } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeKatex from "rehype-katex";
import rehypeSanitize, { defaultSchema } from "rehype-sanitize";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";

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

// The sanitiser keeps what Markdown makes plus the classes the math step reads.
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
};

// An unfinished construct at the end of a streaming buffer is closed so that it renders as it will.
export function closeOpenConstructs(text: string): string {
  let out = text;
  const fences = (out.match(/^```/gm) ?? []).length;
  if (fences % 2 === 1) return `${out}\n\`\`\``;
  const maths = (out.match(/\$\$/g) ?? []).length;
  if (maths % 2 === 1) out += "$$";
  const bold = (out.match(/\*\*/g) ?? []).length;
  if (bold % 2 === 1) out += "**";
  return out;
}

function MarkdownBlock({ text }: { text: string }) {
  return (
    <ReactMarkdown
      remarkPlugins={[remarkGfm, [remarkMath, { singleDollarTextMath: false }]]}
      rehypePlugins={[[rehypeSanitize, schema], [rehypeKatex, { output: "mathml", throwOnError: false }]]}
      components={components}
    >
      {text}
    </ReactMarkdown>
  );
}

const Block = memo(MarkdownBlock);

// Split at blank lines outside code fences, so that a stream re-renders only its changed tail.
export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let inFence = false;
  for (const line of text.split("\n")) {
    if (/^```/.test(line)) inFence = !inFence;
    if (!inFence && line.trim() === "" && current.length > 0) {
      blocks.push(current.join("\n"));
      current = [];
      continue;
    }
    current.push(line);
  }
  if (current.length > 0) blocks.push(current.join("\n"));
  return blocks;
}

export function Markdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const source = streaming ? closeOpenConstructs(text) : text;
  const blocks = streaming ? splitBlocks(source) : [source];
  return (
    <div className="markdown">
      {blocks.map((block, i) => (
        <Block key={i} text={block} />
      ))}
    </div>
  );
}
