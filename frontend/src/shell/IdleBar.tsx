// The idle floating bar: one pill that opens the chat when clicked and moves when dragged. When
// the program could not grab the dictation chord, a crossed-out microphone says so, with why; an
// update check's outcome takes the label's place for a while. Where other apps cannot be read or
// operated at all, what would help takes the label's place for as long as that holds.
import { ArrowRight, MicOff, TriangleAlert, X } from "lucide-react";

import { invokeCommand } from "../bridge";
import { isUnavailable, unavailableText, useShortcuts, type Shortcut } from "../shortcuts/shortcuts";
import { bringBackWay, useTrayShown } from "../tray/trayShown";
import { BrandMark } from "../ui/BrandMark";
import { shortLine, useUpdateStatus } from "../updates/updateStatus";
import { useAccessNotice } from "./accessNotice";
import { useWindowDrag } from "./useWindowDrag";

// The hide button's tooltip: how the bar comes back, by the prompt's chord while it works, and by
// the tray icon where the desktop shows one (else by starting the program again).
export function hideTooltip(spotlight: Shortcut, trayShown = true): string {
  const way = bringBackWay(trayShown);
  if (isUnavailable(spotlight)) return `Hide floating bar. ${way[0].toUpperCase()}${way.slice(1)} to bring it back (${unavailableText(spotlight)}).`;
  return `Hide floating bar. Press ${spotlight.chord} or ${way} to bring it back.`;
}

export function IdleBar({ onExpand }: { onExpand: () => void }) {
  const { onMouseDown, consumeDrag } = useWindowDrag();
  const shortcuts = useShortcuts();
  const dictate = shortcuts.dictate;
  const update = useUpdateStatus();
  const trayShown = useTrayShown();
  const notice = useAccessNotice();
  return (
    <div
      className="mini-idle"
      data-mode="idle"
      onMouseDown={onMouseDown}
      onClick={() => {
        if (!consumeDrag()) onExpand();
      }}
    >
      <BrandMark size="xs" wordmark={false} />
      {update ? (
        <span className="mini-idle__label mini-idle__update" role="status" data-update={update.state} title={update.text} aria-label={update.text}>
          {shortLine(update)}
        </span>
      ) : notice ? (
        <span className="mini-idle__label mini-idle__notice" role="status" data-notice="access" title={notice.text} aria-label={notice.text}>
          <TriangleAlert size={12} strokeWidth={2.2} aria-hidden />
          <span className="mini-idle__notice-line">{notice.line}</span>
        </span>
      ) : (
        <span className="mini-idle__label">Open computer agent</span>
      )}
      {isUnavailable(dictate) && (
        <span className="mini-idle__unavailable" role="img" aria-label={unavailableText(dictate)} title={unavailableText(dictate)}>
          <MicOff size={12} strokeWidth={2.2} aria-hidden />
        </span>
      )}
      <ArrowRight className="mini-idle__arrow" size={14} strokeWidth={2} aria-hidden />
      <button
        type="button"
        className="mini-idle__hide"
        aria-label="Hide floating bar"
        title={hideTooltip(shortcuts.spotlight, trayShown)}
        onClick={(event) => {
          event.stopPropagation();
          invokeCommand("set_floating_bar_visible", { visible: false }).catch((error) =>
            console.error("[shell] could not hide the floating bar:", error),
          );
        }}
      >
        <X size={11} strokeWidth={2.2} />
      </button>
    </div>
  );
}
