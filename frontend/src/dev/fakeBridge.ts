// A stand-in for the program behind the page's bridge: a stateful table of the commands the views
// call, recording every invocation, plus `emit` to send an event as the program would. The
// browser tests install it before the page loads, and `npm run dev` uses it when the page runs
// outside the program. It is never part of the program's bundle.
import type { EventHandler, NativeBridge, UnlistenFn } from "../bridge";
import type { Shortcut } from "../shortcuts/shortcuts";
import { initialRoutinesState, queueRun, routinesBackend, type FakeRoutineRun, type FakeRoutinesState } from "./fakeRoutines";
import { fakeOnboarding, onboardingBackend, type FakeOnboarding } from "./fakeOnboardingBackend";

export interface BackendReply {
  status: number;
  body: unknown;
}

export interface FakeState extends FakeRoutinesState {
  signedIn: boolean;
  // The reply of GET /api/computer/me while signed in.
  me: BackendReply;
  activeAccount: string | null;
  runMode: "computer" | "browser";
  agentRunning: boolean;
  floatingBarVisible: boolean;
  mainVisible: boolean;
  voiceVisible: boolean;
  borderVisible: boolean;
  // The last set_window_state arguments.
  windowState: Record<string, unknown> | null;
  // What the next push-to-talk recording hears.
  pttText: string;
  pttSession: number;
  permissionMode: "smart" | "auto" | "ask_every_action";
  // The reply of take_interrupted_run (handed out once).
  interruptedRun: { conversationId: string; title: string | null } | null;
  // Stored conversations by id (load_conversation).
  conversations: Record<string, unknown>;
  // Replies of workspace tools by tool name, as the backend's tool call result.
  workspaceReplies: Record<string, unknown>;
  // The backend's cloud threads by id (the fake backend of /api/computer/threads).
  threads: Record<string, FakeThread>;
  // What the settings view reads.
  permissions: Record<"accessibility" | "screenRecording" | "microphone", string> & { reasons?: Record<string, string> };
  browserProfile: { path: string; exists: boolean; sessions: string[] };
  dictation: { enabled: boolean; injectAtFocus: boolean };
  sharedWorkstation: boolean;
  acceptExternalTasks: boolean;
  pttRunning: boolean;
  globalDictationRunning: boolean;
  // What the next composer dictation hears (the reply of stop_voice).
  voiceText: string;
  voiceRunning: boolean;
  // This computer finished setup before (the page's mark and the backend's record say so).
  macSetUp: boolean;
  // The backend's setup progress (created from macSetUp unless given).
  onboarding: FakeOnboarding;
  // Every usage-report body posted.
  telemetry: unknown[];
  // The reply of get_shortcuts: every chord grabbed unless a test says otherwise.
  shortcuts: Shortcut[];
  // Whether the desktop shows the tray icon (get_tray_shown).
  trayShown: boolean;
}

export interface FakeThread {
  id: string;
  title: string;
  model: string;
  mode: string;
  createdAt: number;
  updatedAt: number;
  messages: unknown[];
}

interface FakeConversation {
  id: string;
  title?: string;
  model?: string;
  mode?: string;
  created_at?: number;
  updated_at: number;
  messages: unknown[];
  synced_count?: number;
}

const THREADS = "/api/computer/threads";

// The threads endpoints as the backend answers them: an upload must continue exactly where the
// thread ends (409 with the count it holds otherwise).
function threadsBackend(method: string, path: string, body: unknown, fake: FakeBridge): BackendReply | undefined {
  const url = new URL(path, "http://backend.test");
  if (url.pathname === THREADS && method === "GET") {
    const limit = Number(url.searchParams.get("limit") ?? "50");
    const threads = Object.values(fake.state.threads)
      .sort((a, b) => b.updatedAt - a.updatedAt)
      .slice(0, limit)
      .map((t) => ({ id: t.id, title: t.title, updatedAt: t.updatedAt, messageCount: t.messages.length }));
    return { status: 200, body: { threads } };
  }
  if (!url.pathname.startsWith(`${THREADS}/`)) return undefined;
  const id = decodeURIComponent(url.pathname.slice(THREADS.length + 1));
  const thread = fake.state.threads[id];
  if (method === "GET") {
    return thread ? { status: 200, body: { thread: { ...thread, messageCount: thread.messages.length } } } : { status: 404, body: { error: "not_found" } };
  }
  if (method === "DELETE") {
    if (!thread) return { status: 404, body: { error: "not_found" } };
    delete fake.state.threads[id];
    return { status: 204, body: null };
  }
  if (method === "PUT") {
    const upload = body as { baseIndex: number; messages: unknown[]; title: string; model: string; mode: string; createdAt: number; updatedAt: number };
    const held = thread?.messages ?? [];
    if (upload.baseIndex !== held.length) return { status: 409, body: { error: "conflict", messageCount: held.length } };
    fake.state.threads[id] = {
      id,
      title: upload.title,
      model: upload.model,
      mode: upload.mode,
      createdAt: upload.createdAt,
      updatedAt: upload.updatedAt,
      messages: [...held, ...upload.messages],
    };
    return { status: 200, body: { messageCount: held.length + upload.messages.length } };
  }
  return undefined;
}

export interface Invocation {
  name: string;
  args: Record<string, unknown>;
}

export type CommandHandler = (args: Record<string, unknown>, fake: FakeBridge) => unknown;

export interface FakeBridge extends NativeBridge {
  dispatch(name: string, payloadJson: string): void;
  emit(name: string, payload?: unknown): void;
  // Queues a run for GET /api/computer/runs/next (waking the polls held open).
  queueRun(run: Partial<FakeRoutineRun> & { id: string; prompt: string }): void;
  readonly calls: Invocation[];
  callsOf(name: string): Record<string, unknown>[];
  readonly state: FakeState;
  // Replace an entry to make a command fail, hang or answer otherwise.
  readonly commands: Record<string, CommandHandler>;
  // Changes the given actions' entries and sends "shortcuts:changed" as the program does.
  setShortcuts(changes: Partial<Shortcut>[]): void;
}

export const SIGNED_IN_ME: BackendReply = {
  status: 200,
  body: { user: { id: "user-1", email: "clinician@example.org" }, model: { id: "model-1" } },
};

export function initialFakeState(): FakeState {
  return {
    signedIn: true,
    me: SIGNED_IN_ME,
    activeAccount: null,
    runMode: "computer",
    agentRunning: false,
    floatingBarVisible: true,
    mainVisible: true,
    voiceVisible: false,
    borderVisible: false,
    windowState: null,
    pttText: "Open the chart of the next patient",
    pttSession: 0,
    permissionMode: "smart",
    interruptedRun: null,
    conversations: {},
    workspaceReplies: {},
    threads: {},
    // An X11 desktop without a sound server.
    permissions: { accessibility: "granted", screenRecording: "notNeeded", microphone: "unavailable", reasons: { microphone: "no sound server is running" } },
    browserProfile: { path: "/home/clinician/.config/marrowlight-computer/users/user-1/chrome-profile", exists: true, sessions: ["ehr.example.org", "portal.example.com"] },
    dictation: { enabled: true, injectAtFocus: true },
    sharedWorkstation: false,
    acceptExternalTasks: false,
    pttRunning: false,
    globalDictationRunning: false,
    voiceText: "hello",
    voiceRunning: false,
    ...initialRoutinesState(),
    macSetUp: true,
    onboarding: fakeOnboarding(true),
    telemetry: [],
    shortcuts: grabbedShortcuts(),
    trayShown: true,
  };
}

// The seven chords as the program grabs them on an X11 desktop where nothing else holds them.
export function grabbedShortcuts(): Shortcut[] {
  const chords: [Shortcut["action"], string][] = [
    ["help", "Super+Shift+H"],
    ["stop", "Super+Shift+S"],
    ["quit", "Super+Shift+Q"],
    ["spotlight", "Super+Ctrl+Space"],
    ["talk_computer", "Super+Ctrl+C"],
    ["talk_browser", "Super+Ctrl+B"],
    ["dictate", "Super+Alt+Space"],
  ];
  return chords.map(([action, chord]) => ({ action, chord, status: "active", reason: "" }));
}

// Events reach the page after the command's reply, as they do from the program.
function later(work: () => void) {
  setTimeout(work, 0);
}

// The Accessibility row's "Grant", as the program answers it on Linux: the desktop's switch, off
// ("notAsked"), goes on, so the row reads "granted" next time; nothing else changes.
function turnOnAccessibility(args: Record<string, unknown>, fake: FakeBridge): null {
  const states = fake.state.permissions;
  if (args.permission === "accessibility" && states.accessibility === "notAsked") {
    fake.state.permissions = { ...states, accessibility: "granted" };
  }
  return null;
}

function defaultCommands(): Record<string, CommandHandler> {
  return {
    auth_status: (_, fake) => ({ signedIn: fake.state.signedIn, apiUrl: "https://marrowlight.test" }),
    sign_in: (_, fake) => {
      fake.state.signedIn = true;
      later(() => fake.emit("auth:changed", true));
      return null;
    },
    sign_out: (_, fake) => {
      fake.state.signedIn = false;
      later(() => fake.emit("auth:changed", false));
      return null;
    },
    set_active_account: (args, fake) => {
      fake.state.activeAccount = String(args.accountId);
      return null;
    },
    backend_request: (args, fake) => {
      if (args.method === "GET" && args.path === "/api/computer/me") {
        return fake.state.signedIn ? fake.state.me : { status: 401, body: { error: "unauthorized" } };
      }
      if (args.method === "POST" && args.path === "/api/computer/mcp") {
        const call = args.body as { id: number; params: { name: string } };
        const reply = fake.state.workspaceReplies[call.params.name];
        if (reply === undefined) return { status: 200, body: { jsonrpc: "2.0", id: call.id, error: { message: "Unknown tool" } } };
        return { status: 200, body: { jsonrpc: "2.0", id: call.id, result: reply } };
      }
      return (
        routinesBackend(fake.state, String(args.method), String(args.path), args.body) ??
        threadsBackend(String(args.method), String(args.path), args.body, fake) ??
        onboardingBackend(String(args.method), String(args.path), args.body, fake.state.onboarding, fake.state.telemetry) ?? {
          status: 404,
          body: { error: "not_found" },
        }
      );
    },
    set_window_state: (args, fake) => {
      fake.state.windowState = args;
      if (args.reveal === true) fake.state.mainVisible = true;
      return null;
    },
    start_window_drag: () => null,
    hide_main_window: (_, fake) => {
      fake.state.mainVisible = false;
      return null;
    },
    set_floating_bar_visible: (args, fake) => {
      fake.state.floatingBarVisible = args.visible === true;
      later(() => fake.emit("floating-bar:visibility-changed", fake.state.floatingBarVisible));
      return null;
    },
    hide_voice_window: (_, fake) => {
      fake.state.voiceVisible = false;
      return null;
    },
    show_main_voice_response: (args, fake) => {
      later(() =>
        fake.emit("voice:response", {
          text: args.text,
          screenshot: args.screenshot ?? null,
          mode: args.mode,
        }),
      );
      fake.state.mainVisible = true;
      return null;
    },
    start_ptt: (args, fake) => {
      fake.state.pttSession += 1;
      const session = fake.state.pttSession;
      later(() =>
        fake.emit("ptt:recording", {
          recording: true,
          sessionId: session,
          mode: args.mode ?? "computer",
          screenshot: null,
        }),
      );
      return null;
    },
    stop_ptt: (_, fake) => {
      const session = fake.state.pttSession;
      later(() => {
        fake.emit("ptt:recording", { recording: false, sessionId: session });
        fake.emit("ptt:result", {
          text: fake.state.pttText,
          screenshot: null,
          mode: "computer",
          sessionId: session,
        });
      });
      return null;
    },
    start_voice: (_, fake) => {
      if (fake.state.voiceRunning) throw "already running";
      fake.state.voiceRunning = true;
      later(() => fake.emit("voice:started", null));
      return null;
    },
    stop_voice: (_, fake) => {
      fake.state.voiceRunning = false;
      later(() => fake.emit("voice:stopped", { text: fake.state.voiceText }));
      return fake.state.voiceText;
    },
    cancel_voice: (_, fake) => {
      fake.state.voiceRunning = false;
      later(() => fake.emit("voice:cancelled", null));
      return null;
    },
    check_permissions: (_, fake) => fake.state.permissions,
    request_permission: (args, fake) => turnOnAccessibility(args, fake),
    open_permission_settings: () => null,
    get_browser_profile_status: (_, fake) => fake.state.browserProfile,
    open_browser_profile: () => null,
    open_browser_profile_url: () => null,
    clear_domain_cookies: (args, fake) => {
      const profile = fake.state.browserProfile;
      profile.sessions = profile.sessions.filter((site) => site !== args.domain);
      return null;
    },
    reset_browser_profile: (_, fake) => {
      fake.state.browserProfile = { ...fake.state.browserProfile, exists: false, sessions: [] };
      return null;
    },
    get_dictation_settings: (_, fake) => fake.state.dictation,
    set_dictation_settings: (args, fake) => {
      fake.state.dictation = { enabled: args.enabled === true, injectAtFocus: args.injectAtFocus === true };
      return fake.state.dictation;
    },
    get_shared_workstation: (_, fake) => fake.state.sharedWorkstation,
    set_shared_workstation: (args, fake) => {
      fake.state.sharedWorkstation = args.enabled === true;
      return null;
    },
    get_accept_external_tasks: (_, fake) => fake.state.acceptExternalTasks,
    set_accept_external_tasks: (args, fake) => {
      fake.state.acceptExternalTasks = args.enabled === true;
      return null;
    },
    get_floating_bar_visible: (_, fake) => fake.state.floatingBarVisible,
    is_voice_running: (_, fake) => fake.state.voiceRunning,
    is_ptt_running: (_, fake) => fake.state.pttRunning,
    is_global_dictation_running: (_, fake) => fake.state.globalDictationRunning,
    remove_my_data: (_, fake) => {
      fake.state.signedIn = false;
      return null;
    },
    get_run_mode: (_, fake) => fake.state.runMode,
    set_run_mode: (args, fake) => {
      fake.state.runMode = args.mode === "browser" ? "browser" : "computer";
      later(() => fake.emit("agent:run-mode-changed", fake.state.runMode));
      return null;
    },
    is_agent_running: (_, fake) => fake.state.agentRunning,
    // The run's events are the test's to send: the fake only takes the task.
    run_agent: () => null,
    get_permission_mode: (_, fake) => fake.state.permissionMode,
    set_permission_mode: (args, fake) => {
      fake.state.permissionMode = args.mode as FakeState["permissionMode"];
      later(() => fake.emit("agent:permission-mode-changed", fake.state.permissionMode));
      return null;
    },
    resolve_approval: () => true,
    take_interrupted_run: (_, fake) => {
      const record = fake.state.interruptedRun;
      fake.state.interruptedRun = null;
      return record;
    },
    load_conversation: (args, fake) => fake.state.conversations[String(args.id)] ?? null,
    list_conversations: (args, fake) =>
      (Object.values(fake.state.conversations) as FakeConversation[])
        .sort((a, b) => b.updated_at - a.updated_at)
        .slice(Number(args.offset ?? 0), Number(args.offset ?? 0) + Number(args.limit ?? 30))
        .map((c) => ({
          id: c.id,
          title: c.title ?? "",
          updated_at: c.updated_at,
          message_count: c.messages.length,
          synced_count: c.synced_count ?? 0,
        })),
    import_conversation: (args, fake) => {
      // The program's argument check: each of these must be a string.
      for (const key of ["id", "title", "model", "mode"]) {
        if (typeof args[key] !== "string") throw `invalid args \`${key}\` for command \`import_conversation\`: invalid type: ${args[key] === null ? "null" : typeof args[key]}, expected a string`;
      }
      const id = String(args.id);
      if (fake.state.conversations[id]) throw "Conversation already exists";
      fake.state.conversations[id] = {
        id,
        title: args.title,
        model: args.model,
        mode: args.mode,
        created_at: args.createdAt,
        updated_at: args.updatedAt,
        messages: args.messages,
        synced_count: 0,
        voice_mode: false,
        run_outcome: null,
      };
      return null;
    },
    delete_conversation: (args, fake) => {
      delete fake.state.conversations[String(args.id)];
      return null;
    },
    set_conversation_synced_count: (args, fake) => {
      const stored = fake.state.conversations[String(args.conversationId)] as FakeConversation | undefined;
      if (stored) stored.synced_count = Number(args.count);
      return null;
    },
    inbox_listener_ready: () => null,
    set_inbox_backend_error: () => null,
    complete_inbox_task: () => null,
    show_agent_browser: () => {
      throw "The agent's browser window isn't open yet.";
    },
    stop_agent: (_, fake) => {
      if (fake.state.agentRunning) {
        fake.state.agentRunning = false;
        later(() => fake.emit("agent:stopped", null));
      }
      return null;
    },
    show_border_overlay: (_, fake) => {
      fake.state.borderVisible = true;
      return null;
    },
    hide_border_overlay: (_, fake) => {
      fake.state.borderVisible = false;
      return null;
    },
    get_shortcuts: (_, fake) => ({ shortcuts: fake.state.shortcuts }),
    get_tray_shown: (_, fake) => fake.state.trayShown,
  };
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// Values cross the bridge as JSON text, so neither side keeps a reference to the other's objects.
function copy<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

export function createFakeBridge(state: Partial<FakeState> = {}): FakeBridge {
  const listeners = new Map<string, Set<EventHandler>>();
  const fake: FakeBridge = {
    calls: [],
    state: { ...initialFakeState(), ...(state.macSetUp === false ? { onboarding: fakeOnboarding(false) } : {}), ...state },
    commands: defaultCommands(),
    callsOf: (name) => fake.calls.filter((call) => call.name === name).map((call) => call.args),
    invoke(name, args) {
      const sent = copy(args ?? {});
      fake.calls.push({ name, args: sent });
      const handler = fake.commands[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      return Promise.resolve()
        .then(() => handler(sent, fake))
        .then(
          (reply) => (reply === undefined ? null : copy(reply)),
          (reason) => {
            throw errorText(reason);
          },
        );
    },
    listen(name, handler): UnlistenFn {
      let subscribed = listeners.get(name);
      if (!subscribed) {
        subscribed = new Set();
        listeners.set(name, subscribed);
      }
      const entry: EventHandler = (event) => handler(event);
      subscribed.add(entry);
      return () => {
        subscribed.delete(entry);
      };
    },
    dispatch(name, payloadJson) {
      const payload = JSON.parse(payloadJson);
      for (const entry of [...(listeners.get(name) ?? [])]) {
        try {
          entry({ event: name, payload });
        } catch (error) {
          console.error("[frontend] event handler failed:", error);
        }
      }
    },
    emit(name, payload = null) {
      fake.dispatch(name, JSON.stringify(payload));
    },
    queueRun: (run) => queueRun(fake.state, run),
    setShortcuts(changes) {
      fake.state.shortcuts = fake.state.shortcuts.map((shortcut) => ({
        ...shortcut,
        ...changes.find((change) => change.action === shortcut.action),
      }));
      fake.emit("shortcuts:changed", { shortcuts: fake.state.shortcuts });
    },
  };
  return fake;
}

// Puts a fake where the program's init script puts the real bridge; `__fake` gives tests and the
// developer's console the controls.
export function installFakeBridge(target: object, state: Partial<FakeState> = {}): FakeBridge {
  const fake = createFakeBridge(state);
  Object.assign(target, { __MARROWLIGHT__: fake, __fake: fake });
  if (fake.state.macSetUp) {
    const id = (fake.state.me.body as { user?: { id?: string } } | null)?.user?.id;
    try {
      if (id) (target as { localStorage?: Storage }).localStorage?.setItem(`ml-onboarding-${id}`, "done");
    } catch {
      // no storage: the guide shows until the backend's record has loaded
    }
  }
  return fake;
}
