// The setup guide's demo video as shipped in the program's public files: an MP4 that both of the
// page's engines play (Chromium, and WebKitGTK through GStreamer with only the base and good
// plugins, which decode VP9 but not H.264), small, short, 8:5 like its 1600 by 1000 poster, with
// its index ahead of its frames so that preloading the metadata reads only the file's start.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import { DEMO_VIDEO, POSTER } from "./DemoVideo";

const PUBLIC = new URL("../../public/", import.meta.url);
const read = (path: string) => readFileSync(fileURLToPath(new URL(`.${path}`, PUBLIC)));

interface Box {
  type: string;
  start: number; // of its content
  end: number;
}

// The boxes directly inside data[start, end).
function boxes(data: Buffer, start = 0, end = data.length): Box[] {
  const out: Box[] = [];
  for (let at = start; at + 8 <= end; ) {
    let size = data.readUInt32BE(at);
    let header = 8;
    if (size === 1) {
      size = Number(data.readBigUInt64BE(at + 8));
      header = 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (size < header || at + size > end) throw new Error(`bad box at ${at}`);
    out.push({ type: data.toString("latin1", at + 4, at + 8), start: at + header, end: at + size });
    at += size;
  }
  return out;
}

const inside = (data: Buffer, box: Box, type: string) => boxes(data, box.start, box.end).filter((b) => b.type === type);
const one = (data: Buffer, box: Box, type: string) => {
  const found = inside(data, box, type);
  if (found.length !== 1) throw new Error(`${found.length} ${type} boxes in ${box.type}`);
  return found[0];
};

// Seconds of the movie header (version 0 or 1).
function duration(data: Buffer, mvhd: Box): number {
  const version = data[mvhd.start];
  return version === 1
    ? Number(data.readBigUInt64BE(mvhd.start + 28)) / data.readUInt32BE(mvhd.start + 20)
    : data.readUInt32BE(mvhd.start + 16) / data.readUInt32BE(mvhd.start + 12);
}

// A baseline or progressive JPEG's frame size, from its first SOF marker.
function jpegSize(data: Buffer): { width: number; height: number } {
  for (let at = 2; at + 9 < data.length; ) {
    const marker = data[at + 1];
    if (marker >= 0xc0 && marker <= 0xc2) return { height: data.readUInt16BE(at + 5), width: data.readUInt16BE(at + 7) };
    at += 2 + data.readUInt16BE(at + 2);
  }
  throw new Error("no frame header");
}

describe("the demo video of the setup guide's Welcome step", () => {
  const video = read(DEMO_VIDEO);
  const top = boxes(video);
  const moov = top.find((b) => b.type === "moov")!;
  const tracks = moov ? inside(video, moov, "trak") : [];

  it("is an MP4 with one VP9 video track and no sound", () => {
    expect(top[0].type).toBe("ftyp");
    expect(tracks).toHaveLength(1);
    const stbl = one(video, one(video, one(video, tracks[0], "mdia"), "minf"), "stbl");
    const stsd = one(video, stbl, "stsd");
    // Full box header (4) and entry count (4), then the first sample entry.
    expect(video.readUInt32BE(stsd.start + 4)).toBe(1);
    expect(video.toString("latin1", stsd.start + 12, stsd.start + 16)).toBe("vp09");
  });

  it("has its index ahead of its frames", () => {
    const order = top.map((b) => b.type);
    expect(order).toContain("mdat");
    expect(order.indexOf("moov")).toBeLessThan(order.indexOf("mdat"));
  });

  it("is a short loop under 1 MB", () => {
    expect(video.length).toBeLessThan(1_000_000);
    const seconds = duration(video, one(video, moov, "mvhd"));
    expect(seconds).toBeGreaterThan(8);
    expect(seconds).toBeLessThan(40);
  });

  it("is 8:5, as its 1600 by 1000 poster", () => {
    const tkhd = one(video, tracks[0], "tkhd");
    // Width and height are the last two 16.16 fixed-point fields of the track header.
    const width = video.readUInt32BE(tkhd.end - 8) / 65536;
    const height = video.readUInt32BE(tkhd.end - 4) / 65536;
    expect(width / height).toBe(8 / 5);
    expect(jpegSize(read(POSTER))).toEqual({ width: 1600, height: 1000 });
  });
});
