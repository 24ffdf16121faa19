// Diagram code blocks drawn as SVG. The renderer is loaded only when the first diagram shows, and
// what it returns is cleaned before it enters the page: no style element (it would import remote
// fonts and is refused by the page's content policy anyway), no style attribute (the policy
// refuses those too; the colours come from the page's own style sheet), no scripts, event
// handlers, foreign content or links that leave the document.
const ELEMENTS = new Set([
  "svg", "g", "defs", "marker", "polygon", "polyline", "path", "rect", "circle", "ellipse", "line",
  "text", "tspan", "title", "desc", "lineargradient", "radialgradient", "stop", "clippath", "pattern",
]);

export function cleanSvg(markup: string): SVGSVGElement | null {
  // Style elements and attributes go before parsing: a parsed document takes the page's policy and
  // would report each as a violation.
  const plain = markup.replace(/<style[\s\S]*?<\/style\s*>/gi, "").replace(/\sstyle\s*=\s*("[^"]*"|'[^']*')/gi, "");
  const parsed = new DOMParser().parseFromString(plain, "image/svg+xml");
  const root = parsed.documentElement;
  if (root.nodeName.toLowerCase() !== "svg" || parsed.getElementsByTagName("parsererror").length > 0) return null;
  const walk = (element: Element) => {
    for (const child of [...element.children]) {
      if (!ELEMENTS.has(child.nodeName.toLowerCase())) child.remove();
      else walk(child);
    }
    for (const attribute of [...element.attributes]) {
      const name = attribute.name.toLowerCase();
      const value = attribute.value.trim().toLowerCase();
      const link = name === "href" || name === "xlink:href";
      if (name.startsWith("on") || name === "style" || (link && !value.startsWith("#")) || value.includes("url(") && !/^url\(#[\w-]+\)$/.test(value)) {
        element.removeAttribute(attribute.name);
      }
    }
  };
  walk(root);
  root.removeAttribute("width");
  root.removeAttribute("height");
  return document.importNode(root, true) as unknown as SVGSVGElement;
}

type Render = typeof import("./diagramRenderer").renderMermaidSVG;
let renderer: Promise<Render> | null = null;

function loadRenderer(): Promise<Render> {
  renderer ??= import("./diagramRenderer").then(({ renderMermaidSVG }) => renderMermaidSVG);
  return renderer;
}

export interface Diagram {
  // For the page: colours from the page's variables, so it follows the light and the dark theme.
  svg: SVGSVGElement;
  // For a file: a standalone drawing in the light colours, without the renderer's font imports.
  file: string;
}

// The drawing of `source`; fails when the source is not a diagram the renderer knows.
export async function drawDiagram(source: string): Promise<Diagram> {
  const render = await loadRenderer();
  const svg = cleanSvg(render(source, { bg: "var(--md-diagram-bg)", fg: "var(--md-diagram-fg)", transparent: true, padding: 16 }));
  if (!svg) throw new Error("the diagram renderer gave no drawing");
  const file = render(source, { bg: "#ffffff", fg: "#302b29" }).replace(/^\s*@import[^;]*;\s*$/gm, "");
  return { svg, file };
}
