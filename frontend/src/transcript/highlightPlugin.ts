// The lazily loaded half of highlighting: highlight.js's common grammars through rehype, and its
// light and dark themes (the dark one applies when the desktop prefers dark).
import rehypeHighlight from "rehype-highlight";
import type { PluggableList } from "unified";

import "./highlight.css";

// Only a block that names its language is highlighted (guessing misreads clinical text); diagram
// sources are drawn, not highlighted.
export const highlightPlugins: PluggableList = [[rehypeHighlight, { detect: false, plainText: ["mermaid", "text", "txt"] }]];
