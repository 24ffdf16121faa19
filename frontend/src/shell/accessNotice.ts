// Whether the program can read and operate the other apps of this computer. Where it cannot (a
// session the program does not act in, or no accessibility bus), the idle bar says so, with what
// would help, from the start rather than only when a task fails. Read once per page: none of
// these changes while the program runs. Until the answer comes, or when the question fails,
// nothing is said.
import { useEffect, useState } from "react";

import { invokeCommand } from "../bridge";

type Invoke = (name: string) => Promise<unknown>;

export interface AccessNotice {
  // The bar's line: what would help, as the program gives it.
  line: string;
  // The whole sentence, for the tooltip and screen readers.
  text: string;
}

// The notice for a `check_permissions` reply, or null when the apps can be read (or the
// accessibility switch is merely off: its row in the settings turns it on).
export function accessNotice(reply: unknown): AccessNotice | null {
  const { accessibility, reasons } = (reply ?? {}) as { accessibility?: unknown; reasons?: { accessibility?: unknown } };
  if (accessibility !== "unavailable") return null;
  const reason = typeof reasons?.accessibility === "string" && reasons.accessibility !== "" ? reasons.accessibility : null;
  const line = reason ? `${reason[0].toUpperCase()}${reason.slice(1)}` : "Other apps cannot be reached";
  return { line, text: reason ? `Other apps cannot be read or operated here: ${reason}` : "Other apps cannot be read or operated here" };
}

let asked: Promise<AccessNotice | null> | null = null;

export function readAccessNotice(invoke: Invoke = invokeCommand): Promise<AccessNotice | null> {
  asked ??= invoke("check_permissions").then(accessNotice, (error) => {
    console.error("[shell] could not read whether other apps can be reached:", error);
    return null;
  });
  return asked;
}

export function useAccessNotice(): AccessNotice | null {
  const [notice, setNotice] = useState<AccessNotice | null>(null);
  useEffect(() => {
    let current = true;
    void readAccessNotice().then((value) => current && setNotice(value));
    return () => {
      current = false;
    };
  }, []);
  return notice;
}
