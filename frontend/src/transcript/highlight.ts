// Syntax highlighting of fenced code and HTML written into model text: both load as their own
// files when the first text needs them (the grammars and the HTML parser are most of their weight).
import { lazyPlugins } from "./lazyPlugins";

export const highlighter = lazyPlugins(() => import("./highlightPlugin").then((m) => m.highlightPlugins));
export const loadHighlighter = () => highlighter.load();

// HTML parsing of raw tags, which the sanitiser then cleans.
export const rawHtml = lazyPlugins(() => import("./rawHtmlPlugin").then((m) => m.rawHtmlPlugins));
export const loadRawHtml = () => rawHtml.load();

// A fence anywhere in the text (also one still open while streaming).
export const hasCode = (text: string) => /^ {0,3}(```|~~~)/m.test(text);

// Something that may be an HTML tag or comment.
export const hasHtml = (text: string) => /<(\/?[a-z][\w-]*[\s/>]|!--)/i.test(text);
