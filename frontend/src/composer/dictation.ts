// Dictating into the composer by holding its microphone button: the live text while speaking,
// the composer's earlier text kept aside, and what the composer holds afterwards.
import { useEffect, useRef, useState } from "react";

import { agentStore } from "../agent/agentStore";
import { invokeCommand } from "../bridge";
import { useEvent } from "../ui/useEvent";
import { withDictated } from "./mentions";

export interface ComposerDictation {
  on: boolean;
  live: string;
  // The composer's text came from dictation (sending it turns voice mode on).
  dictated: boolean;
  start(): void;
  finish(): Promise<void>;
  cancel(): void;
  clearMark(): void;
}

export function useComposerDictation(focus: () => void, invoke = invokeCommand): ComposerDictation {
  const [on, setOn] = useState(false);
  const [live, setLive] = useState("");
  const [dictated, setDictated] = useState(false);
  const onRef = useRef(false);
  const remembered = useRef("");
  const setDictating = (value: boolean) => {
    onRef.current = value;
    setOn(value);
  };
  const restore = () => agentStore.set({ inputText: remembered.current });

  useEvent<string>("voice:interim", (text) => {
    if (onRef.current) setLive(String(text ?? ""));
  });
  useEvent("voice:cancelled", () => {
    if (!onRef.current) return;
    setDictating(false);
    setLive("");
    restore();
  });
  useEvent("voice:error", (error) => {
    if (!onRef.current) return;
    console.error("[voice] error:", error);
    setDictating(false);
    setLive("");
  });
  useEffect(() => () => void (onRef.current = false), []);

  return {
    on,
    live,
    dictated,
    start() {
      if (onRef.current) return;
      remembered.current = agentStore.get().inputText;
      setLive("");
      setDictating(true);
      invoke("start_voice").catch((error) => {
        console.error("[voice] start failed", error);
        setDictating(false);
      });
    },
    async finish() {
      if (!onRef.current) return;
      setDictating(false);
      let text = "";
      try {
        const reply = await invoke<string | { text?: string } | null>("stop_voice");
        text = typeof reply === "string" ? reply : (reply?.text ?? "");
      } catch {
        text = "";
      }
      text = text.trim();
      setLive("");
      if (text !== "") {
        agentStore.set({ inputText: withDictated(remembered.current, text) });
        setDictated(true);
        focus();
      } else {
        restore();
      }
    },
    cancel() {
      if (!onRef.current) return;
      setDictating(false);
      setLive("");
      restore();
      invoke("cancel_voice").catch((error) => console.error("[voice] cancel failed", error));
    },
    clearMark() {
      setDictated(false);
    },
  };
}
