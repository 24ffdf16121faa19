/*
 * Turns the program's main, voice, dictation and border windows into panels and then carries out
 * the host's commands on them. Setup runs once from the factory and records each window it finds
 * under its label. Showing, hiding, presenting and the visibility test go through that record,
 * while moving and resizing look the window up afresh. Positions come in as root-window pixels and
 * sizes as GTK's logical units, so only positions are divided by the scale. The toolkit calls are
 * made directly, so everything here belongs on the main thread.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <string>

#include "core/log.h"
#include "linux_webkit/gtk_panel.h"
#include "linux_webkit/panel_shape.h"
#include "linux_webkit/webview_windows.h"

namespace linux_webkit {

namespace {

std::optional<panels::ScreenInfo> read_main_screen() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X11 may have no monitor marked primary; the first one listed then stands in. With no display
  // or no monitor the result is empty.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle frame;
  gdk_monitor_get_geometry(monitor, &frame);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // Size stays in logical units but the origin becomes root pixels: a monitor at logical x 1920
  // with scale 2 gives origin 3840, which `move_window` halves back to 1920.
  return panels::ScreenInfo{static_cast<double>(frame.width), static_cast<double>(frame.height),
                            static_cast<double>(scale), frame.x * scale, frame.y * scale};
}

// No input anywhere: every click and scroll reaches the windows below.
void let_clicks_through(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  // A widget that is not realized has no GdkWindow yet, so there is nothing to shape.
  if (native == nullptr) return;
  cairo_region_t* nothing = cairo_region_create();
  gdk_window_input_shape_combine_region(native, nothing, 0, 0);
  cairo_region_destroy(nothing);
}

class GtkPanelHost final : public panels::PanelHost {
 public:
  explicit GtkPanelHost(platform::WebWindows& windows)
      : windows_(windows), screen_(read_main_screen) {}

  // Turns the windows into panels, in the order the program always did: main, voice,
  // dictation off screen, then the border over the main screen.
  void make_panels() {
    for (auto label : {panels::kMain, panels::kVoice, panels::kDictation}) {
      GtkWidget* window = gtk_window_of(windows_, label);
      // A window missing now is never recorded later, so showing, hiding or presenting its label
      // does nothing.
      if (window == nullptr) continue;
      move_window(window, {panels::kOffScreen, panels::kOffScreen});
      make_panel(window);
      // The voice panel's orb is drawn on the GPU and changes every frame: without a compositor
      // it sits on a plain disc. The others show exactly what their pages paint.
      keep_panel_shape(window, web_view_of(windows_, label),
                       label == panels::kVoice ? PanelShape::disc : PanelShape::page);
      panels_.emplace(std::string(label), window);
    }
    if (GtkWidget* border = gtk_window_of(windows_, panels::kBorder)) {
      const panels::ScreenInfo& screen = screen_.get();
      resize_window(border, screen.width, screen.height);
      move_window(border, {screen.origin_x, screen.origin_y});
      core::log("app", "{}", panels::border_size_text(screen));
      make_panel(border);
      // Unmanaged: no window manager decides its place or stacking, and a full-screen window
      // does not cover it. It never takes the keyboard.
      gtk_window_set_accept_focus(GTK_WINDOW(border), FALSE);
      if (GdkWindow* native = gtk_widget_get_window(border))
        gdk_window_set_override_redirect(native, TRUE);
      let_clicks_through(border);
      // Each new size allocation sets the empty input shape again, so the border goes on letting
      // clicks through after a resize.
      g_signal_connect(
          border, "size-allocate",
          G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) { let_clicks_through(w); }),
          nullptr);
      keep_panel_shape(border, web_view_of(windows_, panels::kBorder), PanelShape::edges);
      panels_.emplace(std::string(panels::kBorder), border);
    }
  }

  bool exists(std::string_view label) override { return gtk_window_of(windows_, label) != nullptr; }

  void move(std::string_view label, panels::PixelPoint where) override {
    if (GtkWidget* window = gtk_window_of(windows_, label)) move_window(window, where);
  }

  void resize(std::string_view label, double width, double height) override {
    if (GtkWidget* window = gtk_window_of(windows_, label)) resize_window(window, width, height);
  }

  void show(std::string_view label) override {
    GtkWidget* window = panel(label);
    if (window == nullptr) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    windows_.show(label);  // loads its page the first time
    // Raising changes the stacking without asking for the keyboard focus. It comes after the show,
    // which realizes the window if it had no GdkWindow.
    if (GdkWindow* native = gtk_widget_get_window(window)) gdk_window_raise(native);
  }

  void hide(std::string_view label) override {
    if (panel(label) != nullptr) windows_.hide(label);
  }

  // Unlike `show`, this asks for the focus. Without `server_time` the current event's time is
  // used, which is GDK_CURRENT_TIME when no event is being handled.
  void present(std::string_view label, std::optional<std::uint32_t> server_time) override {
    GtkWidget* window = panel(label);
    if (window == nullptr) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(window), TRUE);
    windows_.show(label);
    gtk_window_present_with_time(GTK_WINDOW(window),
                                 server_time.value_or(gtk_get_current_event_time()));
    // The focus goes to the web view inside the window, so that typing reaches the page.
    if (GtkWidget* view = web_view_of(windows_, label)) gtk_widget_grab_focus(view);
  }

  bool visible(std::string_view label) override {
    GtkWidget* window = panel(label);
    return window != nullptr && gtk_widget_get_visible(window);
  }

  panels::ScreenInfo screen() override { return screen_.get(); }

 private:
  GtkWidget* panel(std::string_view label) {
    auto it = panels_.find(std::string(label));
    return it == panels_.end() ? nullptr : it->second;
  }

  static void make_panel(GtkWidget* window) {
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_stick(w);  // on every desktop
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
  }

  // GTK places toplevels in its own units: root pixels divided by the window's scale.
  static void move_window(GtkWidget* window, panels::PixelPoint where) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(window));
    // Floor keeps rounding in one direction across zero: at scale 2, x = -3 becomes -2, where a
    // plain cast would give -1.
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::floor(double(where.x) / scale)),
                    static_cast<int>(std::floor(double(where.y) / scale)));
  }

  static void resize_window(GtkWidget* window, double width, double height) {
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // The size request is also a minimum, so it changes before the resize; otherwise shrinking
    // would stop at the earlier request. Fractions are dropped: 300.9 becomes 300.
    gtk_widget_set_size_request(window, w, h);
    gtk_window_resize(GTK_WINDOW(window), w, h);
  }

  platform::WebWindows& windows_;
  panels::ScreenOnce screen_;
  // Filled only by `make_panels`; the pointers are borrowed and never released here.
  std::map<std::string, GtkWidget*> panels_;
};

}  // namespace

std::shared_ptr<panels::PanelHost> make_gtk_panel_host(platform::WebWindows& windows) {
  auto host = std::make_shared<GtkPanelHost>(windows);
  host->make_panels();
  return host;
}

}  // namespace linux_webkit
