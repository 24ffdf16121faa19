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

// A document of more elements than this is read from the view down rather than whole: its full
// accessibility tree takes seconds to serialise (minutes for hundreds of thousands of nodes) and
// as many megabytes to hold, while the model needs the part it sees first.
inline constexpr long long kLargePageElements = 8000;
// Elements first read for each page of the list asked for, on a large page.
inline constexpr long long kPartialElementsPerPage = 1000;

// How much of a large page a partial read took, for the header.
struct PartialRead {
  long long total = 0;  // elements in the document
  long long taken = 0;  // elements read, in and near the view and (for a search) the matches
  bool full_read_timed_out = false;
  // For a search: elements looked at and whether that was all of them.
  std::optional<long long> searched;
  bool search_complete = true;
  // Roles and names were read from the page's markup, not from the browser's accessibility tree.
  bool from_markup = false;
  // The document was still arriving: its counts and a search's reach are of what had arrived.
  bool still_loading = false;
  // Why a search that did not look through the whole document stopped where it did.
  enum class SearchStop { none, candidates, time, failed };
  SearchStop search_stop = SearchStop::none;
  long long candidate_limit = 0;  // the most candidates a search takes
};

// Follows the header of a partial read: " (partial read of a large page: 1500 of its 360000
// elements, in and near the view; later pages read further down)", with, for a search, how far it
// looked and why it stopped there, and, after the counts, "; roles and names read from the page's
// markup" for such a read.
std::string partial_mark(const PartialRead& read);

// The function (one argument: the element budget) that picks the subtrees of the document from a
// viewport above the view down, in document order. Its
// value is an array: the document, a JSON text {"total", "taken", "more", "boxes", "single"}
// (boxes in document coordinates, one per subtree; single true for an element taken without its
// subtree), then the subtrees' root elements.
extern const std::string_view kViewSubtrees;
// The function (the search words, the most candidates, a time budget in ms) that looks through
// the whole document for elements whose text, label or attributes hold every word. Its value is
// an array: a JSON text {"total", "scanned", "complete"}, then the candidate elements.
extern const std::string_view kSearchCandidates;

// The function (the element budget, the search words or null, the most candidates, a time
// budget in ms) that reads a large page without the browser's accessibility tree: the view's
// subtrees as kViewSubtrees picks them and, for a search, kSearchCandidates' candidates, each
// described from its markup as accessibility nodes. Its value is an array: the document, a JSON
// text {"total", "taken", "more", "nodes"} (with "scanned" and "complete" for a search), then the
// elements the nodes name by their "element" index; each such node carries its "box" and, when
// the element handles clicks itself, "clickable". It is run with the console's functions.
extern const std::string kMarkupRead;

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

// The nodes of several accessibility subtrees (Accessibility.queryAXTree replies, in the order
// given) as one tree: a "RootWebArea" root carrying `document_backend_id`, whose children are the
// subtrees' top nodes (those whose parent was not read); each node once.
std::vector<core::Json> stitch_subtrees(std::vector<std::vector<core::Json>> subtrees,
                                        std::int64_t document_backend_id);

// The lines of an accessibility tree (Accessibility.getFullAXTree's nodes), with references from
// `refs`, which is begun with `key` (a new key restarts the numbering at e1).
ui_snapshot::Snapshot build_snapshot(const std::vector<core::Json>& nodes, const Layout& layout,
                                     const PageMeta& meta, std::string key, PageRefs& refs);

}  // namespace ui
}  // namespace browser
