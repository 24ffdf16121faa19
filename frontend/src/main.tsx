import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import "./fonts";
import "./styles.css";
import { App } from "./App";
import { chooseView } from "./views/chooseView";

const view = chooseView(window.location.search);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App view={view} />
  </StrictMode>,
);
