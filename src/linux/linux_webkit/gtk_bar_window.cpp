#include "linux_webkit/gtk_bar_window.h"

#include <gtk/gtk.h>

#include <string>

#include "linux_webkit/webview_windows.h"

namespace linux_webkit {

namespace {

floating_bar::Rect to_rect(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

floating_bar::Display describe(GdkMonitor* monitor, int index) {
  GdkRectangle frame;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &frame);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK's model is the monitor's product name where the server knows it, else its output name.
  const char* model = gdk_monitor_get_model(monitor);
  std::string name = model != nullptr ? model : "Monitor " + std::to_string(index);
  return {floating_bar::display_key(name, frame.width, frame.height), to_rect(frame),
          to_rect(work)};
}

class GtkBarWindow final : public floating_bar::BarWindow {
 public:
  GtkBarWindow(platform::WebWindows& windows, std::string label)
      : windows_(windows), label_(std::move(label)) {}

  bool exists() const override { return window() != nullptr; }

  // The window is not resizable by the user, so GTK keeps it at its requested size: the request
  // is what sizes it (a resize alone would be ignored).
  void set_size(double width, double height) override {
    auto* w = window();
    if (w == nullptr) return;
    gtk_widget_set_size_request(w, static_cast<int>(width), static_cast<int>(height));
    gtk_window_resize(GTK_WINDOW(w), static_cast<int>(width), static_cast<int>(height));
  }

  void set_position(double x, double y) override {
    if (auto* w = window())
      gtk_window_move(GTK_WINDOW(w), static_cast<int>(x), static_cast<int>(y));
  }

  // The main window is the bar's panel from the moment it exists.
  bool has_panel() const override { return exists(); }

  bool panel_visible() const override {
    auto* w = window();
    return w != nullptr && gtk_widget_get_visible(w);
  }

  void show(bool focus) override {
    auto* w = window();
    if (w == nullptr) return;
    gtk_window_set_focus_on_map(GTK_WINDOW(w), focus);
    if (!focus) {
      gtk_widget_show(w);
      // At start-up the main thread goes on building the services before the loop runs: the
      // request to map the window is sent now, not when the loop next reads the display.
      gdk_display_flush(gtk_widget_get_display(w));
      return;
    }
    gtk_window_present_with_time(GTK_WINDOW(w), gtk_get_current_event_time());
    if (auto* view = web_view_of(windows_, label_)) gtk_widget_grab_focus(view);
  }

  void hide() override {
    if (auto* w = window()) gtk_widget_hide(w);
  }

  double scale_factor() const override {
    auto* w = window();
    return w != nullptr ? gtk_widget_get_scale_factor(w) : 1.0;
  }

  std::optional<std::pair<int, int>> outer_size() const override {
    auto* w = window();
    GdkWindow* native = w != nullptr ? gtk_widget_get_window(w) : nullptr;
    if (native == nullptr) return std::nullopt;
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    const int scale = gtk_widget_get_scale_factor(w);
    return std::pair{frame.width * scale, frame.height * scale};
  }

  std::expected<void, std::string> start_drag() override {
    auto* w = window();
    if (w == nullptr || !gtk_widget_get_visible(w))
      return std::unexpected("the window is not on screen");
    GdkDisplay* display = gtk_widget_get_display(w);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The window manager moves the window with the pointer until the button comes up.
    gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, gtk_get_current_event_time());
    return {};
  }

  std::vector<floating_bar::Display> displays() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    const int count = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    std::vector<floating_bar::Display> list;
    if (primary != nullptr) list.push_back(describe(primary, 0));
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor != primary) list.push_back(describe(monitor, i));
    }
    return list;
  }

 private:
  GtkWidget* window() const { return gtk_window_of(windows_, label_); }

  platform::WebWindows& windows_;
  std::string label_;
};

}  // namespace

std::unique_ptr<floating_bar::BarWindow> make_gtk_bar_window(platform::WebWindows& windows,
                                                             std::string_view label) {
  return std::make_unique<GtkBarWindow>(windows, std::string(label));
}

void watch_displays(std::function<void()> check) {
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 2,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      new std::function<void()>(std::move(check)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace linux_webkit
