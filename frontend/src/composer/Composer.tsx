// The bottom of the chat panel where a task is written: chips of what it refers to, the "@"
// mention list, the text area, the microphone button held to dictate, and send.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { FileText, Mic, MessageSquare, Paperclip, Send, User, X } from "lucide-react";

import { agentStore } from "../agent/agentStore";
import { useStore } from "../store";
import { composerContext, fileName, type ContextKind } from "./contextStore";
import type { ComposerDictation } from "./dictation";
import { createMentionSearcher, detectMention, kindLabel, removeMention, type MentionSearch, type WorkspaceCall } from "./mentions";

const MIN_HEIGHT = 24;
const MAX_HEIGHT = 100;

const KIND_ICONS: Record<ContextKind, typeof User> = { patient: User, scribe: FileText, thread: MessageSquare };

function Chips() {
  const { contextRefs, attachments } = useStore(composerContext, (s) => s);
  if (contextRefs.length === 0 && attachments.length === 0) return null;
  return (
    <div className="composer__chips">
      {contextRefs.map((ref) => {
        const Icon = KIND_ICONS[ref.kind];
        return (
          <span key={`${ref.kind}:${ref.id}`} className="chip" data-chip={ref.kind} title={ref.label}>
            <Icon size={12} />
            <span className="chip__label">{ref.label}</span>
            <button type="button" className="chip__remove" aria-label={`Remove ${ref.label}`} onClick={() => composerContext.removeContextRef(ref)}>
              <X size={11} />
            </button>
          </span>
        );
      })}
      {attachments.map((path) => {
        const name = fileName(path);
        return (
          <span key={path} className="chip" data-chip="file" title={path}>
            <Paperclip size={12} />
            <span className="chip__label">{name}</span>
            <button type="button" className="chip__remove" aria-label={`Remove ${name}`} onClick={() => composerContext.removeAttachment(path)}>
              <X size={11} />
            </button>
          </span>
        );
      })}
    </div>
  );
}

function MentionList({
  search,
  highlight,
  onHighlight,
  onPick,
}: {
  search: MentionSearch;
  highlight: number;
  onHighlight: (i: number) => void;
  onPick: (i: number) => void;
}) {
  let line: string | null = null;
  if (search.state === "failed") line = "Couldn't search Marrowlight";
  else if (search.state !== "done") line = "Searching…";
  else if (search.options.length === 0) line = "No matches";
  return (
    <div className="mention-list" role="listbox" aria-label="Mentions">
      {line !== null ? (
        <div className={`mention-list__line${search.state === "done" || search.state === "failed" ? "" : " sweep-text"}`}>{line}</div>
      ) : (
        search.state === "done" &&
        search.options.map((option, i) => {
          const Icon = KIND_ICONS[option.kind];
          return (
            <div
              key={`${option.kind}:${option.id}`}
              role="option"
              aria-selected={i === highlight}
              className={`mention-list__row${i === highlight ? " mention-list__row--on" : ""}`}
              // Only a pointer that moves picks a row: a list opening under a resting pointer
              // keeps the first option, which Enter and Tab take.
              onMouseMove={(event) => {
                if (event.movementX !== 0 || event.movementY !== 0) onHighlight(i);
              }}
              onMouseDown={(event) => {
                event.preventDefault();
                onPick(i);
              }}
            >
              <Icon size={13} />
              <span className="mention-list__label">{option.label}</span>
              <span className="mention-list__kind">{kindLabel(option.kind)}</span>
            </div>
          );
        })
      )}
    </div>
  );
}

export function Composer({
  send,
  dictation,
  callWorkspaceTool,
  textArea,
}: {
  send: () => void;
  dictation: ComposerDictation;
  callWorkspaceTool: WorkspaceCall;
  textArea: React.RefObject<HTMLTextAreaElement | null>;
}) {
  const text = useStore(agentStore, (s) => s.inputText);
  const [caret, setCaret] = useState(text.length);
  const [search, setSearch] = useState<MentionSearch>({ state: "idle" });
  const [highlight, setHighlight] = useState(0);
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  const found = detectMention(text, caret);
  const mention = found && found.at !== dismissedAt ? found : null;
  const query = mention?.query ?? null;
  const searcher = useMemo(() => createMentionSearcher(callWorkspaceTool, setSearch), [callWorkspaceTool]);
  useEffect(() => () => searcher.dispose(), [searcher]);
  useEffect(() => {
    setHighlight(0);
    searcher.query(query);
  }, [query, searcher]);
  useEffect(() => {
    // A dismissal holds only for the "@" it was made at.
    if (dismissedAt !== null && found?.at !== dismissedAt) setDismissedAt(null);
  }, [found?.at, dismissedAt]);

  // Grows with its content, from one line to the cap.
  useEffect(() => {
    const area = textArea.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, area.scrollHeight))}px`;
  }, [text, textArea]);

  // Setting the text puts the caret at its end; a pick puts it where the "@" was.
  const pendingCaret = useRef<number | null>(null);
  useLayoutEffect(() => {
    const area = textArea.current;
    if (pendingCaret.current === null || !area) return;
    area.setSelectionRange(pendingCaret.current, pendingCaret.current);
    pendingCaret.current = null;
  }, [text, textArea]);

  const options = search.state === "done" ? search.options : [];
  const pick = (i: number) => {
    const option = options[i];
    if (!mention || !option) return;
    composerContext.addContextRef(option);
    const next = removeMention(text, mention, caret);
    pendingCaret.current = next.caret;
    agentStore.set({ inputText: next.text });
    setCaret(next.caret);
    requestAnimationFrame(() => textArea.current?.focus());
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (mention) {
      if (event.key === "Escape") {
        event.preventDefault();
        setDismissedAt(mention.at);
        return;
      }
      if (search.state === "loading" && event.key === "Enter" && !event.shiftKey) {
        event.preventDefault();
        return;
      }
      if (options.length > 0) {
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          event.preventDefault();
          const step = event.key === "ArrowDown" ? 1 : -1;
          setHighlight((h) => (h + step + options.length) % options.length);
          return;
        }
        if (event.key === "Enter" || event.key === "Tab") {
          event.preventDefault();
          pick(highlight);
          return;
        }
      }
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      send();
    } else if (event.key === "Escape" && dictation.on) {
      event.preventDefault();
      dictation.cancel();
    }
  };

  const follow = (area: HTMLTextAreaElement) => setCaret(area.selectionStart ?? area.value.length);

  return (
    <div className="composer">
      <Chips />
      {mention && <MentionList search={search} highlight={highlight} onHighlight={setHighlight} onPick={pick} />}
      <div className="composer__row">
        <textarea
          ref={textArea}
          className="composer__input"
          rows={1}
          placeholder="Describe a task…"
          value={text}
          readOnly={dictation.on}
          autoFocus
          onChange={(event) => {
            agentStore.set({ inputText: event.target.value });
            follow(event.target);
          }}
          onSelect={(event) => follow(event.currentTarget)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className={`composer__mic${dictation.on ? " composer__mic--on" : ""}`}
          title="Hold to dictate"
          aria-label="Hold to dictate"
          aria-pressed={dictation.on}
          onMouseDown={(event) => {
            event.preventDefault();
            dictation.start();
          }}
          onMouseUp={() => void dictation.finish()}
          onMouseLeave={() => void dictation.finish()}
        >
          <Mic size={15} />
        </button>
        <button type="button" className="composer__send" title="Send" aria-label="Send" disabled={text.trim() === ""} onClick={send}>
          <Send size={14} />
        </button>
      </div>
    </div>
  );
}

export function DictationStrip({ live }: { live: string }) {
  return (
    <div className="dictation-strip" role="status">
      <span className="dictation-strip__tile">
        <Mic size={14} />
      </span>
      <span className="dictation-strip__wave" aria-hidden>
        {[0, 1, 2, 3, 4].map((i) => (
          <span key={i} style={{ animationDelay: `${i * 0.12}s` }} />
        ))}
      </span>
      {live !== "" ? <span className="dictation-strip__text">{live}</span> : <span className="dictation-strip__text sweep-text">Listening…</span>}
    </div>
  );
}
