#include "browser/chrome_driver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include <fmt/format.h>

#include "browser/browser_client.h"
#include "browser/key_chord.h"
#include "browser/together.h"
#include "core/log.h"
#include "core/text.h"
#include "rt/time.h"
#include "ui_snapshot/fill_check.h"
#include "ui_snapshot/screenshot.h"
#include "ui_snapshot/text.h"

namespace browser::ui {

namespace asio = boost::asio;
using core::Json;
using core::Result;

namespace {

constexpr double kScreenshotWidth = 1280;
constexpr int kScreenshotQuality = 60;
// How long a whole-page read may take before the page is read from the view instead.
constexpr auto kFullReadLimit = std::chrono::seconds(10);
// The same for a page still arriving: its partial read must fit in what is left of its bound.
constexpr auto kLoadingFullReadLimit = std::chrono::seconds(5);
// The least time a request of a partial read is given once its bound has passed.
constexpr auto kPartialTimeFloor = std::chrono::milliseconds(50);
// The object group of the elements a partial read holds while it reads them.
constexpr std::string_view kPartialGroup = "marrowlight-partial-read";
// The most candidates a search of a large page reads, and how long it may look: long enough to
// look through a loaded page of a million elements whole the first time it is searched (a search
// cut short by time reaches further the next time, when the page has its text at hand), short
// enough to leave the rest of the read its time.
constexpr long long kSearchCandidateLimit = 120;
constexpr auto kSearchLimit = std::chrono::seconds(10);
constexpr auto kSearchFloor = std::chrono::seconds(1);
// What a partial read keeps for the rest of its work after a search.
constexpr auto kAfterSearch = std::chrono::seconds(5);
// How long one subtree of a partial read may take.
constexpr auto kSubtreeLimit = std::chrono::seconds(30);
// How long a screenshot may wait for the page to draw, and for the screencast it started to stop.
constexpr auto kScreenshotStopLimit = std::chrono::seconds(1);
// How long a failure shot waits for the page's facts before its screenshot.
constexpr auto kFailureFactsLimit = std::chrono::seconds(1);
// How long a drag of a draggable element waits for the browser to report the drag started.
constexpr auto kDragStartLimit = std::chrono::milliseconds(500);

std::string duration_text(std::chrono::nanoseconds elapsed) {
  const double ns = static_cast<double>(elapsed.count());
  if (ns >= 1e9) return fmt::format("{}s", ns / 1e9);
  if (ns >= 1e6) return fmt::format("{}ms", ns / 1e6);
  if (ns >= 1e3) return fmt::format("{}µs", ns / 1e3);
  return fmt::format("{}ns", ns);
}

std::unexpected<core::Error> failure(std::string text) {
  return core::fail(std::move(text));
}

// "<what>: <the browser's reason>" as one message, so a step line shows both.
std::unexpected<core::Error> failure(std::string_view what, std::string_view cause) {
  return core::fail(std::string(what) + ": " + std::string(cause));
}

// The label, quoted with quotes, backslashes and control characters escaped by a backslash.
std::string escaped_label(std::string_view label) {
  std::string out = "\"";
  for (char c : label) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return core::to_lower(std::string_view(&x, 1)) ==
                  core::to_lower(std::string_view(&y, 1));
         });
}

std::pair<double, double> scroll_vector(ui_snapshot::ScrollDirection direction) {
  switch (direction) {
    case ui_snapshot::ScrollDirection::up:
      return {0, -1};
    case ui_snapshot::ScrollDirection::down:
      return {0, 1};
    case ui_snapshot::ScrollDirection::left:
      return {-1, 0};
    case ui_snapshot::ScrollDirection::right:
      return {1, 0};
  }
  return {0, 0};
}

// The page's title and address from its facts script; a page between two documents (its
// context destroyed mid-read) has none, which is a failed read, not a blank tab.
std::expected<PageMeta, core::Error> page_meta_of(
    const std::expected<core::Json, std::string>& facts) {
  if (facts && facts->is_string()) {
    if (auto parsed = core::parse_json(facts->get<std::string>())) {
      if (auto meta = PageMeta::from_json(*parsed)) return std::move(*meta);
    }
  }
  const std::string cause =
      facts ? std::string("the page gave no title and address") : facts.error();
  return failure("failed to read the page (it may be loading); take a fresh ui_snapshot", cause);
}

// Why a search of a large page stopped short, from its reach {"stopped": "limit" or "time"}.
PartialRead::SearchStop search_stop_of(const Json& reach) {
  const std::string stopped = reach.value("stopped", std::string());
  if (stopped == "limit") return PartialRead::SearchStop::candidates;
  if (stopped == "time") return PartialRead::SearchStop::time;
  return PartialRead::SearchStop::none;
}

}  // namespace

Result<Point> first_quad_centre(const Json& quads,
                                std::optional<std::pair<double, double>> viewport) {
  if (!quads.is_array() || quads.empty()) return failure("the element has no box");
  for (const auto& quad : quads) {
    if (!quad.is_array() || quad.size() < 8 ||
        !std::all_of(quad.begin(), quad.begin() + 8, [](const Json& v) { return v.is_number(); }))
      continue;
    std::array<double, 8> q{};
    for (std::size_t i = 0; i < 8; ++i) {
      q[i] = quad[i].get<double>();
      // The part of the quad inside the viewport.
      if (viewport) q[i] = std::clamp(q[i], 0.0, i % 2 == 0 ? viewport->first : viewport->second);
    }
    // Shoelace area: a quad cut down to a line or a point lies outside the viewport.
    double twice_area = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t j = (i + 1) % 4;
      twice_area += q[2 * i] * q[2 * j + 1] - q[2 * j] * q[2 * i + 1];
    }
    if (std::abs(twice_area) / 2 < 1) continue;
    // Whole CSS pixels: the hit test takes integers, and the input goes where it looked.
    return Point{std::floor((q[0] + q[2] + q[4] + q[6]) / 4),
                 std::floor((q[1] + q[3] + q[5] + q[7]) / 4)};
  }
  return failure("the element is not visible");
}

std::optional<Json> screenshot_clip(const PageMeta& meta) {
  if (!(meta.width > 0 && meta.height > 0)) return std::nullopt;
  const double scale = std::min(1.0, kScreenshotWidth / (meta.width * std::max(meta.dpr, 1.0)));
  return Json{{"x", meta.x},
              {"y", meta.y},
              {"width", meta.width},
              {"height", meta.height},
              {"scale", scale}};
}

Result<ChromeDriver> ChromeDriver::on_agent_tab(BrowserClient& client) {
  auto tab = client.selected_tab();
  if (!tab) return failure(std::string(kNoTabSelectedText));
  return ChromeDriver(client, *tab);
}

asio::awaitable<Result<Json>> ChromeDriver::page_call(
    std::string method, Json params, std::optional<std::chrono::steady_clock::duration> timeout) {
  auto calling = client_.page_call(target_, std::move(method), std::move(params), timeout);
  auto reply = co_await std::move(calling);
  if (!reply) co_return failure(reply.error().display());
  co_return std::move(*reply);
}

asio::awaitable<void> ChromeDriver::read_page_facts(
    std::optional<std::expected<Json, std::string>>& into,
    std::optional<std::chrono::steady_clock::duration> timeout) {
  auto reading = client_.evaluate(target_, std::string(kPageMetaExpression), timeout);
  into = co_await std::move(reading);
}

std::chrono::steady_clock::duration ChromeDriver::partial_time_left(core::Clock::Instant start) {
  const auto left = start + kPartialReadLimit - client_.clock().now();
  return std::max<std::chrono::steady_clock::duration>(left, kPartialTimeFloor);
}

long long ChromeDriver::search_budget_ms(core::Clock::Instant start) {
  const auto budget = std::clamp<std::chrono::steady_clock::duration>(
      partial_time_left(start) - kAfterSearch, kSearchFloor, kSearchLimit);
  return std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
}

asio::awaitable<Result<ui_snapshot::Snapshot>> ChromeDriver::observe() {
  auto observing = observe(ui_snapshot::SnapshotRequest{});
  co_return co_await std::move(observing);
}

asio::awaitable<Result<ui_snapshot::Snapshot>> ChromeDriver::observe(
    ui_snapshot::SnapshotRequest request) {
  core::Clock& clock = client_.clock();
  const auto start = clock.now();
  auto attaching = client_.attach_page(target_);
  if (auto attached = co_await std::move(attaching); !attached)
    co_return failure("failed to read the page's accessibility tree", attached.error());

  // Right after a navigation commits the document is still arriving, and its tree holds a few
  // nodes: read it once it is whole, or say that it is not.
  auto waiting = wait_for_document(start);
  const DocumentState document = co_await std::move(waiting);
  // A document that never said how large it is (its page too busy to answer a one-line script
  // in time) is read as a large one: a whole read of a very large page ties the page up for
  // minutes.
  if (!document.elements || *document.elements > large_page_elements_) {
    auto partial = read_partial(request, start, document.still_loading, false);
    co_return co_await std::move(partial);
  }

  std::optional<std::expected<Json, devtools::Error>> tree;
  std::optional<std::expected<Json, std::string>> facts;
  // The layout is read from the DOM snapshot as soon as it comes, while the larger accessibility
  // tree is still on its way.
  Layout layout;
  std::optional<devtools::Error> dom_error;
  // A page still arriving gets less: what is left of its bound goes to the partial read.
  const auto full_read_limit = document.still_loading ? kLoadingFullReadLimit : kFullReadLimit;
  auto read_tree = [&]() -> asio::awaitable<void> {
    auto op =
        client_.page_call(target_, "Accessibility.getFullAXTree", Json::object(), full_read_limit);
    tree = co_await std::move(op);
  };
  auto read_dom = [&]() -> asio::awaitable<void> {
    Json params = {{"computedStyles", Json::array({"visibility"})}};
    auto op = client_.page_call(target_, "DOMSnapshot.captureSnapshot", std::move(params),
                                full_read_limit);
    auto dom = co_await std::move(op);
    if (dom) {
      layout = layout_from(*dom);
    } else {
      dom_error = std::move(dom.error());
    }
  };
  std::vector<asio::awaitable<void>> reads;
  reads.push_back(read_tree());
  reads.push_back(read_dom());
  reads.push_back(read_page_facts(facts));
  auto reading = together(std::move(reads));
  co_await std::move(reading);
  const auto cdp_elapsed = clock.now() - start;

  // A tree too slow to serialise is read the way a large page is.
  if (!*tree && (*tree).error().kind == devtools::ErrorKind::timed_out) {
    auto partial = read_partial(request, start, document.still_loading, true);
    co_return co_await std::move(partial);
  }
  if (!*tree)
    co_return failure("failed to read the page's accessibility tree", (*tree).error().display());
  auto meta = page_meta_of(*facts);
  if (!meta) co_return std::unexpected(std::move(meta).error());
  if (dom_error) {
    core::log("browser", "layout snapshot failed, treating everything as on-screen: {}",
              dom_error->display());
  }
  std::vector<Json> nodes;
  if (auto list = (**tree).find("nodes"); list != (**tree).end() && list->is_array())
    nodes = std::move(list->get_ref<Json::array_t&>());  // a large tree is not copied
  auto snapshot =
      build_snapshot(nodes, layout, *meta, snapshot_key(target_, nodes), client_.refs());
  if (document.still_loading) snapshot.header += kStillLoadingMark;
  meta_ = std::move(*meta);
  const auto references =
      std::ranges::count_if(snapshot.nodes, [](const auto& node) { return node.ref.has_value(); });
  core::log("browser", "ui snapshot: {} AX nodes → {} lines, {} refs in {} (CDP {})", nodes.size(),
            snapshot.nodes.size(), references, duration_text(clock.now() - start),
            duration_text(cdp_elapsed));
  co_return snapshot;
}

asio::awaitable<Result<std::vector<Json>>> ChromeDriver::page_array(
    std::string_view function, std::vector<Json> arguments,
    std::optional<std::chrono::steady_clock::duration> timeout) {
  std::string expression = "(" + std::string(function) + ")(";
  for (std::size_t i = 0; i < arguments.size(); ++i)
    expression += (i > 0 ? ", " : "") + arguments[i].dump();
  expression += ")";
  Json params = {{"expression", std::move(expression)},
                 {"objectGroup", std::string(kPartialGroup)},
                 {"returnByValue", false},
                 {"includeCommandLineAPI", true}};
  auto evaluating = page_call("Runtime.evaluate", std::move(params), timeout);
  auto value = co_await std::move(evaluating);
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (auto details = value->find("exceptionDetails"); details != value->end())
    co_return failure("page script failed: " + details->value("text", std::string("error")));
  const Json array = value->value("result", Json::object()).value("objectId", Json());
  if (!array.is_string()) co_return failure("page script gave no elements");
  Json listing = {{"objectId", array}, {"ownProperties", true}};
  auto listing_call = page_call("Runtime.getProperties", std::move(listing), timeout);
  auto properties = co_await std::move(listing_call);
  if (!properties) co_return std::unexpected(std::move(properties.error()));
  std::vector<Json> items;
  for (const auto& property : properties->value("result", Json::array())) {
    const std::string name = property.value("name", "");
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
    if (error != std::errc() || end != name.data() + name.size() || name.empty()) continue;
    const Json object = property.value("value", Json::object());
    if (items.size() <= index) items.resize(index + 1);
    items[index] = object.contains("objectId") ? object["objectId"] : object.value("value", Json());
  }
  co_return items;
}

asio::awaitable<Result<ui_snapshot::Snapshot>> ChromeDriver::read_partial(
    const ui_snapshot::SnapshotRequest& request, core::Clock::Instant start, bool still_loading,
    bool full_read_timed_out) {
  // The read starts a viewport above the view and goes down the document for as many elements
  // as it takes for the list to go on past the page asked for, so that each page is the same
  // whichever read it came from and the next one continues it (when the document has more).
  // A read from the markup measures as it goes the text its elements will make and stops once
  // that is past the page asked for, so one pass is enough; a larger read follows only when the
  // measure fell short (and, for a read of the accessibility tree, which cannot measure, as its
  // next step).
  const std::size_t page = std::max<std::size_t>(request.page, 1);
  const bool from_markup = !full_read_timed_out || still_loading;
  long long elements =
      kPartialElementsPerPage * static_cast<long long>(page) * (from_markup ? 4 : 1);
  long long text =
      from_markup ? static_cast<long long>(page * ui_snapshot::kPageBudget) * 6 / 5 : 0;
  core::Clock& clock = client_.clock();
  std::optional<Part> best;
  for (int attempt = 0;; ++attempt) {
    auto reading = read_part(request, elements, text, start, still_loading, full_read_timed_out);
    auto part = co_await std::move(reading);
    // A larger read that failed (a page still arriving answers slowly) leaves the one before it.
    if (!part && best) break;
    if (!part) co_return std::unexpected(std::move(part.error()));
    best = std::move(*part);
    if (!best->more || attempt == 2 || best->snapshot.page_count(ui_snapshot::kPageBudget) > page ||
        clock.now() - start >= kPartialReadLimit)
      break;
    elements *= 2;
    text *= 2;
  }
  co_return std::move(best->snapshot);
}

asio::awaitable<Result<ChromeDriver::Part>> ChromeDriver::read_markup(
    const ui_snapshot::SnapshotRequest& request, long long elements, long long text,
    core::Clock::Instant start, bool still_loading) {
  core::Clock& clock = client_.clock();
  auto picking =
      page_array(kMarkupRead,
                 {Json(elements), request.find ? Json(*request.find) : Json(),
                  Json(kSearchCandidateLimit), Json(search_budget_ms(start)), Json(text)},
                 partial_time_left(start));
  auto picked = co_await std::move(picking);
  auto release = [this]() -> asio::awaitable<void> {
    auto releasing =
        page_call("Runtime.releaseObjectGroup", Json{{"objectGroup", std::string(kPartialGroup)}});
    (void)co_await std::move(releasing);
  };
  if (!picked || picked->size() < 2 || !(*picked)[1].is_string()) {
    auto releasing = release();
    co_await std::move(releasing);
    co_return failure("failed to read the page's elements",
                      picked ? std::string("the page gave no view") : picked.error().message());
  }
  Json facts_of_view = core::parse_json((*picked)[1].get<std::string>()).value_or(Json());
  PartialRead read;
  read.from_markup = true;
  read.still_loading = still_loading;
  read.total = facts_of_view.value("total", 0LL);
  read.taken = facts_of_view.value("taken", 0LL);
  if (request.find) {
    read.searched = facts_of_view.value("scanned", 0LL);
    read.search_complete = facts_of_view.value("complete", false);
    read.search_stop = search_stop_of(facts_of_view);
    read.candidate_limit = kSearchCandidateLimit;
  }
  std::vector<Json> nodes;
  if (auto list = facts_of_view.find("nodes"); list != facts_of_view.end() && list->is_array())
    nodes = std::move(list->get_ref<Json::array_t&>());

  // The backend node ids of the document (which keys the snapshot as a full read's root does)
  // and of the described elements, which references name as after an accessibility read; all
  // asked for at once, with the page's facts.
  std::vector<std::int64_t> ids(picked->size(), 0);
  const auto time_left = partial_time_left(start);
  auto identify = [time_left](ChromeDriver& self, const Json& object,
                              std::int64_t& into) -> asio::awaitable<void> {
    if (!object.is_string()) co_return;
    auto describing = self.page_call("DOM.describeNode", Json{{"objectId", object}}, time_left);
    if (auto described = co_await std::move(describing))
      into = described->value("node", Json::object()).value("backendNodeId", 0LL);
  };
  std::optional<std::expected<Json, std::string>> facts;
  std::vector<asio::awaitable<void>> reads;
  for (std::size_t i = 0; i < picked->size(); ++i) {
    if (i != 1) reads.push_back(identify(*this, (*picked)[i], ids[i]));
  }
  reads.push_back(read_page_facts(facts, time_left));
  auto reading = together(std::move(reads));
  co_await std::move(reading);
  auto releasing = release();
  co_await std::move(releasing);
  const auto cdp_elapsed = clock.now() - start;

  auto meta = page_meta_of(*facts);
  if (!meta) co_return std::unexpected(std::move(meta).error());
  Layout layout;
  // A node no reference can name carries its box under an id of its own, below zero, where no
  // DOM node id lies: the box still decides what is on screen beneath it.
  std::int64_t unnamed = 0;
  for (auto& node : nodes) {
    if (!node.is_object()) continue;
    const Json element = node.value("element", Json());
    const Json box = node.value("box", Json());
    const bool clickable = node.value("clickable", false);
    node.erase("element");
    node.erase("box");
    node.erase("clickable");
    const bool boxed = box.is_array() && box.size() == 4 &&
                       std::ranges::all_of(box, [](const Json& v) { return v.is_number(); });
    std::int64_t id = 0;
    if (element.is_number_integer()) {
      const auto at = static_cast<std::size_t>(element.get<std::int64_t>()) + 2;
      if (element.get<std::int64_t>() < 0 || at >= ids.size() || ids[at] == 0) continue;
      id = ids[at];
      if (clickable) layout.clickable.insert(id);
    } else if (boxed) {
      id = --unnamed;
    } else {
      continue;
    }
    node["backendDOMNodeId"] = id;
    if (boxed)
      layout.rects.try_emplace(id, Box{box[0].get<double>(), box[1].get<double>(),
                                       box[2].get<double>(), box[3].get<double>()});
  }
  const std::size_t described = nodes.size();
  std::vector<std::vector<Json>> parts;
  parts.push_back(std::move(nodes));
  std::vector<Json> tree = stitch_subtrees(std::move(parts), ids[0]);
  auto snapshot = build_snapshot(tree, layout, *meta, snapshot_key(target_, tree), client_.refs());
  snapshot.header += partial_mark(read);
  if (still_loading) snapshot.header += kStillLoadingMark;
  meta_ = std::move(*meta);
  const auto references =
      std::ranges::count_if(snapshot.nodes, [](const auto& node) { return node.ref.has_value(); });
  core::log("browser",
            "ui snapshot (partial, from markup, {} of {} elements): {} nodes → {} lines, {} refs "
            "in {} (CDP {})",
            read.taken, read.total, described, snapshot.nodes.size(), references,
            duration_text(clock.now() - start), duration_text(cdp_elapsed));
  co_return Part{std::move(snapshot), facts_of_view.value("more", false)};
}

asio::awaitable<Result<ChromeDriver::Part>> ChromeDriver::read_part(
    const ui_snapshot::SnapshotRequest& request, long long elements, long long text,
    core::Clock::Instant start, bool still_loading, bool full_read_timed_out) {
  // A page read this way for its size has not had its accessibility tree built, and the first
  // build takes tens of seconds on the largest; one whose whole read timed out has it.
  // A page still arriving is read from its markup too: the browser would build its accessibility
  // objects for what has arrived while it is busy parsing the rest.
  if (!full_read_timed_out || still_loading) {
    auto describing = read_markup(request, elements, text, start, still_loading);
    co_return co_await std::move(describing);
  }
  core::Clock& clock = client_.clock();
  auto picking = page_array(kViewSubtrees, {Json(elements)});
  auto picked = co_await std::move(picking);
  // The object group holds the page's elements until it is released.
  auto release = [this]() -> asio::awaitable<void> {
    auto releasing =
        page_call("Runtime.releaseObjectGroup", Json{{"objectGroup", std::string(kPartialGroup)}});
    (void)co_await std::move(releasing);
  };
  if (!picked || picked->size() < 2 || !(*picked)[1].is_string()) {
    auto releasing = release();
    co_await std::move(releasing);
    co_return failure("failed to read the page's accessibility tree",
                      picked ? std::string("the page gave no view") : picked.error().message());
  }
  const Json facts_of_view = core::parse_json((*picked)[1].get<std::string>()).value_or(Json());
  PartialRead read;
  read.full_read_timed_out = full_read_timed_out;
  read.total = facts_of_view.value("total", 0LL);
  read.taken = facts_of_view.value("taken", 0LL);
  const Json boxes = facts_of_view.value("boxes", Json::array());
  const Json single = facts_of_view.value("single", Json::array());

  // The search's candidates from the whole document.
  std::vector<Json> candidates;
  if (request.find) {
    auto searching = page_array(
        kSearchCandidates,
        {Json(*request.find), Json(kSearchCandidateLimit), Json(search_budget_ms(start))});
    auto found = co_await std::move(searching);
    read.candidate_limit = kSearchCandidateLimit;
    if (found && !found->empty() && (*found)[0].is_string()) {
      const Json reach = core::parse_json((*found)[0].get<std::string>()).value_or(Json());
      read.searched = reach.value("scanned", 0LL);
      read.search_complete = reach.value("complete", false);
      read.search_stop = search_stop_of(reach);
      candidates.assign(found->begin() + 1, found->end());
    } else {
      read.searched = 0;
      read.search_complete = false;
      read.search_stop = PartialRead::SearchStop::failed;
    }
  }

  // The document's own node, whose id keys the snapshot as a full read's root does.
  std::int64_t document_id = 0;
  if ((*picked)[0].is_string()) {
    auto describing = page_call("DOM.describeNode", Json{{"objectId", (*picked)[0]}});
    if (auto described = co_await std::move(describing))
      document_id = described->value("node", Json::object()).value("backendNodeId", 0LL);
  }

  // Every subtree is asked for at once; one that fails (its element gone) is left out.
  const std::size_t views = picked->size() - 2;
  std::vector<Json> roots(picked->begin() + 2, picked->end());
  std::ranges::move(candidates, std::back_inserter(roots));
  std::vector<std::vector<Json>> subtrees(roots.size());
  std::optional<std::expected<Json, std::string>> facts;
  // A subtree whole, or one node alone: a search's candidate, or an element so deep that the
  // browser's tree no longer follows the document there (asked for its subtree, it answers with
  // that of a far larger ancestor).
  std::vector<bool> alone(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i)
    alone[i] = i >= views || (i < single.size() && single[i] == true);
  std::size_t unread = 0;
  auto read_subtree = [](ChromeDriver& self, const Json& root, bool alone, std::vector<Json>& into,
                         std::size_t& unread) -> asio::awaitable<void> {
    if (!root.is_string()) co_return;
    Json params = {{"objectId", root}};
    if (alone) params["fetchRelatives"] = false;
    auto op = self.client_.page_call(
        self.target_, alone ? "Accessibility.getPartialAXTree" : "Accessibility.queryAXTree",
        std::move(params), kSubtreeLimit);
    auto reply = co_await std::move(op);
    if (!reply) {
      ++unread;
      co_return;
    }
    if (auto list = reply->find("nodes"); list != reply->end() && list->is_array())
      into = std::move(list->get_ref<Json::array_t&>());
  };
  // The first request alone: on a page read for the first time, the browser builds its
  // accessibility objects for the whole document then (seconds, on a large one), and requests
  // queued behind it would wait that long each.
  if (!roots.empty()) {
    auto first = read_subtree(*this, roots[0], alone[0], subtrees[0], unread);
    co_await std::move(first);
  }
  // The rest all at once: the browser answers them in one go far sooner than a few at a time.
  std::vector<asio::awaitable<void>> reads;
  for (std::size_t i = 1; i < roots.size(); ++i)
    reads.push_back(read_subtree(*this, roots[i], alone[i], subtrees[i], unread));
  reads.push_back(read_page_facts(facts));
  auto reading = together(std::move(reads));
  co_await std::move(reading);
  auto releasing = release();
  co_await std::move(releasing);
  const auto cdp_elapsed = clock.now() - start;

  auto meta = page_meta_of(*facts);
  if (!meta) co_return std::unexpected(std::move(meta).error());
  // Each subtree of the view has its element's box; the nodes inside take its on-screen flag.
  Layout layout;
  for (std::size_t i = 0; i < views && i < boxes.size(); ++i) {
    const Json& box = boxes[i];
    if (!box.is_array() || box.size() != 4 ||
        !std::ranges::all_of(box, [](const Json& v) { return v.is_number(); }))
      continue;
    std::unordered_set<std::string> ids;
    for (const auto& node : subtrees[i])
      if (node.contains("nodeId") && node["nodeId"].is_string())
        ids.insert(node["nodeId"].get<std::string>());
    for (const auto& node : subtrees[i]) {
      const Json parent = node.value("parentId", Json());
      if (parent.is_string() && ids.contains(parent.get<std::string>())) continue;
      const Json backend = node.value("backendDOMNodeId", Json());
      if (backend.is_number_integer())
        layout.rects.try_emplace(backend.get<std::int64_t>(),
                                 Box{box[0].get<double>(), box[1].get<double>(),
                                     box[2].get<double>(), box[3].get<double>()});
    }
  }
  const std::size_t subtree_count = roots.size();
  std::vector<Json> nodes = stitch_subtrees(std::move(subtrees), document_id);
  auto snapshot =
      build_snapshot(nodes, layout, *meta, snapshot_key(target_, nodes), client_.refs());
  snapshot.header += partial_mark(read);
  if (still_loading) snapshot.header += kStillLoadingMark;
  meta_ = std::move(*meta);
  const auto references =
      std::ranges::count_if(snapshot.nodes, [](const auto& node) { return node.ref.has_value(); });
  core::log("browser",
            "ui snapshot (partial, {} of {} elements, {} subtrees): {} AX nodes → {} lines, {} "
            "refs in {} (CDP {})",
            read.taken, read.total, subtree_count - unread, nodes.size(), snapshot.nodes.size(),
            references, duration_text(clock.now() - start), duration_text(cdp_elapsed));
  co_return Part{std::move(snapshot), facts_of_view.value("more", false)};
}

asio::awaitable<ChromeDriver::DocumentState> ChromeDriver::wait_for_document(
    core::Clock::Instant start) {
  core::Clock& clock = client_.clock();
  std::optional<long long> last_count;
  for (;;) {
    auto probing =
        client_.evaluate(target_, std::string(kLoadProbeExpression), load_wait_.poll * 10);
    auto probe = co_await std::move(probing);
    // A page between two documents cannot be asked: it counts as arriving.
    std::string state = "loading";
    std::optional<long long> count;
    if (probe && probe->is_string()) {
      const std::string text = probe->get<std::string>();
      const auto space = text.find(' ');
      state = text.substr(0, space);
      if (space != std::string::npos) {
        long long n = 0;
        const char* first = text.data() + space + 1;
        const char* last = text.data() + text.size();
        if (std::from_chars(first, last, n).ptr == last) count = n;
      }
    }
    if (state == "complete") co_return DocumentState{false, count};
    if (state != "loading" && count && count == last_count) co_return DocumentState{false, count};
    if (clock.now() - start >= load_wait_.bound) co_return DocumentState{state == "loading", count};
    last_count = count;
    auto pausing = rt::sleep(clock, load_wait_.poll);
    co_await std::move(pausing);
  }
}

Result<std::int64_t> ChromeDriver::backend(std::string_view ref) const {
  return client_.refs().require(ref);
}

asio::awaitable<Result<Json>> ChromeDriver::call(std::int64_t node, std::string_view function,
                                                 std::vector<Json> arguments,
                                                 std::vector<Json> handles) {
  Json resolve = {{"backendNodeId", node}};
  auto resolving = client_.page_call(target_, "DOM.resolveNode", std::move(resolve));
  auto resolved = co_await std::move(resolving);
  if (!resolved)
    co_return failure("the element no longer exists; take a fresh ui_snapshot",
                      resolved.error().display());
  const Json object = resolved->value("object", Json::object());
  auto id = object.find("objectId");
  if (id == object.end() || !id->is_string()) co_return failure("the element no longer exists");
  Json args = Json::array();
  for (auto& argument : arguments)
    args.push_back(Json{{"value", std::move(argument)}});
  for (auto& handle : handles)
    args.push_back(std::move(handle));
  Json params = {{"functionDeclaration", std::string(function)},
                 {"objectId", *id},
                 {"arguments", std::move(args)},
                 {"returnByValue", true},
                 {"awaitPromise", true}};
  auto calling = page_call("Runtime.callFunctionOn", std::move(params));
  auto reply = co_await std::move(calling);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto details = reply->find("exceptionDetails"); details != reply->end()) {
    const Json exception = details->value("exception", Json::object());
    std::string text = exception.contains("description") && exception["description"].is_string()
                           ? exception["description"].get<std::string>()
                           : details->value("text", std::string("script error"));
    co_return failure("page script failed: " + text);
  }
  co_return reply->value("result", Json::object()).value("value", Json());
}

asio::awaitable<Result<Point>> ChromeDriver::aim(std::int64_t node, std::string_view what) {
  Json scroll = {{"backendNodeId", node}};
  auto scrolling = page_call("DOM.scrollIntoViewIfNeeded", std::move(scroll));
  (void)co_await std::move(scrolling);
  // The content quads of an element that wraps over lines are one per line; the centre of its
  // box may lie between them, on whatever is there.
  Json box = {{"backendNodeId", node}};
  auto quading = page_call("DOM.getContentQuads", std::move(box));
  auto quads = co_await std::move(quading);
  if (!quads) co_return failure("the element is not visible", quads.error().message());
  auto measuring = page_call("Page.getLayoutMetrics", Json::object());
  auto metrics = co_await std::move(measuring);
  std::optional<std::pair<double, double>> viewport;
  double scroll_x = 0;
  double scroll_y = 0;
  if (metrics) {
    const Json view = metrics->value("cssLayoutViewport", Json::object());
    const Json width = view.value("clientWidth", Json());
    const Json height = view.value("clientHeight", Json());
    if (width.is_number() && height.is_number())
      viewport = std::pair{width.get<double>(), height.get<double>()};
    const Json page_x = view.value("pageX", Json());
    const Json page_y = view.value("pageY", Json());
    if (page_x.is_number()) scroll_x = page_x.get<double>();
    if (page_y.is_number()) scroll_y = page_y.get<double>();
  }
  auto point = first_quad_centre(quads->value("quads", Json::array()), viewport);
  if (!point) co_return std::unexpected(std::move(point.error()));

  // The hit test takes document coordinates; the quads and the input are in the viewport's.
  Json location = {{"x", static_cast<std::int64_t>(std::floor(point->x + scroll_x))},
                   {"y", static_cast<std::int64_t>(std::floor(point->y + scroll_y))},
                   {"includeUserAgentShadowDOM", false}};
  auto hitting = page_call("DOM.getNodeForLocation", std::move(location));
  auto hit = co_await std::move(hitting);
  if (!hit) co_return failure("the element is not visible", hit.error().message());
  const Json hit_id = hit->value("backendNodeId", Json());
  if (!hit_id.is_number_integer()) co_return failure("the element is not visible");
  const std::int64_t in_the_way = hit_id.get<std::int64_t>();
  if (in_the_way == node) co_return *point;

  Json resolve = {{"backendNodeId", in_the_way}};
  auto resolving = client_.page_call(target_, "DOM.resolveNode", std::move(resolve));
  auto resolved = co_await std::move(resolving);
  const Json hit_object =
      resolved ? resolved->value("object", Json::object()).value("objectId", Json()) : Json();
  if (hit_object.is_string()) {
    auto asking = call(node, script::kReceives, {}, {Json{{"objectId", hit_object}}});
    auto receives = co_await std::move(asking);
    if (!receives) co_return std::unexpected(std::move(receives.error()));
    if (receives->is_boolean() && receives->get<bool>()) co_return *point;
  }
  auto describing = describe(in_the_way);
  const std::string other = co_await std::move(describing);
  co_return failure("another element would receive the " + std::string(what) + ": " + other);
}

asio::awaitable<std::string> ChromeDriver::describe(std::int64_t node) {
  std::string role;
  std::string name;
  Json params = {{"backendNodeId", node}, {"fetchRelatives", true}};
  auto reading = page_call("Accessibility.getPartialAXTree", std::move(params));
  if (auto tree = co_await std::move(reading)) {
    std::unordered_map<std::string, const Json*> by_id;
    const Json* start = nullptr;
    const Json& nodes = (*tree)["nodes"];
    if (nodes.is_array()) {
      for (const auto& entry : nodes) {
        if (entry.contains("nodeId") && entry["nodeId"].is_string())
          by_id[entry["nodeId"].get<std::string>()] = &entry;
        if (start == nullptr && entry.value("backendDOMNodeId", Json()) == Json(node))
          start = &entry;
      }
    }
    // The element itself, or the nearest ancestor that has a name (a dialog around the text
    // that was hit), short of the page itself.
    for (const Json* at = start; at != nullptr;) {
      const std::string at_role = ax_text(at->contains("role") ? &(*at)["role"] : nullptr);
      if (at_role == "RootWebArea") break;
      if (!at->value("ignored", false) && at_role != "StaticText" && at_role != "InlineTextBox") {
        if (role.empty()) role = at_role;
        const std::string raw = ax_text(at->contains("name") ? &(*at)["name"] : nullptr);
        std::string at_name(core::trim(raw));
        if (!at_name.empty()) {
          role = at_role;
          name = std::move(at_name);
          if (role == "heading" || role == "img" || role == "image") role = role_label(*at, role);
          break;
        }
      }
      const Json parent = at->value("parentId", Json());
      auto up = parent.is_string() ? by_id.find(parent.get<std::string>()) : by_id.end();
      at = up == by_id.end() ? nullptr : up->second;
    }
  }
  if (name.empty()) {
    auto showing = call(node, script::kShownText, {}, {});
    if (auto shown = co_await std::move(showing); shown && shown->is_string())
      name = shown->get<std::string>();
  }
  if (role.empty()) role = "element";
  const std::string cleaned = ui_snapshot::clean_text(name, 80);
  co_return cleaned.empty() ? role : role + " " + ui_snapshot::quote(cleaned);
}

asio::awaitable<Result<void>> ChromeDriver::mouse(std::string_view type, Point point, int clicks) {
  Json params = {{"type", std::string(type)}, {"x", point.x}, {"y", point.y}};
  if (!(type == "mouseMoved" && clicks <= 0)) {
    params["button"] = "left";
    params["clickCount"] = std::max(clicks, 1);
  }
  auto sending = page_call("Input.dispatchMouseEvent", std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return Result<void>();
}

asio::awaitable<Result<void>> ChromeDriver::click_at(Point point, int clicks) {
  auto moving = mouse("mouseMoved", point, 0);
  if (auto moved = co_await std::move(moving); !moved) co_return moved;
  for (int i = 1; i <= clicks; ++i) {
    auto pressing = mouse("mousePressed", point, i);
    if (auto pressed = co_await std::move(pressing); !pressed) co_return pressed;
    auto releasing = mouse("mouseReleased", point, i);
    if (auto released = co_await std::move(releasing); !released) co_return released;
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> ChromeDriver::focus(std::int64_t node) {
  Json params = {{"backendNodeId", node}};
  auto focusing = page_call("DOM.focus", std::move(params));
  auto focused = co_await std::move(focusing);
  if (!focused) co_return std::unexpected(std::move(focused.error()));
  co_return Result<void>();
}

asio::awaitable<Result<std::string>> ChromeDriver::read_value(std::int64_t node) {
  auto calling = call(node, script::kReadValue, {}, {});
  auto value = co_await std::move(calling);
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return value->is_string() ? value->get<std::string>() : std::string();
}

asio::awaitable<Result<std::optional<bool>>> ChromeDriver::checked(std::int64_t node) {
  auto calling = call(node, script::kChecked, {}, {});
  auto value = co_await std::move(calling);
  if (!value) co_return std::unexpected(std::move(value.error()));
  co_return value->is_boolean() ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

asio::awaitable<Result<void>> ChromeDriver::press(std::string chord) {
  auto pressing = press_key_on(client_, target_, std::move(chord));
  auto pressed = co_await std::move(pressing);
  if (!pressed) co_return failure(std::move(pressed.error()));
  co_return Result<void>();
}

asio::awaitable<Result<std::string>> ChromeDriver::fill(std::int64_t node, std::string value) {
  auto focusing = focus(node);
  if (auto focused = co_await std::move(focusing); !focused) {
    auto centring = aim(node, "click");
    auto point = co_await std::move(centring);
    if (!point) co_return std::unexpected(std::move(point.error()));
    auto clicking = click_at(*point, 1);
    if (auto clicked = co_await std::move(clicking); !clicked)
      co_return std::unexpected(std::move(clicked.error()));
  }
  auto selecting = call(node, script::kSelectAll, {}, {});
  if (auto selected = co_await std::move(selecting); !selected)
    co_return std::unexpected(std::move(selected.error()));

  // Stage 1: the text arrives as an input method would insert it.
  if (!value.empty()) {
    Json params = {{"text", value}};
    auto inserting = page_call("Input.insertText", std::move(params));
    if (auto inserted = co_await std::move(inserting); !inserted)
      co_return std::unexpected(std::move(inserted.error()));
    auto reading = read_value(node);
    auto shown = co_await std::move(reading);
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    if (auto verdict = ui_snapshot::verified_fill(value, *shown)) co_return verdict;
  }
  // Stage 2: the native value setter, which frameworks that track the value see.
  auto setting = call(node, script::kSetValue, {Json(value)}, {});
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(std::move(set.error()));
  const std::string shown_after_set = set->is_string() ? set->get<std::string>() : std::string();
  if (auto verdict = ui_snapshot::verified_fill(value, shown_after_set)) co_return verdict;

  // Stage 3: key by key.
  auto typing = type_keystrokes(node, value);
  if (auto typed = co_await std::move(typing); !typed)
    co_return std::unexpected(std::move(typed.error()));
  auto reading = read_value(node);
  auto shown = co_await std::move(reading);
  if (!shown) co_return std::unexpected(std::move(shown.error()));
  auto verdict = ui_snapshot::verified_fill(value, *shown);
  if (verdict && verdict->empty()) co_return std::string("typed");
  co_return verdict;
}

asio::awaitable<Result<void>> ChromeDriver::type_keystrokes(std::int64_t node, std::string value) {
  auto centring = aim(node, "click");
  auto point = co_await std::move(centring);
  if (!point) co_return std::unexpected(std::move(point.error()));
  auto clicking = click_at(*point, 1);
  if (auto clicked = co_await std::move(clicking); !clicked) co_return clicked;
  auto selecting = call(node, script::kSelectAll, {}, {});
  if (auto selected = co_await std::move(selecting); !selected)
    co_return std::unexpected(std::move(selected.error()));
  auto clearing = press("Backspace");
  if (auto cleared = co_await std::move(clearing); !cleared) co_return cleared;
  // One "char" event per character (Unicode scalar); a line feed is typed as Enter's carriage
  // return.
  for (std::size_t i = 0; i < value.size();) {
    const auto lead = static_cast<unsigned char>(value[i]);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 1;
    length = std::min(length, value.size() - i);
    std::string character = value.substr(i, length);
    i += length;
    if (character == "\n") character = "\r";
    Json params = {{"type", "char"}, {"text", std::move(character)}};
    auto sending = page_call("Input.dispatchKeyEvent", std::move(params));
    if (auto sent = co_await std::move(sending); !sent)
      co_return std::unexpected(std::move(sent.error()));
  }
  co_return Result<void>();
}

asio::awaitable<Result<std::int64_t>> ChromeDriver::document_body() {
  // Not through the accessibility tree: on a page whose tree the browser has not built yet (a
  // large one, read from its markup), the first use builds it for the whole document.
  Json params = {{"expression", std::string(kDocumentBodyExpression)}, {"returnByValue", false}};
  auto evaluating = page_call("Runtime.evaluate", std::move(params));
  auto value = co_await std::move(evaluating);
  if (!value) co_return std::unexpected(std::move(value.error()));
  const Json object = value->value("result", Json::object()).value("objectId", Json());
  if (!object.is_string()) co_return failure("the page has no document");
  auto describing = page_call("DOM.describeNode", Json{{"objectId", object}});
  auto described = co_await std::move(describing);
  auto releasing = page_call("Runtime.releaseObject", Json{{"objectId", object}});
  (void)co_await std::move(releasing);
  if (!described) co_return std::unexpected(std::move(described.error()));
  const Json id = described->value("node", Json::object()).value("backendNodeId", Json());
  if (!id.is_number_integer()) co_return failure("the page has no document");
  co_return id.get<std::int64_t>();
}

asio::awaitable<Result<std::string>> ChromeDriver::run(const ui_snapshot::UiAction& action) {
  // Every reference is resolved before anything happens on the page.
  std::vector<std::int64_t> nodes;
  for (const auto& ref : action.targets()) {
    auto node = backend(ref);
    if (!node) co_return std::unexpected(std::move(node.error()));
    nodes.push_back(*node);
  }
  namespace act = ui_snapshot::action;
  const auto& step = action.step;
  auto click = [&](int clicks) -> asio::awaitable<Result<std::string>> {
    auto centring = aim(nodes[0], "click");
    auto point = co_await std::move(centring);
    if (!point) co_return std::unexpected(std::move(point.error()));
    auto clicking = click_at(*point, clicks);
    if (auto clicked = co_await std::move(clicking); !clicked)
      co_return std::unexpected(std::move(clicked.error()));
    co_return std::string();
  };
  if (std::holds_alternative<act::Click>(step)) co_return co_await click(1);
  if (std::holds_alternative<act::DoubleClick>(step)) co_return co_await click(2);
  if (std::holds_alternative<act::Hover>(step)) {
    auto centring = aim(nodes[0], "pointer");
    auto point = co_await std::move(centring);
    if (!point) co_return std::unexpected(std::move(point.error()));
    auto moving = mouse("mouseMoved", *point, 0);
    if (auto moved = co_await std::move(moving); !moved)
      co_return std::unexpected(std::move(moved.error()));
    co_return std::string();
  }
  if (std::holds_alternative<act::Focus>(step)) {
    auto focusing = focus(nodes[0]);
    if (auto focused = co_await std::move(focusing); !focused)
      co_return std::unexpected(std::move(focused.error()));
    co_return std::string();
  }
  if (const auto* fill_step = std::get_if<act::Fill>(&step)) {
    auto filling = fill(nodes[0], fill_step->value);
    co_return co_await std::move(filling);
  }
  if (const auto* select = std::get_if<act::Select>(&step)) {
    auto choosing = call(nodes[0], script::kChooseOption, {Json(select->value)}, {});
    auto chosen = co_await std::move(choosing);
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    if (chosen->is_object()) {
      if (auto error = chosen->find("error"); error != chosen->end() && error->is_string())
        co_return failure(error->get<std::string>());
      if (auto label = chosen->find("selected"); label != chosen->end() && label->is_string()) {
        const std::string& text = label->get_ref<const std::string&>();
        if (equal_ignoring_ascii_case(text, core::trim(select->value))) co_return std::string();
        co_return "selected " + escaped_label(text);
      }
    }
    co_return std::string();
  }
  if (const auto* check = std::get_if<act::Check>(&step)) {
    const bool wanted = check->checked;
    auto reading = checked(nodes[0]);
    auto state = co_await std::move(reading);
    if (!state) co_return std::unexpected(std::move(state.error()));
    if (*state == wanted) co_return std::string(wanted ? "already checked" : "already unchecked");
    auto clicking = click(1);
    if (auto clicked = co_await std::move(clicking); !clicked) co_return clicked;
    auto rereading = checked(nodes[0]);
    auto after = co_await std::move(rereading);
    if (!after) co_return std::unexpected(std::move(after.error()));
    if (*after && **after != wanted) co_return failure("the control did not change");
    co_return std::string();
  }
  if (const auto* press_step = std::get_if<act::Press>(&step)) {
    if (!nodes.empty()) {
      auto focusing = focus(nodes[0]);
      if (auto focused = co_await std::move(focusing); !focused)
        co_return std::unexpected(std::move(focused.error()));
    }
    auto pressing = press(press_step->key);
    if (auto pressed = co_await std::move(pressing); !pressed)
      co_return std::unexpected(std::move(pressed.error()));
    co_return std::string();
  }
  if (const auto* scroll = std::get_if<act::Scroll>(&step)) {
    std::int64_t node = 0;
    if (!nodes.empty()) {
      node = nodes[0];
    } else {
      auto finding = document_body();
      auto body = co_await std::move(finding);
      if (!body) co_return std::unexpected(std::move(body.error()));
      node = *body;
    }
    const auto [dx, dy] = scroll_vector(scroll->direction);
    const double pages = scroll->pages;
    auto scrolling =
        call(node, script::kScroll, {Json(dx * pages), Json(dy * pages), Json(nodes.empty())}, {});
    auto moved = co_await std::move(scrolling);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    if (moved->is_boolean() && !moved->get<bool>()) co_return std::string("already at the end");
    co_return std::string();
  }
  if (std::holds_alternative<act::Drag>(step)) {
    auto dragging = drag(nodes[0], nodes[1]);
    co_return co_await std::move(dragging);
  }
  co_return failure(std::string(kMenuRefused));
}

asio::awaitable<Result<std::string>> ChromeDriver::drag(std::int64_t from, std::int64_t to) {
  auto from_centre = aim(from, "drag");
  auto start = co_await std::move(from_centre);
  if (!start) co_return std::unexpected(std::move(start.error()));
  auto to_centre = aim(to, "drop");
  auto end = co_await std::move(to_centre);
  if (!end) co_return std::unexpected(std::move(end.error()));
  // An element the page lets the user drag (draggable, as links and images are by default)
  // starts the browser's own drag and drop, which synthetic mouse events alone only start and
  // cancel: its data is intercepted and dropped on the target as a user's drop would be.
  auto asking = call(from, "function() { return this.draggable === true; }", {}, {});
  auto draggable = co_await std::move(asking);
  if (!draggable) co_return std::unexpected(std::move(draggable.error()));
  if (draggable->is_boolean() && draggable->get<bool>()) {
    auto dropping = drag_and_drop(*start, *end);
    if (auto dropped = co_await std::move(dropping); !dropped)
      co_return std::unexpected(std::move(dropped.error()));
    co_return std::string();
  }
  const std::array<std::tuple<std::string_view, Point, int>, 4> moves = {{
      {"mouseMoved", *start, 0},
      {"mousePressed", *start, 1},
      {"mouseMoved", *end, 1},
      {"mouseReleased", *end, 1},
  }};
  for (const auto& [type, point, clicks] : moves) {
    auto sending = mouse(type, point, clicks);
    if (auto sent = co_await std::move(sending); !sent)
      co_return std::unexpected(std::move(sent.error()));
  }
  co_return std::string();
}

asio::awaitable<Result<void>> ChromeDriver::drag_and_drop(Point start, Point end) {
  auto subscribing = client_.page_events(target_);
  auto events = co_await std::move(subscribing);
  if (!events) co_return failure(std::move(events.error()));
  auto intercept = [this](bool on) -> asio::awaitable<Result<Json>> {
    Json params = {{"enabled", on}};
    auto op = page_call("Input.setInterceptDrags", std::move(params));
    co_return co_await std::move(op);
  };
  auto enabling = intercept(true);
  if (auto enabled = co_await std::move(enabling); !enabled)
    co_return std::unexpected(std::move(enabled.error()));
  auto body = [&]() -> asio::awaitable<Result<void>> {
    for (const auto& [type, point, clicks] :
         {std::tuple{"mouseMoved", start, 0}, std::tuple{"mousePressed", start, 1},
          std::tuple{"mouseMoved", end, 1}}) {
      auto sending = mouse(type, point, clicks);
      if (auto sent = co_await std::move(sending); !sent) co_return sent;
    }
    // The drag's data arrives as an event while the move that started it is handled; a page
    // that refused the drag (its dragstart cancelled) sends none, and nothing is dropped.
    std::optional<Json> data;
    const auto deadline = client_.clock().now() + kDragStartLimit;
    while (!data) {
      while (auto event = events->try_receive()) {
        if (event->method == "Input.dragIntercepted") data = event->params.value("data", Json());
      }
      if (data || client_.clock().now() >= deadline) break;
      auto pausing = rt::sleep(client_.clock(), std::chrono::milliseconds(10));
      co_await std::move(pausing);
    }
    if (data) {
      for (const char* type : {"dragEnter", "dragOver", "drop"}) {
        Json params = {{"type", type}, {"x", end.x}, {"y", end.y}, {"data", *data}};
        auto sending = page_call("Input.dispatchDragEvent", std::move(params));
        if (auto sent = co_await std::move(sending); !sent)
          co_return std::unexpected(std::move(sent.error()));
      }
    }
    auto releasing = mouse("mouseReleased", end, 1);
    co_return co_await std::move(releasing);
  };
  auto dragging = body();
  auto dragged = co_await std::move(dragging);
  // Interception ends whatever happened, or the user's own drags would stop working.
  auto disabling = intercept(false);
  auto disabled = co_await std::move(disabling);
  if (!dragged) co_return dragged;
  if (!disabled) co_return std::unexpected(std::move(disabled.error()));
  co_return Result<void>();
}

asio::awaitable<void> ChromeDriver::settle() {
  for (int attempt = 0; attempt < settle_timing_.attempts; ++attempt) {
    auto evaluating = client_.evaluate(target_, std::string(script::kSettle), settle_timing_.bound);
    auto state = co_await std::move(evaluating);
    if (state && state->is_string() && *state != "loading") co_return;
    auto pausing = rt::sleep(client_.clock(), settle_timing_.pause);
    co_await std::move(pausing);
  }
}

asio::awaitable<Result<std::string>> ChromeDriver::perform(const ui_snapshot::UiAction& action) {
  auto running = run(action);
  auto outcome = co_await std::move(running);
  if (!outcome) co_return outcome;
  auto settling = settle();
  co_await std::move(settling);
  co_return outcome;
}

asio::awaitable<Result<std::string>> ChromeDriver::screenshot() {
  Json params = {{"format", "jpeg"}, {"quality", kScreenshotQuality}, {"optimizeForSpeed", true}};
  if (meta_) {
    if (meta_->url.empty() || meta_->url == "about:blank")
      co_return failure(std::string(kBlankTabError));
    if (auto clip = screenshot_clip(*meta_)) params["clip"] = std::move(*clip);
  }
  // A page busy arriving draws its next frame only when its parser lets it, which on a large
  // document can be many seconds away: the capture is bounded as a read is.
  core::Clock& clock = client_.clock();
  const auto deadline = clock.now() + kScreenshotLimit;
  auto left = [&] {
    return std::max<std::chrono::steady_clock::duration>(deadline - clock.now(), kPartialTimeFloor);
  };
  // A minimised window draws no frames of its own, and a capture waits for one: a screencast
  // makes the compositor draw while the capture runs.
  auto starting = page_call(
      "Page.startScreencast",
      Json{{"format", "jpeg"}, {"quality", 1}, {"maxWidth", 16}, {"maxHeight", 16}}, left());
  co_await std::move(starting);
  auto capturing = client_.page_call(target_, "Page.captureScreenshot", std::move(params), left());
  auto shot = co_await std::move(capturing);
  auto stopping = page_call("Page.stopScreencast", Json::object(), kScreenshotStopLimit);
  co_await std::move(stopping);
  if (!shot && shot.error().kind == devtools::ErrorKind::timed_out)
    co_return failure(
        fmt::format("the page drew no frame within {} s (it may still be loading)",
                    std::chrono::duration_cast<std::chrono::seconds>(kScreenshotLimit).count()));
  if (!shot) co_return failure(shot.error().display());
  auto data = shot->find("data");
  if (data == shot->end() || !data->is_string()) co_return failure("the capture held no image");
  co_return ui_snapshot::downscale_screenshot(data->get<std::string>());
}

asio::awaitable<std::optional<std::string>> failure_frame(BrowserClient& client) {
  auto driver = ChromeDriver::on_agent_tab(client);
  if (!driver) co_return std::nullopt;
  // The facts first: a blank tab has nothing to show, and the shot is clipped to the view.
  auto reading =
      client.evaluate(driver->target(), std::string(kPageMetaExpression), kFailureFactsLimit);
  auto facts = co_await std::move(reading);
  if (!facts || !facts->is_string()) co_return std::nullopt;
  auto parsed = core::parse_json(facts->get<std::string>());
  auto meta = parsed ? PageMeta::from_json(*parsed) : std::nullopt;
  if (!meta) co_return std::nullopt;
  driver->set_meta(std::move(*meta));
  auto shooting = driver->screenshot();
  auto shot = co_await std::move(shooting);
  if (!shot) co_return std::nullopt;
  co_return std::move(*shot);
}

}  // namespace browser::ui
