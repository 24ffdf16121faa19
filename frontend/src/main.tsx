import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./fonts.css";
import "./styles.css";
import { App } from "./App";
import { chooseView } from "./views/chooseView";

async function start() {
  // In a normal browser (`npm run dev`) there is no program behind the page: a fake stands in.
  if (import.meta.env.DEV && !("__MARROWLIGHT__" in window)) {
    const { installFakeBridge } = await import("./dev/fakeBridge");
    installFakeBridge(window);
  }
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <App view={chooseView(window.location.search)} />
    </StrictMode>,
  );
}

void start();
