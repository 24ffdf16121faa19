/*
 * Computes where the bar's window goes and reads and writes the settings behind it. frame_for
 * picks a screen by the saved key, places the window from that screen's anchor or its center, and
 * clamps the result to the visible area. largest_overlap goes the other way, from a window's
 * rectangle to a screen. read_prefs and write_prefs share one JSON form, and reading gives up at
 * the first value of a wrong type.
 */
#include "floating_bar/prefs.h"

#include <algorithm>

#include "core/settings_file.h"

namespace floating_bar {

std::string display_key(std::string_view name, double width, double height) {
  return std::string(name) + "@" + core::format_number(width) + "x" + core::format_number(height);
}

std::optional<Placement> read_placement(const core::Json& value) {
  auto from_name = [](std::string_view name) -> std::optional<Placement> {
    if (name == "bar") return Placement::bar;
    if (name == "anchored") return Placement::anchored;
    if (name == "centered") return Placement::centered;
    return std::nullopt;
  };
  if (value.is_string()) return from_name(value.get_ref<const std::string&>());
  // The size test comes first, so begin() is never read on an empty object.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return from_name(value.begin().key());
  return std::nullopt;
}

namespace {

// `displays` must not be empty, which frame_for checks first. The result refers into that vector,
// so it must not outlive it.
const Display& target_display(const std::vector<Display>& displays,
                              const std::optional<std::string>& saved) {
  // The saved key is kept even when its screen is gone, so the bar returns when it comes back.
  if (saved) {
    auto it = std::ranges::find(displays, *saved, &Display::key);
    if (it != displays.end()) return *it;
  }
  return displays.front();
}

}  // namespace

std::optional<Rect> Prefs::frame_for(const std::vector<Display>& displays, double width,
                                     double height, Placement placement) const {
  if (displays.empty()) return std::nullopt;
  const Display& target = target_display(displays, display);
  const Rect& v = target.visible_frame;
  const Rect& f = target.frame;
  double x = 0;
  double y = 0;
  if (placement == Placement::centered) {
    // A window 600 wide in a visible area that starts at 0 and is 1440 wide gets x = 720 - 300 =
    // 420.
    x = v.x + v.width / 2 - width / 2;
    y = v.y + v.height / 2 - height / 2;
  } else {
    // Without a saved place the bar sits 10 units in from the top-right corner.
    Rect a{v.x + v.width - 10, v.y + 10, 0, 0};
    // With no anchor, `a` keeps zero size: in a visible area from 0 to 1440 it sits at x = 1430,
    // so a window 400 wide ends there and starts at 1030.
    if (auto it = anchors.find(target.key); it != anchors.end())
      a = {f.x + it->second.x, f.y + it->second.y, it->second.width, it->second.height};
    // The window grows away from the screen corner nearest to the bar.
    x = (a.x + a.width / 2 > v.x + v.width / 2) ? a.x + a.width - width : a.x;
    // A bar 40 high at y = 800, in a visible area from 0 to 900, has its center in the lower half,
    // so its bottom edge at 840 is kept: a window 300 high gets y = 540.
    y = (a.y + a.height / 2 > v.y + v.height / 2) ? a.y + a.height - height : a.y;
  }
  // The outer max wins when the window is too large: 1600 wide in an area from 0 to 1440 gives x =
  // 0, not -160, so the top-left corner stays in view.
  x = std::max(std::min(x, v.x + v.width - width), v.x);
  y = std::max(std::min(y, v.y + v.height - height), v.y);
  return Rect{x, y, width, height};
}

namespace {

core::Result<Rect> read_rect(const core::Json& value) {
  if (!value.is_object()) return core::fail(core::invalid_type_error(value, "struct Rect"));
  Rect rect;
  // All four members are required, and integers are accepted as well as fractions.
  for (auto [name, field] :
       {std::pair{"x", &Rect::x}, std::pair{"y", &Rect::y}, std::pair{"width", &Rect::width},
        std::pair{"height", &Rect::height}}) {
    auto it = value.find(name);
    if (it == value.end()) return core::fail(core::missing_field_error(name));
    if (!it->is_number()) return core::fail(core::invalid_type_error(*it, "f64"));
    rect.*field = it->get<double>();
  }
  return rect;
}

}  // namespace

core::Result<Prefs> read_prefs(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return core::fail(core::invalid_type_error(*json, "struct Prefs"));
  Prefs prefs;
  if (auto it = json->find("visible"); it != json->end()) {
    if (!it->is_boolean()) return core::fail(core::invalid_type_error(*it, "a boolean"));
    prefs.visible = it->get<bool>();
  }
  // A null counts as no saved screen, since write_prefs writes it when `display` is empty.
  if (auto it = json->find("display"); it != json->end() && !it->is_null()) {
    if (!it->is_string()) return core::fail(core::invalid_type_error(*it, "a string"));
    prefs.display = it->get<std::string>();
  }
  if (auto it = json->find("anchors"); it != json->end()) {
    if (!it->is_object()) return core::fail(core::invalid_type_error(*it, "a map"));
    for (const auto& [key, value] : it->items()) {
      auto rect = read_rect(value);
      // One bad anchor refuses the whole text, not just that entry.
      if (!rect) return std::unexpected(rect.error());
      prefs.anchors.emplace(key, *rect);
    }
  }
  return prefs;
}

std::string prefs_problem(std::string_view text) {
  // Meant for a text that read_prefs has refused: parsing it again tells broken JSON from valid
  // JSON of the wrong form.
  auto json = core::parse_json(text);
  if (!json) return core::json_problem(json.error());
  return "not the bar's settings";
}

std::string write_prefs(const Prefs& prefs) {
  // Made an object explicitly, so that having no anchors writes an empty object; a null here would
  // be refused by read_prefs.
  core::OrderedJson anchors = core::OrderedJson::object();
  for (const auto& [key, rect] : prefs.anchors)
    anchors[key] = core::OrderedJson{
        {"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
  core::OrderedJson file = core::OrderedJson::object();
  file["visible"] = prefs.visible;
  file["display"] = prefs.display ? core::OrderedJson(*prefs.display) : core::OrderedJson();
  file["anchors"] = std::move(anchors);
  return core::to_pretty_json_text(file, 2);
}

const Display* largest_overlap(const std::vector<Display>& displays, const Rect& window) {
  const Display* best = nullptr;
  double best_area = 0;
  for (const Display& d : displays) {
    // The full frame counts, not the visible one, so a window over a dock still belongs to its
    // screen.
    const Rect& f = d.frame;
    double w = std::min(window.x + window.width, f.x + f.width) - std::max(window.x, f.x);
    double h = std::min(window.y + window.height, f.y + f.height) - std::max(window.y, f.y);
    // Skipping here also keeps two negative sides from multiplying into a positive area.
    if (w <= 0 || h <= 0) continue;
    // A window 200 wide at x = 1340, across equally tall screens that meet at 1440, overlaps each
    // by 100; the equal area lets the later one replace the earlier.
    if (w * h >= best_area) {
      best_area = w * h;
      best = &d;
    }
  }
  return best;
}

}  // namespace floating_bar
