// Whether the desktop shows the program's tray icon (a StatusNotifier host, or a system tray of
// the older kind). Where it shows none, the texts that send the user to the tray icon say what
// brings a hidden bar back there instead. Read once per page; until the answer comes (or when
// the question fails) the icon counts as shown.
import { useEffect, useState } from "react";

import { invokeCommand } from "../bridge";

export const GET_TRAY_SHOWN = "get_tray_shown";

let asked: Promise<boolean> | null = null;

export function readTrayShown(invoke: (name: string) => Promise<unknown> = invokeCommand): Promise<boolean> {
  asked ??= invoke(GET_TRAY_SHOWN).then(
    (shown) => shown !== false,
    (error) => {
      console.error("[tray] could not read whether the tray icon is shown:", error);
      return true;
    },
  );
  return asked;
}

export function useTrayShown(): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    let current = true;
    void readTrayShown().then((value) => current && setShown(value));
    return () => {
      current = false;
    };
  }, []);
  return shown;
}

// How a hidden bar comes back besides the spotlight chord.
export function bringBackWay(trayShown: boolean): string {
  return trayShown ? "use the tray icon" : "start Marrowlight Computer again";
}
