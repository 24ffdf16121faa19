import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./fonts.css";
import "./styles.css";
import { CARD_WINDOW } from "./account/cardWindow";
import { App } from "./App";
import { invokeCommand } from "./bridge";
import { chooseView } from "./views/chooseView";
import { loadView } from "./views/loadView";

async function start() {
  // In a normal browser (`npm run dev`) there is no program behind the page: a fake stands in.
  if (import.meta.env.DEV && !("__MARROWLIGHT__" in window)) {
    const { installFakeBridge } = await import("./dev/fakeBridge");
    installFakeBridge(window);
  }
  // The view is loaded before the first render, so its subscriptions are in place when the page
  // says it is ready.
  const view = chooseView(window.location.search);
  // The main window takes the first view's size and place while that view's code loads, so the
  // view is drawn where it belongs (the page is clear until then); the view asks the same again.
  if (view === "main") {
    invokeCommand("set_window_state", { ...CARD_WINDOW, reveal: false }).catch((error) =>
      console.error("[shell] could not place the window:", error),
    );
  }
  const View = await loadView(view);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App view={view} View={View} />
    </StrictMode>,
  );
}

void start();
