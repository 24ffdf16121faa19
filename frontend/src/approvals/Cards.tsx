// The cards above the composer when a run needs the user: an approval of one action, a question,
// and a request to use the screen.
import { useEffect } from "react";
import { CircleHelp, Hand, KeyRound, MousePointerClick, ShieldAlert } from "lucide-react";

import { agentStore, clearPendingApproval, type ApprovalRequest, type NeedsUser } from "../agent/agentStore";
import { useStore } from "../store";
import { approvalTags, QUESTION_KINDS, RUN_MODES, SCREEN_GRANT_TEXT, DONE_CONTINUE_TEXT } from "./labels";

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export function answerApproval(invoke: Invoke, request: ApprovalRequest, allow: boolean) {
  clearPendingApproval(request.id);
  invoke("resolve_approval", { id: request.id, allow }).catch(() => {});
}

interface KeyTarget {
  tagName?: string;
  isContentEditable?: boolean;
  getAttribute?: (name: string) => string | null;
}

function isEditable(target: KeyTarget | null): boolean {
  if (!target?.tagName) return false;
  return target.isContentEditable === true || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

function isPressable(target: KeyTarget | null): boolean {
  if (!target?.tagName) return false;
  return ["BUTTON", "A", "SUMMARY"].includes(target.tagName) || target.getAttribute?.("role") === "button";
}

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  target: EventTarget | KeyTarget | null;
}

// Whether a key pressed in the window answers the open request: Enter allows, Escape denies,
// except with a modifier held or in an editable field. A focused button keeps its own Enter, so
// Enter on "Deny" denies.
export function keyAnswer(event: KeyPress): boolean | null {
  if (event.metaKey || event.ctrlKey || event.altKey) return null;
  const target = event.target as KeyTarget | null;
  if (isEditable(target)) return null;
  if (event.key === "Escape") return false;
  if (event.key === "Enter" && !isPressable(target)) return true;
  return null;
}

export function ApprovalCard({ request, invoke }: { request: ApprovalRequest; invoke: Invoke }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const allow = keyAnswer(event);
      if (allow === null) return;
      event.preventDefault();
      answerApproval(invoke, request, allow);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [request, invoke]);
  return (
    <div role="alertdialog" aria-label="Approval needed" className="need-card need-card--approval">
      <ShieldAlert size={18} className="need-card__icon" />
      <div className="need-card__body">
        <div className="need-card__title">{request.reason}</div>
        <div className="need-card__text selectable">{request.summary}</div>
        <div className="need-card__tags">{approvalTags(request)}</div>
      </div>
      <div className="need-card__buttons">
        <button type="button" className="btn-soft" title="Deny (Esc)" onClick={() => answerApproval(invoke, request, false)}>
          Deny <kbd className="kbd">Esc</kbd>
        </button>
        <button type="button" className="btn-accent" title="Allow (Enter)" onClick={() => answerApproval(invoke, request, true)}>
          Allow <kbd className="kbd">↵</kbd>
        </button>
      </div>
    </div>
  );
}

const KIND_ICONS = { question: CircleHelp, sign_in: KeyRound, blocker: Hand };

export function QuestionCard({ question, invoke, submit }: { question: NeedsUser; invoke: Invoke; submit: (text: string) => void }) {
  const kind = QUESTION_KINDS[question.kind] ?? QUESTION_KINDS.question;
  const Icon = KIND_ICONS[question.kind] ?? CircleHelp;
  const showBrowser = () =>
    invoke("show_agent_browser").catch((error) => console.error("[needs-user] failed to show browser", error));
  return (
    <div role="alert" className="need-card need-card--question">
      <Icon size={18} className="need-card__icon" />
      <div className="need-card__body">
        <div className="need-card__title">
          {kind.title}
          {question.site ? <span className="need-card__site"> · {question.site}</span> : null}
        </div>
        <div className="need-card__text need-card__text--lines selectable">{question.prompt}</div>
      </div>
      <div className="need-card__buttons need-card__buttons--wrap">
        {question.canShowBrowser && (
          <button type="button" className="btn-soft" onClick={() => void showBrowser()}>
            Show browser
          </button>
        )}
        {question.options.map((option, i) => (
          <button key={i} type="button" className="btn-soft need-card__option" onClick={() => submit(option)}>
            {option}
          </button>
        ))}
        {kind.continues && (
          <button type="button" className="btn-accent" onClick={() => submit(DONE_CONTINUE_TEXT)}>
            Continue
          </button>
        )}
      </div>
    </div>
  );
}

export function ScreenRequestCard({ reason, grant }: { reason: string; grant: () => void }) {
  return (
    <div role="alert" className="need-card need-card--screen">
      <MousePointerClick size={18} className="need-card__icon" />
      <div className="need-card__body">
        <div className="need-card__title">Needs your screen</div>
        <div className="need-card__text">{reason}</div>
      </div>
      <div className="need-card__buttons">
        <button type="button" className="btn-soft" onClick={() => agentStore.set({ screenRequest: null })}>
          Later
        </button>
        <button type="button" className="btn-accent" onClick={grant}>
          {RUN_MODES.computer.label}
        </button>
      </div>
    </div>
  );
}

// The three cards as the store asks for them; questions and screen requests wait for the run's end.
export function NeedCards({
  invoke,
  submit,
}: {
  invoke: Invoke;
  submit: (text: string, options?: { screenGranted?: boolean }) => void;
}) {
  const approval = useStore(agentStore, (s) => s.pendingApproval);
  const question = useStore(agentStore, (s) => s.needsUser);
  const screen = useStore(agentStore, (s) => s.screenRequest);
  const running = useStore(agentStore, (s) => s.isRunning);
  return (
    <div className="need-cards">
      {approval && <ApprovalCard request={approval} invoke={invoke} />}
      {!running && question && <QuestionCard question={question} invoke={invoke} submit={(text) => submit(text)} />}
      {!running && screen && (
        <ScreenRequestCard
          reason={screen.reason}
          grant={() => {
            agentStore.set({ screenRequest: null });
            submit(SCREEN_GRANT_TEXT, { screenGranted: true });
          }}
        />
      )}
    </div>
  );
}
