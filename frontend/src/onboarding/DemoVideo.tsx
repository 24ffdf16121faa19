// The Welcome step's demo: a recording of the program entering a note into a fictional patient's
// chart (made by scripts/make-demo-video), shown in a muted, inline loop on its poster.
import { useEffect, useState } from "react";

export const DEMO_VIDEO = "/marrowlight-computer-demo.mp4";
export const POSTER = "/marrowlight-computer-demo.jpg";
export const POSTER_LABEL =
  "Marrowlight Computer enters a finished visit note into the chart of Rosa Quill, a fictional patient, pausing for Smart review before it saves.";

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

// The program's web view plays media from http, https, blob and data addresses only: a video at
// the program's own scheme fails to load. So the file is read like any other of the page and
// played from a blob address.
function useBlobAddress(path: string): string | undefined {
  const [address, setAddress] = useState<string>();
  useEffect(() => {
    let live = true;
    let made: string | undefined;
    fetch(path)
      .then((response) => (response.ok ? response.blob() : Promise.reject(new Error(`HTTP ${response.status}`))))
      .then((blob) => {
        if (!live) return;
        made = URL.createObjectURL(blob);
        setAddress(made);
      })
      .catch((error) => console.warn("[onboarding] demo video not loaded", error));
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [path]);
  return address;
}

export function DemoVideo() {
  const address = useBlobAddress(DEMO_VIDEO);
  // A user who asked for less motion sees the poster, still.
  return (
    <video
      src={address}
      poster={POSTER}
      title={POSTER_LABEL}
      aria-label={POSTER_LABEL}
      width={1600}
      height={1000}
      preload="metadata"
      loop
      muted
      playsInline
      autoPlay={!prefersReducedMotion()}
    />
  );
}
