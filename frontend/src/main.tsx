import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./fonts.css";
import "./styles.css";
import { App } from "./App";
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
  const View = await loadView(view);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App view={view} View={View} />
    </StrictMode>,
  );
}

void start();
