// A quick one-line task field in the middle of the screen.
import { useState } from "react";
import { ArrowUp } from "lucide-react";

import type { Submit } from "../agent/useAgent";
import { BrandMark } from "../ui/BrandMark";
import { hideMainWindow } from "./windowCommands";
import type { ShellAction } from "./modes";

export function SpotlightView({ act, submit }: { act: (a: ShellAction) => void; submit: Submit }) {
  const [text, setText] = useState("");
  const send = () => {
    if (text.trim() === "") return;
    act({ type: "SPOTLIGHT_SUBMIT" });
    void submit(text);
    setText("");
  };
  return (
    <div className="spotlight-panel" data-mode="spotlight">
      <BrandMark size="md" wordmark={false} />
      <input
        className="spotlight-panel__field"
        autoFocus
        placeholder="What would you like me to do?"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") send();
          else if (event.key === "Escape") {
            act({ type: "SPOTLIGHT_CANCEL" });
            hideMainWindow();
          }
        }}
      />
      <kbd className="kbd">esc</kbd>
      <button type="button" className="spotlight-panel__send" title="Send" aria-label="Send" onClick={send}>
        <ArrowUp size={16} strokeWidth={2.2} />
      </button>
    </div>
  );
}
