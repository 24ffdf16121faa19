// One transcript item: a task, a reply, a tool card, shell output, a screenshot, a spoken reply, an
// approval decision or an error.
import { useEffect, useRef, useState } from "react";
import {
  AlertCircle,
  ArrowRight,
  Camera,
  ChevronDown,
  Clock,
  Eye,
  FileText,
  FileUp,
  Globe,
  GripVertical,
  Hand,
  Keyboard,
  Layers,
  MessageSquare,
  MousePointer2,
  MousePointerClick,
  Pause,
  Play,
  RotateCw,
  Scroll,
  Search,
  Shield,
  TextCursorInput,
  Volume2,
  AppWindow,
} from "lucide-react";

import type { ChatItem } from "../agent/agentStore";
import { decodeBase64 } from "../run/sounds";
import { Markdown } from "./Markdown";
import { computerText, point, toolCard } from "./toolCard";

function ShellCard({ item }: { item: ChatItem }) {
  const [open, setOpen] = useState(true);
  const hasOutput = item.bashOutput !== undefined && item.bashOutput !== "";
  const failed = item.exitCode !== undefined && item.exitCode !== 0;
  return (
    <div className="shell-card" data-item="bash" data-pending={item.pending ? "true" : "false"}>
      <div className="shell-card__top">
        <span className="shell-card__prompt">$</span>
        <span className={`shell-card__command${item.pending ? " sweep-text" : ""}`}>{item.content}</span>
        {hasOutput && item.exitCode !== undefined && (
          <span className={`shell-card__exit ${failed ? "shell-card__exit--bad" : "shell-card__exit--ok"}`}>exit {item.exitCode}</span>
        )}
      </div>
      {hasOutput && (
        <>
          <button type="button" className="shell-card__toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
            output <ChevronDown size={12} className={open ? "chevron--open" : ""} />
          </button>
          {open && <pre className={`shell-card__output${failed ? " shell-card__output--bad" : ""}`}>{item.bashOutput}</pre>}
        </>
      )}
    </div>
  );
}

function ScreenshotRow({ item }: { item: ChatItem }) {
  const [open, setOpen] = useState(false);
  const had = useRef(Boolean(item.screenshot));
  useEffect(() => {
    if (!item.screenshot || had.current) return;
    had.current = true;
    setOpen(true);
    const timer = setTimeout(() => setOpen(false), 2000);
    return () => clearTimeout(timer);
  }, [item.screenshot]);
  return (
    <div className="tool-row" data-item="action" data-pending={item.pending ? "true" : "false"}>
      <div className="tool-row__line">
        <Camera size={14} className="tool-row__icon" />
        <span className={item.pending ? "sweep-text" : ""}>{item.pending ? "Taking screenshot" : "Took screenshot"}</span>
        {item.screenshot && (
          <button type="button" className="icon-btn" aria-label="Show screenshot" aria-expanded={open} onClick={() => setOpen(!open)}>
            <ChevronDown size={12} className={open ? "chevron--open" : ""} />
          </button>
        )}
      </div>
      {open && item.screenshot && <img className="tool-row__shot" alt="Screenshot" src={`data:image/jpeg;base64,${item.screenshot}`} />}
    </div>
  );
}

function SpeakRow({ item }: { item: ChatItem }) {
  const [playing, setPlaying] = useState(false);
  const audio = useRef<{ element: HTMLAudioElement; url: string } | null>(null);
  useEffect(
    () => () => {
      if (audio.current) URL.revokeObjectURL(audio.current.url);
    },
    [],
  );
  const press = () => {
    if (!item.audioData) return;
    if (!audio.current) {
      try {
        const url = URL.createObjectURL(new Blob([decodeBase64(item.audioData) as BlobPart], { type: "audio/mpeg" }));
        const element = new Audio(url);
        element.onended = () => setPlaying(false);
        audio.current = { element, url };
      } catch (error) {
        console.error("Audio playback failed:", error);
        return;
      }
    }
    const { element } = audio.current;
    if (playing) {
      element.pause();
      element.currentTime = 0;
      setPlaying(false);
      return;
    }
    element.currentTime = 0;
    element.play().then(
      () => setPlaying(true),
      () => setPlaying(false),
    );
  };
  return (
    <div className="speak-row" data-item="speak">
      <button type="button" className="speak-row__play" aria-label={playing ? "Pause" : "Play"} onClick={press}>
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <div>
        <div className="speak-row__label">
          <Volume2 size={12} /> Voice response
        </div>
        <div className="speak-row__text">{item.content}</div>
      </div>
    </div>
  );
}

const CLICKS = ["left_click", "right_click", "double_click", "triple_click", "middle_click", "mouse_move", "left_click_drag"];

function rowIcon(item: ChatItem) {
  const action = item.action?.action;
  if (action) {
    if (CLICKS.includes(action)) return MousePointer2;
    if (action === "type" || action === "key") return Keyboard;
    if (action === "scroll") return Scroll;
    if (action === "wait") return Clock;
    return MousePointer2;
  }
  const t = item.content.toLowerCase();
  const table: [string[], typeof Eye][] = [
    [["snapshot"], Layers],
    [["clicked", "clicking"], MousePointerClick],
    [["hover"], Hand],
    [["filled", "filling"], TextCursorInput],
    [["pressed"], Keyboard],
    [["navigat", "went back", "went forward"], ArrowRight],
    [["reload"], RotateCw],
    [["waited"], Clock],
    [["tab", "page"], AppWindow],
    [["dragged"], GripVertical],
    [["dialog"], MessageSquare],
    [["upload"], FileUp],
    [["screenshot"], Camera],
    [["search"], Search],
    [["fetch"], FileText],
  ];
  return table.find(([words]) => words.some((w) => t.includes(w)))?.[1] ?? Eye;
}

function LinkChip({ url }: { url: string }) {
  let label: string;
  try {
    const parsed = new URL(url);
    const host = parsed.hostname.replace(/^www\./, "");
    const path = parsed.pathname === "/" ? "" : parsed.pathname;
    const shown = host + path;
    label = shown.length > 20 ? `${shown.slice(0, 20)}...` : shown;
  } catch {
    label = url.length > 30 ? `${url.slice(0, 30)}...` : url;
  }
  return (
    <span className="link-chip" title={url}>
      <Globe size={11} /> {label}
    </span>
  );
}

function ActionText({ item }: { item: ChatItem }) {
  const record = item.action;
  if (record && record.action) {
    const pending = item.pending === true;
    const verbs: Record<string, [string, string]> = {
      left_click: ["Clicking", "Clicked"],
      double_click: ["Double clicking", "Double clicked"],
      mouse_move: ["Moving to", "Moved to"],
    };
    const verb = verbs[record.action];
    if (verb) {
      const at = point(record.coordinate);
      if (!at && record.action === "mouse_move") return <>{pending ? "Moving mouse" : "Moved mouse"}</>;
      return (
        <>
          {pending ? verb[0] : verb[1]}
          {at && <sub className="tool-row__point">{at}</sub>}
        </>
      );
    }
    if (record.action === "left_click_drag") {
      const from = point(record.start_coordinate);
      const to = point(record.coordinate);
      return (
        <>
          {pending ? "Dragging" : "Dragged"}
          {from && to && <sub className="tool-row__point">{`${from} → ${to}`}</sub>}
        </>
      );
    }
    return <>{computerText(record as unknown as Record<string, unknown>, pending)}</>;
  }
  const parts = item.content.split(/\|\|(.+?)\|\|/);
  return <>{parts.map((part, i) => (i % 2 === 1 ? <LinkChip key={i} url={part} /> : part))}</>;
}

// A stored reply that is the raw form of a tool call shows as its finished card.
function rawToolCall(item: ChatItem): ChatItem | null {
  if (item.role !== "assistant" || item.type !== undefined) return null;
  const text = item.content.trim();
  if (!text.startsWith("{")) return null;
  try {
    const value = JSON.parse(text);
    if (typeof value?.name !== "string") return null;
    if (value.type !== "tool_use" && value.input === undefined) return null;
    const input = value.input && typeof value.input === "object" ? value.input : {};
    return { ...item, ...toolCard(value.name, input, false), pending: false };
  } catch {
    return null;
  }
}

export function ItemView({ item }: { item: ChatItem }) {
  if (item.type === "bash") return <ShellCard item={item} />;
  if (item.type === "approval") {
    const allowed = item.content.startsWith("Allowed");
    return (
      <div className={`approval-row ${allowed ? "approval-row--allowed" : "approval-row--denied"}`} data-item="approval">
        <Shield size={14} /> <span>{item.content}</span>
      </div>
    );
  }
  if (item.type === "action" && item.action?.action === "screenshot") return <ScreenshotRow item={item} />;
  if (item.type === "speak") return <SpeakRow item={item} />;
  const raw = rawToolCall(item);
  if (raw) return <ItemView item={raw} />;
  if (item.role === "user") {
    return (
      <div className="user-row" data-item="user">
        <div className="user-bubble">
          {item.screenshot && <img className="user-bubble__shot" alt="Context" src={`data:image/jpeg;base64,${item.screenshot}`} />}
          <div className="selectable">{item.content}</div>
        </div>
      </div>
    );
  }
  if (item.type === "error") {
    return (
      <div className="error-row" data-item="error">
        <AlertCircle size={14} /> <span className="selectable">{item.content}</span>
      </div>
    );
  }
  if (item.type === "action") {
    const Icon = rowIcon(item);
    return (
      <div className="tool-row" data-item="action" data-pending={item.pending ? "true" : "false"}>
        <div className="tool-row__line">
          <Icon size={14} className="tool-row__icon" />
          <span className={item.pending ? "sweep-text" : ""}>
            <ActionText item={item} />
          </span>
        </div>
      </div>
    );
  }
  return (
    <div className={`reply-row${item.type === "thinking" ? " reply-row--thinking" : ""}`} data-item={item.type ?? "reply"}>
      <Markdown text={item.content} />
    </div>
  );
}
