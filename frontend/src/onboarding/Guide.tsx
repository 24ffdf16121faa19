// The setup guide's window: the frame with its step row and buttons, and the five steps.
import type { ReactNode } from "react";
import { ArrowRight, Check, LogOut, ShieldCheck, Users, X } from "lucide-react";

import { agentStore, chooseMode, choosePermissionMode, type PermissionMode, type RunMode } from "../agent/agentStore";
import { PERMISSION_MODES, RUN_MODES } from "../approvals/labels";
import { invokeCommand } from "../bridge";
import { askPermission, type PermissionCommand } from "../settings/status";
import { useWindowDrag } from "../shell/useWindowDrag";
import { ChordBadge } from "../shortcuts/ChordBadge";
import { isUnavailable, unavailableText, useShortcut, useShortcuts } from "../shortcuts/shortcuts";
import { useStore } from "../store";
import { BrandMark } from "../ui/BrandMark";
import { DemoVideo } from "./DemoVideo";
import { openTutorial } from "./links";
import { PERMISSION_NAMES, isGranted, type PermissionName, type PermissionStates } from "./steps";
import "./onboarding.css";

export const STEP_NAMES = ["Welcome", "Permissions", "How it works", "Try it", "Done"] as const;

const PERMISSION_LABELS: Record<PermissionName, string> = {
  screenRecording: "Screen Recording, so it can see",
  accessibility: "Accessibility, so it can click and type",
  microphone: "Microphone, so you can talk to it",
};

export interface GuideProps {
  step: number;
  email: string;
  permissions: PermissionStates | null;
  shared: boolean;
  dictationWorked: boolean;
  firstJobWaiting: boolean;
  onShared(next: boolean): void;
  onSignOut(): void;
  onBack(): void;
  onSkip(): void;
  onContinue(): void;
  onFinish(): void;
  // The states read again right after a permission's button did its work.
  onPermissions?(states: PermissionStates): void;
}

export function allGranted(permissions: PermissionStates | null): boolean {
  return !!permissions && PERMISSION_NAMES.every((name) => isGranted(permissions[name]));
}

export function Guide(props: GuideProps) {
  const { step } = props;
  const { onMouseDown } = useWindowDrag();
  const last = step === STEP_NAMES.length - 1;
  return (
    <div className="app-panel app-panel--floating guide" data-card="setup-guide" data-step={STEP_NAMES[step]}>
      <div className="guide__bar" onMouseDown={onMouseDown}>
        <BrandMark size="xs" />
        <button type="button" className="text-btn guide__howto" onClick={() => openTutorial()}>
          How-to guide
        </button>
        <span className="guide__spacer" />
        <span className="guide__counter">
          Step {step + 1} of {STEP_NAMES.length}
        </span>
        <button type="button" className="icon-btn icon-btn--close" aria-label="Skip setup" title="Skip setup" onClick={props.onFinish}>
          <X size={15} strokeWidth={2} />
        </button>
      </div>
      <ol className="guide__steps" aria-label="Setup steps">
        {STEP_NAMES.map((name, index) => {
          const state = index < step ? "past" : index === step ? "current" : "next";
          return (
            <li key={name} className={`guide__step guide__step--${state}`} aria-current={state === "current" ? "step" : undefined}>
              {state === "past" ? <Check size={11} strokeWidth={3} /> : state === "next" ? <span className="guide__step-number">{index + 1}</span> : null}
              {name}
            </li>
          );
        })}
      </ol>
      <div className="guide__body scroll-fade">{body(props)}</div>
      <div className="guide__footer">
        {step >= 1 && (
          <button type="button" className="btn-soft" onClick={props.onBack}>
            Back
          </button>
        )}
        <span className="guide__spacer" />
        {!last && (
          <button type="button" className="text-btn" onClick={props.onSkip}>
            Skip
          </button>
        )}
        <button type="button" className="btn-primary guide__main" onClick={last ? props.onFinish : props.onContinue}>
          {last ? "Start using Computer" : "Continue"}
        </button>
      </div>
    </div>
  );
}

function body(props: GuideProps): ReactNode {
  switch (props.step) {
    case 0:
      return <Welcome email={props.email} onSignOut={props.onSignOut} />;
    case 1:
      return <Permissions permissions={props.permissions} onPermissions={props.onPermissions} />;
    case 2:
      return <HowItWorks shared={props.shared} onShared={props.onShared} />;
    case 3:
      return <TryIt dictationWorked={props.dictationWorked} firstJobWaiting={props.firstJobWaiting} />;
    default:
      return <Done {...props} />;
  }
}

function Heading({ title, text }: { title: string; text?: string }) {
  return (
    <>
      <h1 className="guide__title">{title}</h1>
      {text && <p className="guide__text">{text}</p>}
    </>
  );
}

function Welcome({ email, onSignOut }: { email: string; onSignOut(): void }) {
  return (
    <>
      <Heading title="Your computer, doing the clicking." text="You started on the web. Finish here, where Computer runs. About two minutes." />
      <figure className="guide__demo">
        <DemoVideo />
        <figcaption>A finished note, entered into the chart. Fictional patient.</figcaption>
      </figure>
      <div className="guide__box" aria-label="Signed in as">
        <div className="guide__box-title">Signed in as</div>
        <div className="guide__email selectable">{email}</div>
        <p className="guide__note">Not you? Sign out before going further. On a shared computer, each person should sign in as themselves.</p>
        <button type="button" className="text-btn" onClick={onSignOut}>
          <LogOut size={13} /> Sign out
        </button>
      </div>
    </>
  );
}

function Permissions({ permissions, onPermissions }: { permissions: PermissionStates | null; onPermissions?: (states: PermissionStates) => void }) {
  return (
    <>
      <Heading
        title="Let it see and click."
        text="Without these, Computer cannot see or click."
      />
      {!permissions ? (
        <p className="guide__text guide__checking">Checking this computer…</p>
      ) : (
        <div className="guide__box guide__permissions">
          {PERMISSION_NAMES.map((name) => {
            const state = permissions[name];
            const granted = isGranted(state);
            const command: PermissionCommand = state === "denied" ? "open_permission_settings" : "request_permission";
            return (
              <div key={name} className="guide__permission" data-permission={name}>
                <span className={`status-dot status-dot--${granted ? "green" : "plum"}`} />
                <span className="guide__permission-label">
                  {PERMISSION_LABELS[name]}
                  {state === "unavailable" && permissions.reasons?.[name] && (
                    <span className="guide__permission-reason">{permissions.reasons[name]}</span>
                  )}
                </span>
                {granted ? (
                  // Nothing to grant (the screen on X11) is not a grant.
                  <span className="guide__granted">
                    <Check size={12} strokeWidth={3} /> {state === "notNeeded" ? "OK" : "Granted"}
                  </span>
                ) : state === "unavailable" ? (
                  <span className="guide__unavailable">Unavailable</span>
                ) : (
                  <button
                    type="button"
                    className="btn-soft btn-small"
                    onClick={() => void askPermission<PermissionStates>(invokeCommand, command, name).then((states) => states && onPermissions?.(states))}
                  >
                    {state === "denied" ? "Fix" : "Grant"}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
      <button type="button" className="text-btn guide__link" onClick={() => openTutorial("permissions")}>
        Stuck? See pictures in the how-to guide
      </button>
      {allGranted(permissions) && (
        <p className="guide__ok">
          <Check size={13} strokeWidth={3} /> All set. Continue.
        </p>
      )}
    </>
  );
}

function Choice<T extends string>({
  label,
  options,
  selected,
  choose,
}: {
  label: string;
  options: Record<T, { label: string; description: string }>;
  selected: T | null;
  choose: (value: T) => void;
}) {
  return (
    <div role="radiogroup" aria-label={label} className="settings-options">
      {(Object.keys(options) as T[]).map((value) => (
        <button
          key={value}
          type="button"
          role="radio"
          aria-checked={selected === value}
          className={`settings-option${selected === value ? " settings-option--on" : ""}`}
          onClick={() => choose(value)}
        >
          <span className="settings-option__label">{options[value].label}</span>
          <span className="settings-option__text">{options[value].description}</span>
        </button>
      ))}
    </div>
  );
}

function HowItWorks({ shared, onShared }: { shared: boolean; onShared(next: boolean): void }) {
  const mode = useStore(agentStore, (s) => s.selectedMode);
  const permissionMode = useStore(agentStore, (s) => s.permissionMode);
  return (
    <>
      <Heading title="How should it work?" />
      <div className="guide__label">Mode</div>
      <Choice<RunMode> label="Mode" options={RUN_MODES} selected={mode} choose={(m) => void chooseMode(m)} />
      <div className="guide__label">Approvals</div>
      <Choice<PermissionMode> label="Approvals" options={PERMISSION_MODES} selected={permissionMode} choose={(m) => void choosePermissionMode(m)} />
      <div className="guide__box guide__shared">
        <div className="guide__shared-text">
          <div className="guide__box-title">
            <Users size={13} /> Shared workstation
          </div>
          <p className="guide__note">Asks before every action, clears the clipboard after dictation, and signs out after 10 minutes idle.</p>
        </div>
        <button
          type="button"
          role="switch"
          aria-label="Shared workstation mode"
          aria-checked={shared}
          className={`switch${shared ? " switch--on" : ""}`}
          onClick={() => onShared(!shared)}
        >
          <span className="switch__knob" />
        </button>
      </div>
    </>
  );
}

function TryIt({ dictationWorked, firstJobWaiting }: { dictationWorked: boolean; firstJobWaiting: boolean }) {
  const shortcuts = useShortcuts();
  return (
    <>
      <Heading title="Try two small things." />
      <div className="guide__box" aria-label="Dictate anywhere">
        <div className="guide__box-title">Dictate anywhere</div>
        <p className="guide__note">
          Click into any text field on this computer, hold <ChordBadge shortcut={shortcuts.dictate} />, talk, and let go. Your words type themselves in,
          live.
        </p>
        {dictationWorked ? (
          <p className="guide__ok">
            <Check size={13} strokeWidth={3} /> It worked. Dictation is ready.
          </p>
        ) : isUnavailable(shortcuts.dictate) ? (
          <p className="guide__note guide__unavailable">{unavailableText(shortcuts.dictate)}</p>
        ) : (
          <p className="guide__waiting sweep-text">Waiting for you to try it…</p>
        )}
      </div>
      <div className="guide__box" aria-label="Your first task">
        <div className="guide__box-title">Your first task</div>
        <p className="guide__note">
          {firstJobWaiting
            ? "You sent a first job from the web. It starts on this computer when you finish setup."
            : "When you finish, the composer opens. Open a chart for a test patient, then type “Summarize the chart I have open” and watch."}
        </p>
        <p className="guide__note">
          Stop any time with <ChordBadge shortcut={shortcuts.stop} />.
        </p>
      </div>
    </>
  );
}

function Done({ email, permissions, dictationWorked, firstJobWaiting, onFinish }: GuideProps) {
  const dictate = useShortcut("dictate").chord;
  const items: [boolean, string][] = [
    [true, `Signed in as ${email}`],
    allGranted(permissions) ? [true, "Permissions granted"] : [false, "Permissions: finish them in Settings"],
    dictationWorked ? [true, "Dictation tried"] : [false, `Dictation: try ${dictate} any time`],
    [true, "Mode and approvals saved on this computer"],
  ];
  return (
    <>
      <Heading title="You are ready." text={`Give your computer a job from the composer, or hold ${dictate} to dictate anywhere.`} />
      <ul className="guide__checklist">
        {items.map(([ticked, text]) => (
          <li key={text} className={ticked ? "guide__ticked" : "guide__open"}>
            {ticked ? <Check size={13} strokeWidth={3} /> : <span className="status-dot status-dot--plum" />}
            {text}
          </li>
        ))}
      </ul>
      {firstJobWaiting && (
        <div className="guide__box guide__first-job" aria-label="Your first job is ready">
          <div className="guide__box-title">
            <ShieldCheck size={13} /> Your first job is ready
          </div>
          <p className="guide__note">You sent it from the web. It starts as soon as you open Computer. Approve it on the card when it asks.</p>
          <button type="button" className="btn-ink" onClick={onFinish}>
            Start it now <ArrowRight size={13} />
          </button>
        </div>
      )}
    </>
  );
}
