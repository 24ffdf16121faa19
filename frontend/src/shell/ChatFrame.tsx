// The expanded panel (`ChatPanel`): the title bar, the interrupted-run banner, the transcript and
// the bottom area (the cards that need the user, the dictation strip, then the running bar or the
// composer); the settings view takes the place of all but the title bar while it is open.
import { useEffect, useRef, useState } from "react";
import { ChevronLeft, Settings, Square, X } from "lucide-react";

import { agentStore, clearMessages } from "../agent/agentStore";
import { NeedCards } from "../approvals/Cards";
import { callWorkspaceTool } from "../backend/workspaceTool";
import { invokeCommand } from "../bridge";
import type { Submit } from "../agent/useAgent";
import { Composer, DictationStrip } from "../composer/Composer";
import { composerContext } from "../composer/contextStore";
import { useComposerDictation } from "../composer/dictation";
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, droppedPaths } from "../composer/dropEvents";
import { accountStore } from "../account/mainAccount";
import { HistoryMenu } from "../history/HistoryMenu";
import { EmptyTranscript, FirstJobNotice } from "../onboarding/FirstRun";
import { SettingsView } from "../settings/SettingsView";
import { routineDraftFromText } from "../routines/model";
import { RoutinesSection } from "../routines/RoutinesSection";
import { routineDraftStore, setDraft } from "../routines/stores";
import { InterruptedBanner } from "../run/RunSetup";
import { ChordBadge } from "../shortcuts/ChordBadge";
import { isUnavailable, useShortcut } from "../shortcuts/shortcuts";
import { useStore } from "../store";
import { Transcript } from "../transcript/Transcript";
import { useEvent } from "../ui/useEvent";
import { WorkingDots } from "../ui/WorkingDots";
import { WorkingStatus } from "../ui/WorkingStatus";
import { useWindowDrag } from "./useWindowDrag";

export function RunningBar({ stop }: { stop: () => void }) {
  const active = useStore(agentStore, (s) => s.activeMode ?? s.selectedMode);
  const stopKey = useShortcut("stop");
  return (
    <div className="running-bar">
      <WorkingDots />
      <WorkingStatus mode={active} />
      <span className="chat-frame__spacer" />
      <ChordBadge shortcut={stopKey} title="Stop from anywhere" />
      <button type="button" className="btn-soft running-bar__stop" title={isUnavailable(stopKey) ? "Stop" : `Stop (${stopKey.chord})`} onClick={stop}>
        <Square size={10} fill="currentColor" /> Stop
      </button>
    </div>
  );
}

export function ChatFrame({
  onCollapse,
  submit,
  stop,
}: {
  onCollapse: () => void;
  submit: Submit;
  stop: () => void;
}) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { onMouseDown } = useWindowDrag();
  const running = useStore(agentStore, (s) => s.isRunning);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const dictation = useComposerDictation(() => textArea.current?.focus());
  const [dragging, setDragging] = useState(false);
  // A routine draft waiting opens the settings view, where the routines editor takes it.
  const routineDraft = useStore(routineDraftStore, (s) => s.draft);
  useEffect(() => {
    if (routineDraft) setSettingsOpen(true);
  }, [routineDraft]);
  useEvent(DRAG_ENTER, () => setDragging(true));
  useEvent(DRAG_LEAVE, () => setDragging(false));
  useEvent(DRAG_DROP, (payload) => {
    setDragging(false);
    const paths = droppedPaths(payload);
    if (paths.length > 0) composerContext.addAttachments(paths);
  });

  const send = () => {
    const text = agentStore.get().inputText;
    if (text.trim() === "") return;
    if (dictation.dictated) {
      agentStore.set({ voiceMode: true });
      dictation.clearMark();
    }
    void submit(text, { clearInput: true });
  };

  return (
    <div className="app-panel chat-frame" data-mode="expanded">
      <div className="chat-frame__bar" onMouseDown={onMouseDown}>
        {settingsOpen ? (
          <button type="button" className="text-btn chat-frame__back" onClick={() => setSettingsOpen(false)}>
            <ChevronLeft size={15} /> Settings
          </button>
        ) : (
          <HistoryMenu onNewChat={clearMessages} disabled={running} />
        )}
        <span className="chat-frame__spacer" />
        {!settingsOpen && (
          <button type="button" className="icon-btn" aria-label="Settings" title="Settings" onClick={() => setSettingsOpen(true)}>
            <Settings size={15} />
          </button>
        )}
        <button type="button" className="icon-btn icon-btn--close" aria-label="Collapse" title="Collapse" onClick={onCollapse}>
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      {settingsOpen ? (
        <SettingsView accountStore={accountStore} routines={<RoutinesSection />} />
      ) : (
        <>
          <InterruptedBanner submit={(text, options) => submit(text, options)} />
          <div className={`chat-frame__body scroll-fade${dragging ? " chat-frame__body--drop" : ""}`} data-dropping={dragging}>
            <Transcript
              submit={(text) => void submit(text)}
              callWorkspaceTool={callWorkspaceTool}
              onSaveRoutine={(text) => setDraft(routineDraftFromText(text))}
              empty={
                <EmptyTranscript
                  onPickPrompt={(text) => {
                    agentStore.set({ inputText: text });
                    textArea.current?.focus();
                  }}
                />
              }
            />
          </div>
          <div className="chat-frame__bottom">
            <FirstJobNotice />
            <NeedCards invoke={invokeCommand} submit={(text, options) => void submit(text, options)} />
            {dictation.on && !running && <DictationStrip live={dictation.live} />}
            {running ? (
              <RunningBar stop={stop} />
            ) : (
              <Composer send={send} dictation={dictation} callWorkspaceTool={callWorkspaceTool} textArea={textArea} />
            )}
          </div>
        </>
      )}
    </div>
  );
}
