import { invokeCommand } from "../bridge";

// Hiding is best effort: a failure leaves nothing for the user to do.
export function hideMainWindow() {
  invokeCommand("hide_main_window").catch(() => {});
}
