// The title bar's history menu: "New chat", then the recent conversations of this computer and of
// the account's cloud, each opened or deleted from here.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, Cloud, MessageSquare, Plus, X } from "lucide-react";

import { openConversation, type StoredConversation as ShownConversation } from "../transcript/openConversation";
import { BrandMark } from "../ui/BrandMark";
import { ageText, deleteEntry, importCloudThread, loadHistory, type HistoryEntry } from "./history";
import { invokeCommand } from "../bridge";
import type { StoredConversation } from "./threadSync";

// The menu's clock, in Unix seconds; tests replace it.
export const historyClock = { nowSeconds: () => Date.now() / 1000 };

async function openEntry(entry: HistoryEntry) {
  const conversation = entry.local
    ? await invokeCommand<StoredConversation | null>("load_conversation", { id: entry.id })
    : await importCloudThread(entry.id);
  if (conversation) openConversation(conversation as unknown as ShownConversation);
}

function Row({ entry, onOpen, onDelete }: { entry: HistoryEntry; onOpen: () => void; onDelete: () => void }) {
  const [armed, setArmed] = useState(false);
  const Icon = entry.local ? MessageSquare : Cloud;
  return (
    <li className="history-row" data-local={entry.local} onClick={onOpen}>
      <Icon size={14} className="history-row__icon" />
      <span className="history-row__text">
        <span className="history-row__title">{entry.title || "Untitled"}</span>
        <span className="history-row__age">
          {ageText(entry.updatedAt, historyClock.nowSeconds())} · {entry.messageCount} msgs
        </span>
      </span>
      {armed ? (
        <button
          type="button"
          className="history-row__delete history-row__delete--armed"
          onMouseLeave={() => setArmed(false)}
          onClick={(event) => {
            event.stopPropagation();
            onDelete();
          }}
        >
          Delete
        </button>
      ) : (
        <button
          type="button"
          className="history-row__delete"
          title="Delete"
          aria-label="Delete"
          onClick={(event) => {
            event.stopPropagation();
            setArmed(true);
          }}
        >
          <X size={12} />
        </button>
      )}
    </li>
  );
}

export function HistoryMenu({ onNewChat, disabled }: { onNewChat: () => void; disabled: boolean }) {
  const [open, setOpen] = useState(false);
  const [rows, setRows] = useState<HistoryEntry[] | null>(null);
  const root = useRef<HTMLDivElement>(null);
  // Each opening has its own loads; a load of an earlier opening is ignored.
  const opening = useRef(0);

  const reload = (mine: number) => {
    loadHistory().then(
      (entries) => {
        if (opening.current === mine) setRows(entries);
      },
      (error) => console.error("[history] could not load conversations:", error),
    );
  };

  useEffect(() => {
    if (!open) return;
    const mine = ++opening.current;
    setRows(null);
    reload(mine);
    const onFocus = () => reload(mine);
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("mousedown", onPress);
    return () => {
      opening.current += 1;
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("mousedown", onPress);
    };
  }, [open]);

  const close = () => setOpen(false);

  return (
    <div className="history-menu" ref={root} data-no-drag>
      <button
        type="button"
        className="history-menu__trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="History"
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        <BrandMark size="xs" />
        <ChevronDown size={13} className={open ? "chevron--open" : ""} />
      </button>
      {open && (
        <div className="dropdown-panel history-menu__panel" role="menu">
          <button
            type="button"
            role="menuitem"
            className="history-menu__new"
            onClick={() => {
              onNewChat();
              close();
            }}
          >
            <Plus size={14} /> New chat
          </button>
          {rows === null ? (
            <div className="history-menu__note">Loading…</div>
          ) : rows.length === 0 ? (
            <div className="history-menu__note">No conversations yet</div>
          ) : (
            <>
              <div className="history-menu__heading">Recent</div>
              <ul className="history-menu__rows">
                {rows.map((entry) => (
                  <Row
                    key={`${entry.local}:${entry.id}`}
                    entry={entry}
                    onOpen={() => {
                      openEntry(entry)
                        .catch((error) => console.error("Failed to load conversation:", error))
                        .finally(close);
                    }}
                    onDelete={() => {
                      setRows((old) => (old ?? []).filter((r) => r !== entry));
                      void deleteEntry(entry).catch((error) => console.error("Failed to delete conversation:", error));
                    }}
                  />
                ))}
              </ul>
            </>
          )}
        </div>
      )}
    </div>
  );
}
