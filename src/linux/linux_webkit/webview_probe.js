// The body of an async function that the desktop test has the program run in its main page: it
// waits for the front end to render (and, with no account signed in, for the sign-in card's
// title), calls commands through the page's bridge, listens for the
// event one of them sends, and tries a fetch that the page's content policy must block. Returns
// its findings as JSON text.
const findings = {
  view: null,
  signInTitle: null,
  reply: null,
  runMode: null,
  runModeEvent: null,
  unknownCommand: null,
  blockedFetch: null,
};
// The first element the selector finds once one is there, or null after 10 s.
const appeared = async (selector) => {
  for (let i = 0; i < 200 && !document.querySelector(selector); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return document.querySelector(selector);
};
// The border window only draws; it is asked what it drew and nothing else.
const border = async () => {
  await appeared(".border-glow");
  const glows = [...document.querySelectorAll(".border-glow")];
  return JSON.stringify({
    view: document.querySelector("[data-view]")?.getAttribute("data-view") ?? null,
    glows: glows.map((glow) => getComputedStyle(glow).animationName),
    clicksThrough: getComputedStyle(document.querySelector(".border-view")).pointerEvents === "none",
    // Composited like the voice panel, whose orb needs WebGL.
    webgl: document.createElement("canvas").getContext("webgl") !== null,
  });
};
if (new URLSearchParams(location.search).has("border")) return await border();
// The main view has rendered; nothing else is asked, so the program stays as a user would see it
// (the idle memory benchmark's ready mark).
if (check === "idle") {
  return JSON.stringify({ view: (await appeared("[data-view]"))?.getAttribute("data-view") ?? null });
}
// Follows the first run to its end (a task handed in through the inbox runs without anyone
// typing): the chat opens for the run, and its transcript ends with the run-ended summary.
// Timers of a hidden window are throttled, so the wait follows the page's own changes.
const until = (ready) =>
  new Promise((resolve) => {
    if (ready()) return resolve();
    const observer = new MutationObserver(() => {
      if (!ready()) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
const run = async () => {
  await until(() => document.querySelector(".run-ended") !== null);
  const ended = document.querySelector(".run-ended");
  // textContent: a window that is not shown has no layout for innerText to follow.
  const text = (element) => element.textContent.replace(/\s+/g, " ").trim();
  return JSON.stringify({
    items: [...document.querySelectorAll("[data-item]")].map(
      (item) => `${item.getAttribute("data-item")}: ${text(item)}`,
    ),
    pending: document.querySelectorAll("[data-pending=true]").length,
    outcome: ended.getAttribute("data-outcome"),
    summary: text(ended),
  });
};
if (check === "run") return await run();
// Plays a spoken clip the way spoken replies play (an MPEG audio element over a blob), with the
// clip fetched through the page's backend bridge: what the media stack made of it.
const speech = async () => {
  const say = (message) => window.__MARROWLIGHT__.invoke("debug_log", { message });
  const reply = await window.__MARROWLIGHT__.invoke("backend_request", {
    method: "GET",
    path: "/api/computer/test-clip",
  });
  const raw = atob(reply.body.audio);
  await say(`probe speech: clip of ${raw.length} bytes`);
  const bytes = Uint8Array.from(raw, (c) => c.charCodeAt(0));
  const url = URL.createObjectURL(new Blob([bytes], { type: "audio/mpeg" }));
  const element = new Audio(url);
  // A clip that never ends is told with where the element stood, rather than never answered.
  const state = () =>
    `ready ${element.readyState}, network ${element.networkState}, at ${element.currentTime}, ` +
    `paused ${element.paused}`;
  const outcome = await new Promise((resolve) => {
    element.onended = () => resolve("ended");
    element.onerror = () => resolve(`error ${element.error?.code}: ${element.error?.message}`);
    element.onplaying = () => say("probe speech: playing");
    element.play().catch((error) => resolve(`play failed: ${error}`));
    setTimeout(() => resolve(`no end in 30 s (${state()})`), 30000);
  });
  return JSON.stringify({ outcome, seconds: Math.round(element.duration * 10) / 10 });
};
if (check === "speech") return await speech();
// The setup guide's Welcome step plays its demo video: frames arrive and its time runs, or what
// stopped it.
const demo = async () => {
  const video = await appeared(".guide__demo video");
  if (!video) return JSON.stringify({ outcome: "no video" });
  const outcome = await new Promise((resolve) => {
    const check = () => {
      if (video.error) return resolve(`error ${video.error.code}: ${video.error.message}`);
      if (video.readyState >= 2 && video.currentTime > 0.5 && !video.paused) return resolve("playing");
      setTimeout(check, 100);
    };
    check();
    setTimeout(() => resolve(`not playing in 30 s (ready ${video.readyState}, at ${video.currentTime})`), 30000);
  });
  return JSON.stringify({ outcome, muted: video.muted, loop: video.loop, wide: video.videoWidth / video.videoHeight });
};
if (check === "demo") return await demo();
// Shows and hides panels through their commands, and gives the replies.
const panels = async () => {
  const invoke = (name) => window.__MARROWLIGHT__.invoke(name, {});
  return JSON.stringify({
    border: await invoke("show_border_overlay"),
    voice: await invoke("show_voice_window"),
    dictation: [await invoke("show_dictation_window"), await invoke("hide_dictation_window")],
    voiceRunning: await invoke("is_voice_running"),
  });
};
if (check === "panels") return await panels();
// Opens the chat panel and waits for files dropped on the window from outside: whether the drop
// ring showed while they were dragged over, and the attachment chips the drop made.
const drop = async () => {
  await until(() => document.querySelector("[data-mode=idle]") !== null);
  document.querySelector("[data-mode=idle]").click();
  await until(() => document.querySelector(".chat-frame__body") !== null);
  let ringShown = false;
  const ring = new MutationObserver(() => {
    if (document.querySelector("[data-dropping=true]")) ringShown = true;
  });
  ring.observe(document.body, { attributes: true, subtree: true, attributeFilter: ["data-dropping"] });
  // The test starts its drag once the page can take it.
  await window.__MARROWLIGHT__.invoke("debug_log", { message: "drop target ready" });
  await until(() => document.querySelector(".chip[data-chip=file]") !== null);
  ring.disconnect();
  return JSON.stringify({
    ringShown,
    ringNow: document.querySelector("[data-dropping=true]") !== null,
    chips: [...document.querySelectorAll(".chip[data-chip=file]")].map((chip) => chip.getAttribute("title")),
  });
};
if (check === "drop") return await drop();
// The card places the window twice (while its account check runs, and once it has an answer):
// a check that moves or hides the window waits for the card's answer and for the effects that
// follow its render, or the card's own placement would undo it.
const cardPlaced = async () => {
  await until(() => document.querySelector(".gate-card__title") !== null);
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200)));
  while (!(innerWidth === 360 && innerHeight === 340)) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
// Asks for the expanded chat's size at its anchored place (as the chat does, without focus or
// reveal) so the test can read where the window went.
const bar = async () => {
  await cardPlaced();
  const reply = await window.__MARROWLIGHT__.invoke("set_window_state", {
    width: 400,
    height: 520,
    placement: "anchored",
  });
  return JSON.stringify({ reply });
};
if (check === "bar") return await bar();
// Presses the card's "Hide" button as a user would.
const hide = async () => {
  await cardPlaced();
  document.querySelector("[data-card=sign-in] button[aria-label=Hide]").click();
  return JSON.stringify({ hidden: true });
};
if (check === "hide") return await hide();
// Shows the border, then takes the screen without the program's panels and the help view's
// plain capture: the start of each (a JPEG's Base64 starts "/9j/").
const captures = async () => {
  const invoke = (name) => window.__MARROWLIGHT__.invoke(name, {});
  await invoke("show_border_overlay");
  const excluding = await invoke("take_screenshot_excluding_app");
  const help = await invoke("capture_screen_for_help");
  return JSON.stringify({ excluding: excluding.slice(0, 4), help: help.slice(0, 4) });
};
if (check === "captures") return await captures();
// Prints each event of dictation and push-to-talk that reaches this page as it comes (a line
// "probe event NAME PAYLOAD"; a screenshot shortened to its first four characters, a spoken
// reply to its text), says it is ready once the page has settled on its idle bar (the setup
// guide, shown until the backend says the setup is done, takes the focus), then waits for a
// spoken reply to show in the voice-response view. What was dictated or spoken is clinical and
// these lines go to the log: every such text is printed as its length only.
const events = async () => {
  const say = (message) => window.__MARROWLIGHT__.invoke("debug_log", { message });
  const length = (text) => (typeof text === "string" ? `(${[...text].length} characters)` : text);
  const shown = (name, payload) => {
    if (name === "agent:speak") return { text: length(payload?.text ?? null) };
    if (typeof payload === "string") return length(payload);
    if (!payload || typeof payload !== "object") return payload;
    const out = { ...payload };
    // An update's status is the program's own text.
    if ("text" in out && name !== "updater:status") out.text = length(out.text);
    if (typeof out.screenshot === "string") out.screenshot = out.screenshot.slice(0, 4);
    return out;
  };
  const names = ["dictation:phase", "dictation:result", "dictation:interim", "ptt:recording",
    "ptt:interim", "ptt:result", "ptt:error", "voice:response", "agent:speak", "updater:status"];
  // One after the other, so the lines keep the order the events came in.
  let printed = Promise.resolve();
  for (const name of names) {
    window.__MARROWLIGHT__.listen(name, (event) => {
      const line = `probe event ${name} ${JSON.stringify(shown(name, event.payload))}`;
      printed = printed.then(() => say(line));
    });
  }
  await until(() => document.querySelector("[data-mode=idle]") !== null);
  await say("probe events ready");
  await until(() => document.querySelector(".voice-response__spoken") !== null);
  return JSON.stringify({
    view: document.querySelector("[data-mode]")?.getAttribute("data-mode") ?? null,
    spoken: length(document.querySelector(".voice-response__spoken").textContent),
  });
};
if (check === "events") return await events();
// The dictation panel's page, checked when it is first shown: what its pill shows, once it shows
// a message.
if (check === "dictation") {
  const message = await appeared(".dictation-pill__message");
  return JSON.stringify({
    phase: document.querySelector(".dictation-pill")?.getAttribute("data-phase") ?? null,
    message: message ? message.textContent : null,
  });
}
const violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  violations.push(event.violatedDirective);
});
const rendered = await appeared("[data-view]");
findings.view = rendered ? rendered.getAttribute("data-view") : null;
const title = await appeared("[data-card=sign-in] h1");
findings.signInTitle = title ? title.textContent : null;
findings.reply = await window.__MARROWLIGHT__.invoke("is_agent_running", {});
findings.runMode = await window.__MARROWLIGHT__.invoke("get_run_mode", {});
// A command whose effect comes back as an event to every window, this page included.
const changed = new Promise((resolve) => {
  const stop = window.__MARROWLIGHT__.listen("agent:run-mode-changed", (event) => {
    stop();
    resolve(event.payload);
  });
});
await window.__MARROWLIGHT__.invoke("set_run_mode", { mode: "browser" });
findings.runModeEvent = await Promise.race([
  changed,
  new Promise((resolve) => setTimeout(() => resolve("no event"), 5000)),
]);
try {
  await window.__MARROWLIGHT__.invoke("no_such_command", {});
} catch (error) {
  findings.unknownCommand = error;
}
try {
  await fetch("http://127.0.0.1:9/");
} catch (error) {
  // The violation event is queued as a task; give it a moment.
  await new Promise((resolve) => setTimeout(resolve, 100));
}
findings.blockedFetch = violations.join(",");
return JSON.stringify(findings);
