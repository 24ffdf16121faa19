/*
 * Holds the bar's settings, last request and screen list in `inner_` and turns requests, drags and
 * screen changes into window calls. State is read or changed under `mutex_`, which is released
 * before the window is called, since a call that led back into on_moved would lock it twice. A
 * drag flows from start_window_drag through on_moved into the anchors; a delayed save_if_latest
 * then hands it to persist, which set_visible calls directly.
 */
#include "floating_bar/floating_bar.h"

#include <cmath>

#include "core/file.h"
#include "core/log.h"
#include "core/settings_file.h"

namespace floating_bar {

std::shared_ptr<FloatingBar> FloatingBar::load(std::filesystem::path path, Scheduler schedule) {
  constexpr std::string_view kInstead = "the default place and a visible bar";
  Prefs prefs;
  if (auto text = core::read_settings_or_report("floating-bar", path, kInstead)) {
    if (auto read = read_prefs(*text)) {
      prefs = std::move(*read);
    } else {
      core::report_unusable_file("floating-bar", path, prefs_problem(*text), kInstead);
    }
  }
  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object
  // for weak_from_this to work in on_moved.
  return std::shared_ptr<FloatingBar>(
      new FloatingBar(std::move(path), std::move(prefs), std::move(schedule)));
}

FloatingBar::FloatingBar(std::filesystem::path path, Prefs prefs, Scheduler schedule)
    : path_(std::move(path)), schedule_(std::move(schedule)) {
  inner_.prefs = std::move(prefs);
}

void FloatingBar::apply(BarWindow& window, const WindowState& state, bool focus, bool reveal) {
  // Without a window the request is not recorded either, so `last_state` stays as it was.
  if (!window.exists()) return;
  auto displays = window.displays();
  std::optional<Rect> frame;
  bool visible_setting = false;
  bool displays_changed = false;
  {
    std::lock_guard lock(mutex_);
    // The moves this placement causes are ours, not the user's.
    inner_.dragging = false;
    inner_.last_state = state;
    // Whichever sees a change of displays first, this placement or the display watch, says so.
    displays_changed = !inner_.displays.empty() && inner_.displays != displays;
    inner_.displays = displays;
    frame = inner_.prefs.frame_for(displays, state.width, state.height, state.placement);
    visible_setting = inner_.prefs.visible;
  }
  window.set_size(state.width, state.height);
  if (frame && displays_changed)
    core::log("floating-bar", "Displays changed; moving to {},{}", std::llround(frame->x),
              std::llround(frame->y));
  if (frame) window.set_position(frame->x, frame->y);
  if (!window.has_panel()) return;
  // With the switch off and no reveal, a bar is hidden, while an anchored or centered panel stays
  // if it is already visible but is not brought up from hidden.
  bool show =
      reveal || visible_setting || (state.placement != Placement::bar && window.panel_visible());
  if (show) {
    window.show(focus);
  } else {
    window.hide();
  }
}

void FloatingBar::show_at_start(BarWindow& window, const WindowState& state) {
  if (!window.exists() || !window.has_panel() || window.panel_visible()) return;
  auto displays = window.displays();
  std::optional<Rect> frame;
  {
    std::lock_guard lock(mutex_);
    if (!inner_.prefs.visible) return;
    frame = inner_.prefs.frame_for(displays, state.width, state.height, state.placement);
  }
  if (!frame) return;
  // Size and place come before show, so the window first appears where it belongs.
  window.set_size(state.width, state.height);
  window.set_position(frame->x, frame->y);
  window.show(false);
}

std::expected<void, std::string> FloatingBar::start_window_drag(BarWindow& window) {
  {
    std::lock_guard lock(mutex_);
    // Armed before the drag starts, so that moves reported during start_drag already count. The
    // next apply or change of screens clears it.
    inner_.dragging = true;
  }
  return window.start_drag();
}

void FloatingBar::on_moved(BarWindow& window, std::int32_t x, std::int32_t y) {
  {
    std::lock_guard lock(mutex_);
    if (!inner_.dragging) return;
  }
  double scale = window.scale_factor();
  // The negated test also catches NaN, so it falls back to 1.0 as zero and negative scales do.
  if (!(scale > 0)) scale = 1.0;
  auto size = window.outer_size();
  if (!size) return;
  // Physical pixels become logical units: at scale 2, x = 2400 and a width of 800 give 1200 and
  // 400.
  Rect w{x / scale, y / scale, size->first / scale, size->second / scale};
  auto displays = window.displays();
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (const Display* d = largest_overlap(displays, w)) {
      const Rect& v = d->visible_frame;
      double cx = std::max(std::min(w.x, v.x + v.width - w.width), v.x);
      double cy = std::max(std::min(w.y, v.y + v.height - w.height), v.y);
      // Stored relative to the screen's full frame, because frame_for adds that frame's origin
      // back: x = 1500 on a screen that starts at 1440 is stored as 60.
      inner_.prefs.anchors[d->key] = {cx - d->frame.x, cy - d->frame.y, w.width, w.height};
      inner_.prefs.display = d->key;
    }
    // If moves 5, 6 and 7 come in quick succession, only ticket 7 still equals `moves` when the
    // delayed tasks run, so they lead to one write.
    ticket = ++inner_.moves;
  }
  // A drag is a stream of moves: only the last one's save writes, once the stream has stopped.
  schedule_(kSaveDelay, [weak = weak_from_this(), ticket] {
    // The weak pointer lets the bar be destroyed while a save is pending; that save is then
    // dropped.
    if (auto self = weak.lock()) self->save_if_latest(ticket);
  });
}

void FloatingBar::save_if_latest(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    if (inner_.moves != ticket) return;
  }
  // Called after the lock is released, because persist locks `mutex_` again through prefs().
  persist();
}

void FloatingBar::persist() {
  std::lock_guard writing(write_mutex_);
  // The snapshot is taken inside `write_mutex_`: taken before it, an older copy could be written
  // last and undo a newer one.
  Prefs snapshot = prefs();
  if (auto written = core::write_private_file(path_, write_prefs(snapshot)); !written)
    core::log("floating-bar", "Could not save settings: {}", written.error().display());
}

void FloatingBar::reposition(BarWindow& window, const std::vector<Display>& displays) {
  std::optional<Rect> frame;
  {
    std::lock_guard lock(mutex_);
    // apply stores its screen list too, so a change it has already handled ends here.
    if (inner_.displays == displays) return;
    inner_.displays = displays;
    inner_.dragging = false;
    // Before the first request there is no size to place, so the new list is only stored.
    if (!inner_.last_state) return;
    const WindowState& state = *inner_.last_state;
    frame = inner_.prefs.frame_for(displays, state.width, state.height, state.placement);
  }
  if (!frame || !window.exists()) return;
  core::log("floating-bar", "Displays changed; moving to {},{}", std::llround(frame->x),
            std::llround(frame->y));
  window.set_position(frame->x, frame->y);
}

bool FloatingBar::is_visible() const {
  std::lock_guard lock(mutex_);
  return inner_.prefs.visible;
}

void FloatingBar::set_visible(BarWindow& window, bridge::EventSink& events, bool visible) {
  std::optional<WindowState> state;
  {
    std::lock_guard lock(mutex_);
    inner_.prefs.visible = visible;
    state = inner_.last_state;
  }
  persist();
  (void)events.emit("floating-bar:visibility-changed", visible);
  if (!state) return;
  if (visible) {
    // apply reads the setting stored above, so it shows the window although `reveal` is false.
    if (!(window.has_panel() && window.panel_visible())) apply(window, *state, false, false);
  } else if (state->placement == Placement::bar && window.has_panel()) {
    // An anchored or centered view stays open when the switch goes off.
    window.hide();
  }
}

void FloatingBar::open(bridge::EventSink& events) {
  (void)events.emit("floating-bar:open", "null");
}

// Only picks an event and leaves the window alone: collapse when an anchored or centered panel is
// on view, open otherwise, including before the first request.
void FloatingBar::toggle_from_tray(BarWindow& window, bridge::EventSink& events) {
  std::optional<Placement> placement;
  {
    std::lock_guard lock(mutex_);
    if (inner_.last_state) placement = inner_.last_state->placement;
  }
  bool expanded =
      placement && *placement != Placement::bar && window.has_panel() && window.panel_visible();
  (void)events.emit(expanded ? "floating-bar:collapse" : "floating-bar:open", "null");
}

Prefs FloatingBar::prefs() const {
  std::lock_guard lock(mutex_);
  return inner_.prefs;
}

std::optional<WindowState> FloatingBar::last_state() const {
  std::lock_guard lock(mutex_);
  return inner_.last_state;
}

}  // namespace floating_bar
