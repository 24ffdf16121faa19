// Reading a tab into the element-tool snapshot: the accessibility tree as DevTools gives it,
// the layout boxes of the DOM snapshot (what is on screen, what is clickable), and the page's
// facts (title, address, viewport), turned into element lines with references.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.h"
#include "ui_snapshot/ref_registry.h"
#include "ui_snapshot/snapshot.h"

namespace browser {

// References of a tab name DevTools backend DOM node ids.
using PageRefs = ui_snapshot::RefRegistry<std::int64_t>;

inline constexpr std::string_view kBlankTabNote = "Blank tab. Open a site with browser_navigate.";
inline constexpr std::string_view kFramesNote =
    "Part of this page is inside frames or a canvas that the element list can't see.";

// Follows the header of a snapshot taken while the document was still arriving.
inline constexpr std::string_view kStillLoadingMark = " (page still loading)";

// The page facts read by script.
struct PageMeta {
  std::string title;
  std::string url;
  double width = 0;
  double height = 0;
  double x = 0;  // scroll offsets
  double y = 0;
  double dpr = 0;

  // From {"title", "url", "width", "height", "x", "y", "dpr"} (all required) or a 7-element
  // array in that order; nothing for anything else.
  static std::optional<PageMeta> from_json(const core::Json& value);
  bool operator==(const PageMeta&) const = default;
};

// The script whose value (a JSON text) holds the page facts.
inline constexpr std::string_view kPageMetaExpression =
    "JSON.stringify({title: document.title, url: location.href, width: innerWidth, height: "
    "innerHeight, x: scrollX, y: scrollY, dpr: devicePixelRatio})";

// The script whose value is the document's ready state and its number of elements, "loading 12".
inline constexpr std::string_view kLoadProbeExpression =
    "document.readyState + ' ' + document.getElementsByTagName('*').length";

namespace ui {

struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

struct Layout {
  std::unordered_map<std::int64_t, Box> rects;  // by backend DOM node id; the first box wins
  std::unordered_set<std::int64_t> clickable;
};

// The boxes and clickable nodes of the first document of a DOMSnapshot.captureSnapshot result.
Layout layout_from(const core::Json& capture);

// An AX value's "value" as text: booleans and numbers in JSON form, strings as they are,
// anything else (or nothing) empty.
std::string ax_text(const core::Json* ax_value);

// The label a line shows for `role` ("image", "clickable", "h2", "popup", ...).
std::string role_label(const core::Json& node, std::string_view role);

// "cdp:<target id>:<backend DOM node id of the root, 0 when it has none>".
std::string snapshot_key(std::string_view target_id, const std::vector<core::Json>& nodes);

// The lines of an accessibility tree (Accessibility.getFullAXTree's nodes), with references from
// `refs`, which is begun with `key` (a new key restarts the numbering at e1).
ui_snapshot::Snapshot build_snapshot(const std::vector<core::Json>& nodes, const Layout& layout,
                                     const PageMeta& meta, std::string key, PageRefs& refs);

}  // namespace ui
}  // namespace browser
