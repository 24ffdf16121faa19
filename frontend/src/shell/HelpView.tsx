// Asks what the user needs help with, showing the screen as it was when the shortcut was pressed.
import { useState } from "react";

import type { Submit } from "../agent/useAgent";
import { hideMainWindow } from "./windowCommands";
import type { ShellAction } from "./modes";

export function HelpView({ screenshot, act, submit }: { screenshot: string; act: (a: ShellAction) => void; submit: Submit }) {
  const [text, setText] = useState("");
  const send = () => {
    if (text.trim() === "") return;
    act({ type: "HELP_SUBMIT" });
    void submit(text, { contextScreenshot: screenshot });
    setText("");
  };
  const cancel = () => {
    act({ type: "HELP_CANCEL" });
    hideMainWindow();
  };
  return (
    <div className="help-view" data-mode="help">
      <div className="app-panel app-panel--floating help-view__panel">
        <img className="help-view__shot" src={`data:image/jpeg;base64,${screenshot}`} alt="Your screen" />
        <input
          className="field"
          autoFocus
          placeholder="What do you need help with?"
          value={text}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") send();
            else if (event.key === "Escape") cancel();
          }}
        />
        <div className="help-view__buttons">
          <button type="button" className="btn-soft" onClick={cancel}>
            Cancel
          </button>
          <button type="button" className="btn-ink" onClick={send}>
            Send
          </button>
        </div>
      </div>
    </div>
  );
}
