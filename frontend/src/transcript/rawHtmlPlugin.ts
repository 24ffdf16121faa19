// The lazily loaded HTML step: raw tags in model text become elements, which the sanitiser that
// follows cleans (scripts, styles, event handlers and unknown elements go).
import rehypeRaw from "rehype-raw";
import type { PluggableList } from "unified";

export const rawHtmlPlugins: PluggableList = [rehypeRaw];
