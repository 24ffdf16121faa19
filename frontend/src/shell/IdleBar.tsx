// The idle floating bar: one pill that opens the chat when clicked and moves when dragged.
import { ArrowRight, X } from "lucide-react";

import { invokeCommand } from "../bridge";
import { BrandMark } from "../ui/BrandMark";
import { useWindowDrag } from "./useWindowDrag";

export function IdleBar({ onExpand }: { onExpand: () => void }) {
  const { onMouseDown, consumeDrag } = useWindowDrag();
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
      <span className="mini-idle__label">Open computer agent</span>
      <ArrowRight className="mini-idle__arrow" size={14} strokeWidth={2} aria-hidden />
      <button
        type="button"
        className="mini-idle__hide"
        aria-label="Hide floating bar"
        title="Hide floating bar. Press ⌘⇧Space or use the menu bar icon to bring it back."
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
