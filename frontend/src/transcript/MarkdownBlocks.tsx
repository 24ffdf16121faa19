// The blocks of rendered model text that carry controls: code, tables and diagrams, each with
// "Copy", "Download" and "Full screen". Full screen lays the block over the whole window until
// "Close" or Escape.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Check, Copy, Download, Maximize2, X } from "lucide-react";

import { drawDiagram, type Diagram } from "./diagram";

// The clipboard interface exists only in secure contexts; the copy command works everywhere.
export async function copyText(text: string): Promise<void> {
  if (typeof globalThis.navigator?.clipboard?.writeText === "function") {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // refused (no focus, no permission): the copy command below
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.className = "md-copy-buffer";
  document.body.append(area);
  area.select();
  document.execCommand("copy");
  area.remove();
}

export function downloadFile(name: string, type: string, content: string) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1_000);
}

const EXTENSIONS: Record<string, string> = {
  javascript: "js", js: "js", typescript: "ts", ts: "ts", python: "py", py: "py", json: "json", bash: "sh",
  sh: "sh", shell: "sh", html: "html", xml: "xml", css: "css", sql: "sql", yaml: "yaml", yml: "yaml",
  markdown: "md", md: "md", csv: "csv", cpp: "cpp", c: "c", java: "java", go: "go", rust: "rs",
};

export const codeFileName = (language: string) => `code.${EXTENSIONS[language] ?? "txt"}`;

// A table as comma-separated values, quoted where a cell needs it.
export function tableCsv(rows: string[][]): string {
  const cell = (value: string) => (/[",\n]/.test(value) ? `"${value.replaceAll('"', '""')}"` : value);
  return rows.map((row) => row.map(cell).join(",")).join("\n");
}

function rowsOf(table: HTMLTableElement | null): string[][] {
  if (!table) return [];
  return [...table.rows].map((row) => [...row.cells].map((cell) => (cell.textContent ?? "").trim()));
}

function Controls({
  kind,
  copy,
  download,
  onFull,
}: {
  kind: string;
  copy: () => string;
  download: () => void;
  onFull: () => void;
}) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1_500);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div className="md-controls" role="toolbar" aria-label={`${kind} controls`}>
      <button
        type="button"
        className="md-control"
        title={copied ? "Copied" : "Copy"}
        aria-label="Copy"
        onClick={() => void copyText(copy()).then(() => setCopied(true), (error) => console.error("[markdown] copy failed", error))}
      >
        {copied ? <Check size={12} /> : <Copy size={12} />}
      </button>
      <button type="button" className="md-control" title="Download" aria-label="Download" onClick={download}>
        <Download size={12} />
      </button>
      <button type="button" className="md-control" title="Full screen" aria-label="Full screen" onClick={onFull}>
        <Maximize2 size={12} />
      </button>
    </div>
  );
}

function FullScreen({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return createPortal(
    <div className="md-fullscreen" role="dialog" aria-modal="true" aria-label={title}>
      <div className="md-fullscreen__bar">
        <span className="md-fullscreen__title">{title}</span>
        <button type="button" className="icon-btn icon-btn--close" aria-label="Close" title="Close" autoFocus onClick={onClose}>
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      <div className="md-fullscreen__body markdown">{children}</div>
    </div>,
    document.body,
  );
}

function Framed({
  kind,
  label,
  copy,
  download,
  children,
}: {
  kind: "code" | "table" | "diagram";
  label: string;
  copy: () => string;
  download: () => void;
  children: (full: boolean) => ReactNode;
}) {
  const [full, setFull] = useState(false);
  return (
    <div className={`md-block md-block--${kind}`} data-block={kind}>
      <div className="md-block__bar">
        <span className="md-block__label">{label}</span>
        <Controls kind={label} copy={copy} download={download} onFull={() => setFull(true)} />
      </div>
      {children(false)}
      {full && (
        <FullScreen title={label} onClose={() => setFull(false)}>
          {children(true)}
        </FullScreen>
      )}
    </div>
  );
}

export function CodeBlock({ language, source, children }: { language: string; source: string; children: ReactNode }) {
  return (
    <Framed
      kind="code"
      label={language || "Code"}
      copy={() => source}
      download={() => downloadFile(codeFileName(language), "text/plain", `${source}\n`)}
    >
      {() => <pre className="md-code">{children}</pre>}
    </Framed>
  );
}

export function TableBlock({ children }: { children: ReactNode }) {
  const table = useRef<HTMLTableElement>(null);
  return (
    <Framed
      kind="table"
      label="Table"
      copy={() => rowsOf(table.current).map((row) => row.join("\t")).join("\n")}
      download={() => downloadFile("table.csv", "text/csv", `${tableCsv(rowsOf(table.current))}\n`)}
    >
      {(full) => (
        <div className="md-table-scroll">
          <table ref={full ? undefined : table}>{children}</table>
        </div>
      )}
    </Framed>
  );
}

type Drawing = { state: "drawing" } | ({ state: "drawn" } & Diagram) | { state: "failed" };

function DiagramView({ drawing, source }: { drawing: Drawing; source: string }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (drawing.state !== "drawn" || !box.current) return;
    box.current.replaceChildren(drawing.svg.cloneNode(true));
  }, [drawing]);
  if (drawing.state === "drawn") return <div className="md-diagram" ref={box} role="img" aria-label="Diagram" />;
  // Until drawn, and when the source cannot be drawn, the source shows as code.
  return (
    <pre className="md-code md-diagram-source" data-diagram={drawing.state}>
      <code>{source}</code>
    </pre>
  );
}

const DRAW_DELAY_MS = 120;

export function DiagramBlock({ source }: { source: string }) {
  const [drawing, setDrawing] = useState<Drawing>({ state: "drawing" });
  useEffect(() => {
    let current = true;
    // A source still streaming changes with every piece: it is laid out once it rests a moment.
    const timer = setTimeout(() => {
      drawDiagram(source).then(
        (diagram) => current && setDrawing({ state: "drawn", ...diagram }),
        () => current && setDrawing({ state: "failed" }),
      );
    }, DRAW_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [source]);
  return (
    <Framed
      kind="diagram"
      label="Diagram"
      copy={() => source}
      download={() =>
        drawing.state === "drawn"
          ? downloadFile("diagram.svg", "image/svg+xml", drawing.file)
          : downloadFile("diagram.mmd", "text/plain", `${source}\n`)
      }
    >
      {() => <DiagramView drawing={drawing} source={source} />}
    </Framed>
  );
}
