// The settings page of the chat panel: each setting read from the program (polled every 2 s
// while open) and written through its command at once.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Bot,
  Globe,
  Keyboard,
  Loader2,
  LogOut,
  Mic,
  MonitorSmartphone,
  PanelTop,
  RotateCcw,
  ShieldCheck,
  Trash2,
  UserRound,
  Users,
  Workflow,
  X,
} from "lucide-react";

import { agentStore, chooseMode, choosePermissionMode, type PermissionMode, type RunMode } from "../agent/agentStore";
import { PERMISSION_MODES, RUN_MODES } from "../approvals/labels";
import type { AccountStore } from "../account/accountStore";
import { invokeCommand } from "../bridge";
import { ChordBadge } from "../shortcuts/ChordBadge";
import { isUnavailable, unavailableText, useShortcuts } from "../shortcuts/shortcuts";
import { useStore } from "../store";
import { bringBackWay, useTrayShown } from "../tray/trayShown";
import { useEvent } from "../ui/useEvent";
import { sharedWorkstationChanged } from "./idleSignOut";
import {
  PERMISSION_ROWS,
  askPermission,
  POLL_MS,
  permissionLook,
  readStatus,
  shortcutRows,
  somethingRunning,
  type BrowserProfileStatus,
  type DictationPrefs,
  type Permissions,
} from "./status";

export const REOPEN_ONBOARDING = "ml:reopen-onboarding";

function Section({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <section className="settings-section" aria-label={title}>
      <h2 className="settings-section__title">
        {icon}
        {title}
      </h2>
      <div className="settings-group">{children}</div>
    </section>
  );
}

function Switch({ label, on, disabled, dimmed, onFlip }: { label: string; on: boolean; disabled?: boolean; dimmed?: boolean; onFlip: (next: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={on}
      disabled={disabled}
      className={`switch${on ? " switch--on" : ""}${dimmed ? " switch--dimmed" : ""}`}
      onClick={() => onFlip(!on)}
    >
      <span className="switch__knob" />
    </button>
  );
}

function SwitchRow({ title, text, children }: { title: string; text: ReactNode; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <div className="settings-row__title">{title}</div>
        <div className="settings-row__note">{text}</div>
      </div>
      {children}
    </div>
  );
}

function Options<T extends string>({
  label,
  options,
  selected,
  disabled,
  choose,
}: {
  label: string;
  options: Record<T, { label: string; description: string }>;
  selected: T | null;
  disabled?: boolean;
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
          disabled={disabled}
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

function PermissionRows({ permissions, onRead }: { permissions: Permissions; onRead: (states: Permissions) => void }) {
  return (
    <>
      {PERMISSION_ROWS.map(({ name, label }) => {
        const look = permissionLook(permissions[name]);
        const reason = permissions[name] === "unavailable" ? permissions.reasons?.[name] : undefined;
        return (
          <div key={name} className="settings-row settings-row--permission" data-permission={name}>
            <span className={`status-dot status-dot--${look.dot}`} />
            <span className="settings-row__title">
              {label}
              {reason && <span className="settings-row__note settings-row__warning">{reason}</span>}
            </span>
            <span className="settings-row__status">{look.word}</span>
            {look.button && (
              <button
                type="button"
                className="btn-soft btn-small"
                onClick={() => void askPermission(invokeCommand, look.button!.command, name).then((states) => states && onRead(states))}
              >
                {look.button.text}
              </button>
            )}
          </div>
        );
      })}
    </>
  );
}

function BrowserProfile({ profile, refresh }: { profile: BrowserProfileStatus | null; refresh: () => void }) {
  const [resetting, setResetting] = useState(false);
  const sites = profile?.exists ? profile.sessions : [];
  return (
    <div className="settings-profile">
      <p className="settings-row__note">
        Background tasks run in this dedicated Chrome profile. Sign into your EMR and portals here once and the agent will use
        those sessions. To use your everyday Chrome logins instead, open <code className="tech">chrome://inspect/#remote-debugging</code>{" "}
        in Chrome and allow remote debugging.
      </p>
      {sites.length > 0 && (
        <>
          <div className="settings-profile__header">
            <span>Signed-in sites</span>
            <span className="settings-profile__count">{sites.length}</span>
            <span className="settings-profile__aside">yes, ad trackers snuck in here too 🙄</span>
          </div>
          <ul className="settings-profile__sites">
            {sites.map((site) => (
              <li key={site} className="settings-profile__site">
                <button
                  type="button"
                  className="settings-profile__open"
                  onClick={() => invokeCommand("open_browser_profile_url", { url: `https://${site}` }).catch(() => {})}
                >
                  {site}
                </button>
                <button
                  type="button"
                  className="settings-profile__remove"
                  title="Remove session"
                  aria-label={`Remove session ${site}`}
                  onClick={() =>
                    invokeCommand("clear_domain_cookies", { domain: site })
                      .catch(() => {})
                      .then(refresh)
                  }
                >
                  <X size={12} />
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      <div className="settings-buttons">
        <button type="button" className="btn-soft btn-small" onClick={() => invokeCommand("open_browser_profile").catch(() => {})}>
          <Globe size={13} /> Open in Chrome
        </button>
        {profile?.exists && (
          <button
            type="button"
            className="icon-btn"
            title="Reset profile"
            aria-label="Reset profile"
            disabled={resetting}
            onClick={() => {
              setResetting(true);
              invokeCommand("reset_browser_profile")
                .catch(() => {})
                .finally(() => {
                  setResetting(false);
                  refresh();
                });
            }}
          >
            {resetting ? <Loader2 size={14} className="spin" /> : <Trash2 size={14} />}
          </button>
        )}
      </div>
    </div>
  );
}

function Account({ accountStore }: { accountStore: AccountStore }) {
  const email = useStore(accountStore, (s) => s.account?.user.email);
  const [signOutArmed, setSignOutArmed] = useState(false);
  const [removeArmed, setRemoveArmed] = useState(false);
  const signOut = async () => {
    if (!signOutArmed && (await somethingRunning(invokeCommand, agentStore.get().isRunning))) {
      setSignOutArmed(true);
      return;
    }
    await accountStore.signOut();
  };
  const remove = async () => {
    if (!removeArmed) {
      setRemoveArmed(true);
      return;
    }
    try {
      await invokeCommand("remove_my_data");
    } catch (error) {
      console.error("Failed to remove data:", error);
      return;
    }
    setRemoveArmed(false);
    window.location.reload();
  };
  return (
    <>
      <div className="settings-row">
        <span className="settings-row__title settings-row__email">{email || "Signed in"}</span>
        <button type="button" className={`btn-soft btn-small${signOutArmed ? " btn-danger" : ""}`} onClick={() => void signOut()}>
          <LogOut size={13} /> {signOutArmed ? "Click again to stop and sign out" : "Sign out"}
        </button>
      </div>
      <div className="settings-buttons settings-buttons--split">
        <button type="button" className="btn-soft btn-small" onClick={() => window.dispatchEvent(new Event(REOPEN_ONBOARDING))}>
          <RotateCcw size={13} /> Replay setup guide
        </button>
        <button type="button" className="btn-soft btn-small btn-danger-text" onClick={() => void remove()}>
          {removeArmed ? "Click again to remove my threads, browser profile and settings" : "Remove my data from this computer"}
        </button>
      </div>
    </>
  );
}

export function SettingsView({ accountStore, routines }: { accountStore: AccountStore; routines?: ReactNode }) {
  const [loading, setLoading] = useState(true);
  const [permissions, setPermissions] = useState<Permissions | null>(null);
  const [profile, setProfile] = useState<BrowserProfileStatus | null>(null);
  const [dictation, setDictation] = useState<DictationPrefs>({ enabled: true, injectAtFocus: true });
  const [shared, setShared] = useState(false);
  const [acceptTasks, setAcceptTasks] = useState(false);
  const [floatingBar, setFloatingBar] = useState<boolean | null>(null);
  const selectedMode = useStore(agentStore, (s) => s.selectedMode);
  const permissionMode = useStore(agentStore, (s) => s.permissionMode);
  const running = useStore(agentStore, (s) => s.isRunning);
  const shortcuts = useShortcuts();
  const trayShown = useTrayShown();
  const dictateUnavailable = isUnavailable(shortcuts.dictate);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const poll = () =>
      readStatus(invokeCommand).then(
        (status) => {
          if (!mounted.current) return;
          setPermissions(status.permissions);
          setProfile(status.profile);
          setDictation(status.dictation);
          setShared(status.sharedWorkstation);
          setAcceptTasks(status.acceptExternalTasks);
          setLoading(false);
        },
        (error) => {
          console.error("Failed to check status:", error);
          if (mounted.current) setLoading(false);
        },
      );
    void poll();
    const timer = setInterval(poll, POLL_MS);
    invokeCommand<boolean>("get_floating_bar_visible").then(
      (visible) => mounted.current && setFloatingBar(visible === true),
      (error) => console.error("[settings] could not read the floating bar:", error),
    );
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, []);
  useEvent<boolean>("floating-bar:visibility-changed", (visible) => setFloatingBar(visible === true));

  const refreshProfile = () =>
    invokeCommand<BrowserProfileStatus>("get_browser_profile_status").then(
      (status) => mounted.current && setProfile(status),
      () => {},
    );

  const storeDictation = (next: DictationPrefs) => {
    setDictation(next);
    invokeCommand<DictationPrefs>("set_dictation_settings", { ...next }).then(
      (stored) => mounted.current && stored && setDictation({ enabled: stored.enabled, injectAtFocus: stored.injectAtFocus }),
      (error) => console.error("[settings] could not save dictation settings:", error),
    );
  };

  if (loading) {
    return (
      <div className="settings settings--loading">
        <Loader2 size={18} className="spin" />
        <span>Loading settings…</span>
      </div>
    );
  }

  return (
    <div className="settings scroll-fade">
      {routines}
      <Section icon={<Workflow size={14} />} title="Mode">
        <Options label="Mode" options={RUN_MODES} selected={selectedMode} disabled={running} choose={(mode: RunMode) => void chooseMode(mode)} />
        {running && <p className="settings-row__note settings-note">Mode can't change while a task runs.</p>}
      </Section>
      <Section icon={<ShieldCheck size={14} />} title="Approvals">
        <Options label="Approvals" options={PERMISSION_MODES} selected={permissionMode} choose={(mode: PermissionMode) => void choosePermissionMode(mode)} />
      </Section>
      <Section icon={<Users size={14} />} title="Shared workstation">
        <SwitchRow title="This computer is shared" text="Asks before every action, clears the clipboard after dictation, and signs out after 10 minutes idle.">
          <Switch
            label="Shared workstation mode"
            on={shared}
            onFlip={(next) => {
              setShared(next);
              invokeCommand("set_shared_workstation", { enabled: next }).then(sharedWorkstationChanged, (error) =>
                console.error("[settings] could not save the shared workstation setting:", error),
              );
            }}
          />
        </SwitchRow>
      </Section>
      <Section icon={<Bot size={14} />} title="Other apps">
        <SwitchRow title="Accept tasks from other apps" text="Runs task files dropped in ~/.marrowlight-computer/inbox using your current mode and approvals.">
          <Switch
            label="Accept tasks from other apps"
            on={acceptTasks}
            onFlip={(next) => {
              setAcceptTasks(next);
              invokeCommand("set_accept_external_tasks", { enabled: next }).catch((error) => {
                console.error("Failed to save inbox setting:", error);
                if (mounted.current) setAcceptTasks(!next);
              });
            }}
          />
        </SwitchRow>
      </Section>
      <Section icon={<PanelTop size={14} />} title="Floating bar">
        <SwitchRow
          title="Show floating bar"
          text={
            <>
              Drag it anywhere. Press <ChordBadge shortcut={shortcuts.spotlight} /> or {bringBackWay(trayShown)} to bring it back.
            </>
          }
        >
          <Switch
            label="Show floating bar"
            on={floatingBar ?? true}
            disabled={floatingBar === null}
            onFlip={(next) => {
              setFloatingBar(next);
              invokeCommand("set_floating_bar_visible", { visible: next }).catch((error) =>
                console.error("[settings] could not change the floating bar:", error),
              );
            }}
          />
        </SwitchRow>
      </Section>
      <Section icon={<Mic size={14} />} title="System dictation">
        <SwitchRow
          title={`Hold ${shortcuts.dictate.chord} anywhere`}
          text={
            dictateUnavailable ? (
              <span className="settings-row__warning">{unavailableText(shortcuts.dictate)}</span>
            ) : (
              "Streams live transcription; releases into the focused field."
            )
          }
        >
          <Switch
            label="Enable system dictation"
            on={dictation.enabled}
            dimmed={dictateUnavailable}
            onFlip={(next) => storeDictation({ ...dictation, enabled: next })}
          />
        </SwitchRow>
        <hr className="settings-rule" />
        <SwitchRow title="Paste into focused app" text="Requires Accessibility. Always copies to the clipboard.">
          <Switch
            label="Paste dictation into focused app"
            on={dictation.enabled && dictation.injectAtFocus}
            disabled={!dictation.enabled}
            dimmed={!dictation.enabled}
            onFlip={(next) => storeDictation({ ...dictation, injectAtFocus: next })}
          />
        </SwitchRow>
      </Section>
      {permissions && (
        <Section icon={<MonitorSmartphone size={14} />} title="Permissions">
          <PermissionRows permissions={permissions} onRead={(states) => mounted.current && setPermissions(states)} />
        </Section>
      )}
      <Section icon={<UserRound size={14} />} title="Account">
        <Account accountStore={accountStore} />
      </Section>
      <Section icon={<Globe size={14} />} title="Browser profile">
        <BrowserProfile profile={profile} refresh={() => void refreshProfile()} />
      </Section>
      <Section icon={<Keyboard size={14} />} title="Shortcuts">
        {shortcutRows(shortcuts).map((row) => (
          <div key={row.action} className="settings-row settings-row--shortcut" data-shortcut={row.action}>
            <span className="settings-row__title">
              {row.label}
              {row.unavailable && <span className="settings-row__note settings-row__warning">{row.unavailable}</span>}
            </span>
            <ChordBadge shortcut={shortcuts[row.action]} />
          </div>
        ))}
      </Section>
    </div>
  );
}
