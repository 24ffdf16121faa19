// The expanded panel's frame. Its contents (history, settings, transcript, cards and composer)
// come with the run flow and chat views.
import { X } from "lucide-react";

import { useWindowDrag } from "./useWindowDrag";

export function ChatFrame({ onCollapse }: { onCollapse: () => void }) {
  const { onMouseDown } = useWindowDrag();
  return (
    <div className="app-panel chat-frame" data-mode="expanded">
      <div className="chat-frame__bar" onMouseDown={onMouseDown}>
        <span className="chat-frame__spacer" />
        <button type="button" className="icon-btn icon-btn--close" aria-label="Collapse" title="Collapse" onClick={onCollapse}>
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      <div className="chat-frame__body scroll-fade" />
    </div>
  );
}
