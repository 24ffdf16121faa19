// The run's cues, synthesised in the page, the thinking ticks of a spoken conversation and the
// queue of spoken replies.
let context: AudioContext | null = null;

function audio(): AudioContext {
  if (!context) context = new AudioContext();
  if (context.state === "suspended") void context.resume();
  return context;
}

interface Tone {
  from: number;
  to: number;
  glide: number; // s
  gain: number;
  fall: number; // s
  length: number; // s
  rise?: number; // s: a linear rise from 0 first
  start?: number; // s after now
  filter?: BiquadFilterType;
  filterHz?: number;
}

function tone(ctx: AudioContext, t: Tone) {
  const at = ctx.currentTime + (t.start ?? 0);
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.setValueAtTime(t.from, at);
  osc.frequency.exponentialRampToValueAtTime(t.to, at + t.glide);
  if (t.rise) {
    gain.gain.setValueAtTime(0, at);
    gain.gain.linearRampToValueAtTime(t.gain, at + t.rise);
  } else {
    gain.gain.setValueAtTime(t.gain, at);
  }
  gain.gain.exponentialRampToValueAtTime(0.001, at + t.fall);
  let node: AudioNode = osc;
  if (t.filter) {
    const filter = ctx.createBiquadFilter();
    filter.type = t.filter;
    filter.frequency.value = t.filterHz!;
    osc.connect(filter);
    node = filter;
  }
  node.connect(gain).connect(ctx.destination);
  osc.start(at);
  osc.stop(at + t.length);
}

export function playClick() {
  try {
    const ctx = audio();
    tone(ctx, { from: 1800, to: 1200, glide: 0.03, gain: 0.06, fall: 0.04, length: 0.04 });
    tone(ctx, { from: 600, to: 400, glide: 0.025, gain: 0.04, fall: 0.03, length: 0.03 });
  } catch (error) {
    console.error("[audio] click error:", error);
  }
}

export function playTyping() {
  try {
    const start = 2200 + Math.random() * 200;
    tone(audio(), { from: start, to: start * 0.7, glide: 0.02, gain: 0.035, fall: 0.025, length: 0.025, filter: "lowpass", filterHz: 3000 });
  } catch (error) {
    console.error("[audio] type error:", error);
  }
}

export function playScreenshot() {
  try {
    const ctx = audio();
    const n = Math.floor(ctx.sampleRate * 0.05);
    const buffer = ctx.createBuffer(1, n, ctx.sampleRate);
    const data = buffer.getChannelData(0);
    for (let i = 0; i < n; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / n) ** 3;
    const noise = ctx.createBufferSource();
    noise.buffer = buffer;
    const filter = ctx.createBiquadFilter();
    filter.type = "highpass";
    filter.frequency.value = 2500;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0.05, ctx.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.001, ctx.currentTime + 0.05);
    noise.connect(filter).connect(gain).connect(ctx.destination);
    noise.start();
    tone(ctx, { from: 1400, to: 800, glide: 0.04, gain: 0.05, fall: 0.05, length: 0.05 });
  } catch (error) {
    console.error("[audio] screenshot error:", error);
  }
}

export function playChime() {
  try {
    const ctx = audio();
    [523.25, 659.25, 783.99].forEach((hz, i) =>
      tone(ctx, { from: hz, to: hz, glide: 0.001, gain: 0.06, rise: 0.02, fall: 0.3, length: 0.3, start: i * 0.08 }),
    );
  } catch (error) {
    console.error("[audio] chime error:", error);
  }
}

function playTick() {
  try {
    tone(audio(), { from: 600, to: 900, glide: 0.06, gain: 0.04, rise: 0.015, fall: 0.12, length: 0.12 });
  } catch (error) {
    console.error("[audio] tick error:", error);
  }
}

export interface Ticks {
  start(): void;
  stop(): void;
  mute(): void;
  resume(): void;
  readonly ticking: boolean;
  readonly muted: boolean;
}

export interface Timers {
  setInterval(work: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const pageTimers: Timers = {
  setInterval: (work, ms) => setInterval(work, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

// A tick every 1.2 s while the model works in a spoken conversation, silent while a reply plays.
export function createTicks(tick: () => void = playTick, timers: Timers = pageTimers): Ticks {
  let interval: unknown = null;
  let muted = true;
  return {
    start() {
      if (interval !== null) return;
      muted = false;
      interval = timers.setInterval(() => {
        if (!muted) tick();
      }, 1200);
    },
    stop() {
      if (interval !== null) timers.clearInterval(interval);
      interval = null;
      muted = true;
    },
    mute() {
      muted = true;
    },
    resume() {
      if (interval !== null) muted = false;
    },
    get ticking() {
      return interval !== null;
    },
    get muted() {
      return muted;
    },
  };
}

export function decodeBase64(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// Plays one clip to its end (or failure); resolves either way.
export type ClipPlayer = (bytes: Uint8Array) => Promise<void>;

export const playMpeg: ClipPlayer = (bytes) =>
  new Promise<void>((resolve) => {
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "audio/mpeg" }));
    const element = new Audio(url);
    const done = () => {
      URL.revokeObjectURL(url);
      resolve();
    };
    element.onended = done;
    element.onerror = done;
    element.play().catch((error) => {
      console.error("Audio playback failed:", error);
      done();
    });
  });

export interface SpeechQueue {
  enqueue(base64: string): void;
  onDrained: (() => void) | null;
  readonly length: number;
}

// Spoken replies, first in first out, one at a time.
export function createSpeechQueue(play: ClipPlayer = playMpeg): SpeechQueue {
  const clips: string[] = [];
  let playing = false;
  const queue: SpeechQueue = {
    onDrained: null,
    get length() {
      return clips.length;
    },
    enqueue(base64) {
      clips.push(base64);
      if (!playing) void drain();
    },
  };
  async function drain() {
    playing = true;
    while (clips.length > 0) {
      const clip = clips.shift()!;
      let bytes: Uint8Array | null = null;
      try {
        bytes = decodeBase64(clip);
      } catch (error) {
        console.error("Audio playback failed:", error);
      }
      if (bytes) await play(bytes);
      if (clips.length === 0) queue.onDrained?.();
    }
    playing = false;
  }
  return queue;
}
