// The diagram renderer, in a file of its own so that the page loads it only with the first diagram.
export { renderMermaidSVG } from "beautiful-mermaid";
