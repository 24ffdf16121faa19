// Keeps the cloud threads in step with the conversations saved on this computer while signed in.
import { useEffect } from "react";

import { invokeCommand, listenEvent } from "../bridge";
import { threadsApi } from "../backend/endpoints";
import { startSyncWatcher, type StoredConversation } from "./threadSync";

export function useThreadSync(signedIn: boolean) {
  useEffect(() => {
    if (!signedIn) return;
    return startSyncWatcher({
      listen: (name, handler) => listenEvent(name, (event) => handler(event.payload)),
      load: (id) => invokeCommand<StoredConversation | null>("load_conversation", { id }),
      upload: (id, body) => threadsApi.upload(id, body),
      setSyncedCount: (id, count) => invokeCommand("set_conversation_synced_count", { conversationId: id, count }),
      setTimeout: (work, ms) => setTimeout(work, ms),
      clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    });
  }, [signedIn]);
}
