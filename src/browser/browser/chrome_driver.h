// The element driver of a Chrome tab: reads the tab into a snapshot with references and carries
// out element actions the way a user would (mouse events on a point of the element that a hit
// test shows to be its own, text inserted as an input method does, keys), waiting for the page to
// settle after each. One driver serves one element-tool call; the references live on in the
// client.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/page_snapshot.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "ui_snapshot/snapshot.h"
#include "ui_snapshot/ui_action.h"
#include "ui_snapshot/ui_request.h"

namespace browser {

class BrowserClient;

namespace ui {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// The scripts run on elements, each one line.
namespace script {
inline constexpr std::string_view kReadValue =
    "function() { return this.isContentEditable ? this.innerText : (this.value ?? ''); }";
inline constexpr std::string_view kChecked =
    "function() { if (typeof this.checked === 'boolean') { return this.checked; } const aria = "
    "this.getAttribute('aria-checked') ?? this.getAttribute('aria-pressed'); return aria === null "
    "? null : aria === 'true'; }";
inline constexpr std::string_view kSelectAll =
    "function() { this.focus(); if (typeof this.select === 'function') { this.select(); return; "
    "} if (this.isContentEditable) { const range = document.createRange(); "
    "range.selectNodeContents(this); const selection = getSelection(); "
    "selection.removeAllRanges(); selection.addRange(range); } }";
inline constexpr std::string_view kSetValue =
    "function(value) { if (this.isContentEditable) { this.textContent = value; } else { const "
    "proto = this instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : this "
    "instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype; "
    "const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set; if (setter) { "
    "setter.call(this, value); } else { this.value = value; } } this.dispatchEvent(new "
    "Event('input', { bubbles: true })); this.dispatchEvent(new Event('change', { bubbles: true "
    "})); return this.isContentEditable ? this.innerText : (this.value ?? ''); }";
inline constexpr std::string_view kChooseOption =
    "function(choice) { if (this.tagName !== 'SELECT') { return { error: 'not a native select; "
    "click it, then click the option' }; } const wanted = choice.trim().toLowerCase(); const "
    "options = [...this.options]; const option = options.find(o => o.label.trim().toLowerCase() "
    "=== wanted || o.value.toLowerCase() === wanted) || options.find(o => "
    "o.label.toLowerCase().includes(wanted)); if (!option) { return { error: 'no option ' + "
    "JSON.stringify(choice) + '; options: ' + options.map(o => o.label.trim()).slice(0, "
    "30).join(' | ') }; } this.value = option.value; option.selected = true; "
    "this.dispatchEvent(new Event('input', { bubbles: true })); this.dispatchEvent(new "
    "Event('change', { bubbles: true })); return { selected: option.label.trim() }; }";
inline constexpr std::string_view kScroll =
    "function(dx, dy, useCenter) { const scrollable = el => { const style = getComputedStyle(el); "
    "return (el.scrollHeight > el.clientHeight + 1 && "
    "/(auto|scroll|overlay)/.test(style.overflowY)) || (el.scrollWidth > el.clientWidth + 1 && "
    "/(auto|scroll|overlay)/.test(style.overflowX)); }; let el = useCenter ? "
    "document.elementFromPoint(innerWidth / 2, innerHeight / 2) : this; while (el && el !== "
    "document.body && el !== document.documentElement && !scrollable(el)) { el = "
    "el.parentElement; } const target = el && el !== document.body && el !== "
    "document.documentElement ? el : null; const viewportHeight = target ? target.clientHeight : "
    "innerHeight; const viewportWidth = target ? target.clientWidth : innerWidth; const before = "
    "target ? [target.scrollLeft, target.scrollTop] : [scrollX, scrollY]; (target || "
    "window).scrollBy(dx * viewportWidth * 0.8, dy * viewportHeight * 0.8); const after = target "
    "? [target.scrollLeft, target.scrollTop] : [scrollX, scrollY]; return before[0] !== after[0] "
    "|| before[1] !== after[1]; }";
inline constexpr std::string_view kSettle =
    "new Promise(resolve => { let timer; const finish = () => { observer.disconnect(); "
    "resolve(document.readyState); }; const observer = new MutationObserver(() => { "
    "clearTimeout(timer); timer = setTimeout(finish, 120); }); observer.observe(document, { "
    "subtree: true, childList: true, attributes: true, characterData: true }); timer = "
    "setTimeout(finish, 120); setTimeout(finish, 1500); })";
// Whether an input at a point whose hit test gave `hit` reaches this element: the hit node is
// the element or inside it (across shadow roots), or inside a label of it, which passes a click
// on to its control.
inline constexpr std::string_view kReceives =
    "function(hit) { for (let n = hit; n; n = n.parentNode || (n instanceof ShadowRoot ? n.host "
    ": null)) { if (n === this) return true; } const el = hit.nodeType === 1 ? hit : "
    "hit.parentElement; const label = el ? el.closest('label') : null; return !!label && "
    "label.control === this; }";
// The text an element shows, for naming one that has no accessible name.
inline constexpr std::string_view kShownText =
    "function() { return (this.innerText || this.textContent || '').trim(); }";
}  // namespace script

// The element a scroll without a target is run on.
inline constexpr std::string_view kDocumentBodyExpression =
    "document.body || document.documentElement";

inline constexpr std::string_view kMenuRefused =
    "menu is for native app menu bars; in web pages click the menu, then the item";
inline constexpr std::string_view kBlankTabError = "the tab is blank";

// How long a snapshot waits for a document that is still arriving, and how often it looks.
struct LoadWait {
  std::chrono::steady_clock::duration bound = std::chrono::seconds(5);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(100);
};

// How long a read of a page that is still arriving, or too large to read whole, may take before it
// answers with the most it has read: a page the browser is still parsing answers every request
// slowly, and the model is better served by part of it now than by all of it in minutes.
inline constexpr auto kPartialReadLimit = std::chrono::seconds(20);

// How long a screenshot may wait for the page to draw: a page still arriving draws late, and the
// model is better served by no picture now than by one many seconds later.
inline constexpr auto kScreenshotLimit = std::chrono::seconds(3);

struct SettleTiming {
  int attempts = 3;
  std::chrono::steady_clock::duration bound = std::chrono::seconds(2);
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(250);
};

// The screenshot clip for a viewport (none when the size is unknown): the visible area, scaled
// so that the capture is at most 1280 pixels wide.
std::optional<core::Json> screenshot_clip(const PageMeta& meta);

// Where an input aimed at an element with these content quads (DOM.getContentQuads, viewport
// coordinates) lands: the centre, in whole CSS pixels, of the first quad with some area inside the
// viewport (width, height; none when unknown). Errors: "the element has no box" without quads,
// "the element is not visible" when none is in view.
core::Result<Point> first_quad_centre(const core::Json& quads,
                                      std::optional<std::pair<double, double>> viewport);

class ChromeDriver {
 public:
  ChromeDriver(BrowserClient& client, std::string target_id)
      : client_(client), target_(std::move(target_id)) {}

  // A driver on the client's agent tab, or the no-tab error.
  static core::Result<ChromeDriver> on_agent_tab(BrowserClient& client);

  // The element-driver operations. A page too large to read whole is read from the view down:
  // as far as `request`'s page needs, and with its search's matches from the whole document.
  boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> observe();
  boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> observe(
      ui_snapshot::SnapshotRequest request);
  boost::asio::awaitable<core::Result<std::string>> perform(const ui_snapshot::UiAction& action);
  boost::asio::awaitable<core::Result<std::string>> screenshot();

  // The DOM node a reference names in the client's registry.
  core::Result<std::int64_t> backend(std::string_view ref) const;
  // The action without the settling after it.
  boost::asio::awaitable<core::Result<std::string>> run(const ui_snapshot::UiAction& action);
  boost::asio::awaitable<void> settle();

  const std::optional<PageMeta>& meta() const { return meta_; }
  // Page facts read elsewhere, for a screenshot without a snapshot.
  void set_meta(PageMeta meta) { meta_ = std::move(meta); }
  const std::string& target() const { return target_; }
  void set_settle_timing(SettleTiming timing) { settle_timing_ = timing; }
  // Pages of more elements than this are read from the view down.
  void set_large_page_elements(long long elements) { large_page_elements_ = elements; }

 private:
  // `arguments` go as values; `handles` (CDP call arguments such as {"objectId": ...}) after them.
  boost::asio::awaitable<core::Result<core::Json>> call(std::int64_t node,
                                                        std::string_view function,
                                                        std::vector<core::Json> arguments,
                                                        std::vector<core::Json> handles);
  // Where an input meant for `node` lands: the centre of its first content quad inside the
  // viewport, after scrolling it into view, checked by a hit test to reach the element. `what`
  // names the input in the error when another element would get it ("click", "pointer", ...).
  boost::asio::awaitable<core::Result<Point>> aim(std::int64_t node, std::string_view what);
  // The role and name of the element that a hit test found in the way, as the error says them.
  boost::asio::awaitable<std::string> describe(std::int64_t node);
  boost::asio::awaitable<core::Result<void>> mouse(std::string_view type, Point point, int clicks);
  boost::asio::awaitable<core::Result<void>> click_at(Point point, int clicks);
  boost::asio::awaitable<core::Result<void>> focus(std::int64_t node);
  boost::asio::awaitable<core::Result<std::string>> read_value(std::int64_t node);
  boost::asio::awaitable<core::Result<std::optional<bool>>> checked(std::int64_t node);
  boost::asio::awaitable<core::Result<std::string>> fill(std::int64_t node, std::string value);
  boost::asio::awaitable<core::Result<void>> type_keystrokes(std::int64_t node, std::string value);
  boost::asio::awaitable<core::Result<std::int64_t>> document_body();
  boost::asio::awaitable<core::Result<void>> press(std::string chord);
  boost::asio::awaitable<core::Result<core::Json>> page_call(
      std::string method, core::Json params,
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);
  // The page's title and address, read into `into`: one of the reads a snapshot makes at once.
  boost::asio::awaitable<void> read_page_facts(
      std::optional<std::expected<core::Json, std::string>>& into,
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);
  // What is left of a partial read's time that began at `start` (never less than a moment, so a
  // request still goes out and fails at once rather than not at all).
  std::chrono::steady_clock::duration partial_time_left(core::Clock::Instant start);
  // How long a search of a partial read that began at `start` may look, in ms.
  long long search_budget_ms(core::Clock::Instant start);
  struct DocumentState {
    bool still_loading = false;
    std::optional<long long> elements;  // the last count seen
  };
  // Waits, within the load bound from `start`, until the document has finished arriving and its
  // element count holds still between two looks; still_loading when it is arriving at the bound.
  boost::asio::awaitable<DocumentState> wait_for_document(core::Clock::Instant start);
  struct Part {
    ui_snapshot::Snapshot snapshot;
    bool more = false;  // the document goes on past what was read
  };
  // At most `elements` of the page from a viewport above the view down (and, for a search, the
  // candidates from the whole document) as accessibility subtrees, built into a snapshot marked
  // partial. A read from the markup stops sooner, once its lines would make about `text` bytes
  // (0: no such stop).
  boost::asio::awaitable<core::Result<Part>> read_part(const ui_snapshot::SnapshotRequest& request,
                                                       long long elements, long long text,
                                                       core::Clock::Instant start,
                                                       bool still_loading,
                                                       bool full_read_timed_out);
  // read_part for a page whose accessibility tree the browser has not built: the same elements
  // described from their markup, which takes a fraction of the time the tree's first build does
  // on a large document.
  boost::asio::awaitable<core::Result<Part>> read_markup(
      const ui_snapshot::SnapshotRequest& request, long long elements, long long text,
      core::Clock::Instant start, bool still_loading);
  // read_part, as large as the request's page needs.
  boost::asio::awaitable<core::Result<ui_snapshot::Snapshot>> read_partial(
      const ui_snapshot::SnapshotRequest& request, core::Clock::Instant start, bool still_loading,
      bool full_read_timed_out);
  // Runs `function` with `arguments` in the page and gives the elements of the array it returns
  // as remote object ids (in order; strings by value), in the partial read's object group.
  boost::asio::awaitable<core::Result<std::vector<core::Json>>> page_array(
      std::string_view function, std::vector<core::Json> arguments,
      std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);
  boost::asio::awaitable<core::Result<std::string>> drag(std::int64_t from, std::int64_t to);
  boost::asio::awaitable<core::Result<void>> drag_and_drop(Point start, Point end);

  BrowserClient& client_;
  std::string target_;
  std::optional<PageMeta> meta_;
  SettleTiming settle_timing_;
  LoadWait load_wait_;
  long long large_page_elements_ = kLargePageElements;
};

// The agent tab's screenshot for a failure shot (at most 1280 pixels wide), taken without a
// snapshot (which would renumber the model's references) and bounded as a screenshot is: none for
// a blank tab, a page that gives its facts too late, or a failed capture.
boost::asio::awaitable<std::optional<std::string>> failure_frame(BrowserClient& client);

}  // namespace ui
}  // namespace browser
