#include "linux_webkit/gtk_panel.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "linux_webkit/webview_windows.h"
#include "linux_x11/x11_conceal.h"

namespace linux_webkit {

namespace {

// The computer tool gives the window manager's frame around the panel an empty input shape
// when the frame was made after the panel's own (see the screen's click check); a window
// manager that follows the panel's shape changes undoes that itself, and for one that does not,
// the frames are given their whole area back here.
void take_clicks_in_frame(GdkWindow* native) {
  GdkDisplay* gdk_display = gdk_window_get_display(native);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  Window window = GDK_WINDOW_XID(native);
  // The window manager may replace its frame meanwhile: a frame gone is no error here.
  gdk_x11_display_error_trap_push(gdk_display);
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) break;
    XShapeCombineMask(display, parent, ShapeInput, 0, 0, None, ShapeSet);
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

class GtkPanel final : public panels::Panel {
 public:
  GtkPanel(platform::WebWindows& windows, std::string label, platform::MainThread& main_thread)
      : windows_(windows), label_(std::move(label)), main_thread_(main_thread) {}

  bool visible() override {
    bool shown = false;
    on_window([&](GtkWidget* w) { shown = gtk_widget_get_visible(w); });
    return shown;
  }

  // A capture takes the panel out of the screen's picture without unmapping it: the window
  // manager keeps it where it is, and neither the focus nor the stacking of the user's windows
  // moves (a hidden and shown panel came back in another corner, its app window raised).
  // Captures may overlap: the panel comes back when the last of them is done.
  void hide() override {
    on_window([this](GtkWidget* w) {
      GdkWindow* native = gtk_widget_get_window(w);
      if (native == nullptr || concealed_count_++ > 0) return;
      GdkDisplay* gdk_display = gdk_window_get_display(native);
      gdk_x11_display_error_trap_push(gdk_display);
      concealed_ =
          linux_x11::conceal_window(GDK_DISPLAY_XDISPLAY(gdk_display), GDK_WINDOW_XID(native));
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
    });
  }

  void show() override {
    on_window([this](GtkWidget* w) {
      if (concealed_count_ == 0 || --concealed_count_ > 0) return;
      GdkDisplay* gdk_display = gtk_widget_get_display(w);
      // The window manager may have replaced its frame meanwhile: a frame gone is no error.
      gdk_x11_display_error_trap_push(gdk_display);
      linux_x11::restore_window(GDK_DISPLAY_XDISPLAY(gdk_display), concealed_);
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
      concealed_ = {};
    });
  }

  std::uint64_t window_id() override {
    std::uint64_t id = 0;
    on_window([&](GtkWidget* w) {
      if (GdkWindow* native = gtk_widget_get_window(w)) id = GDK_WINDOW_XID(native);
    });
    return id;
  }

  platform::ScreenRect rect() override {
    platform::ScreenRect rect;
    on_window([&](GtkWidget* w) {
      GdkWindow* native = gtk_widget_get_window(w);
      if (native == nullptr) return;
      GdkRectangle frame;
      gdk_window_get_frame_extents(native, &frame);
      const int scale = gtk_widget_get_scale_factor(w);
      rect = {frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
    });
    return rect;
  }

  void set_passthrough(bool on) override {
    on_window([on](GtkWidget* w) {
      GdkWindow* native = gtk_widget_get_window(w);
      if (native == nullptr) return;
      // An empty input shape sends every click to the window below; no shape restores it.
      if (on) {
        cairo_region_t* nothing = cairo_region_create();
        gdk_window_input_shape_combine_region(native, nothing, 0, 0);
        cairo_region_destroy(nothing);
      } else {
        gdk_window_input_shape_combine_region(native, nullptr, 0, 0);
        take_clicks_in_frame(native);
      }
      gtk_window_set_accept_focus(GTK_WINDOW(w), !on);
      gdk_display_sync(gtk_widget_get_display(w));
    });
  }

 private:
  template <class F>
  void on_window(F&& work) {
    main_thread_.run_and_wait([&] {
      if (GtkWidget* w = gtk_window_of(windows_, label_)) work(w);
    });
  }

  platform::WebWindows& windows_;
  std::string label_;
  platform::MainThread& main_thread_;
  // Main thread only.
  int concealed_count_ = 0;
  linux_x11::ConcealedWindow concealed_;
};

}  // namespace

std::shared_ptr<panels::Panel> make_gtk_panel(platform::WebWindows& windows, std::string_view label,
                                              platform::MainThread& main_thread) {
  return std::make_shared<GtkPanel>(windows, std::string(label), main_thread);
}

void present_with_time(platform::WebWindows& windows, std::string_view label, std::uint32_t time) {
  GtkWidget* w = gtk_window_of(windows, label);
  if (w == nullptr) return;
  gtk_window_set_focus_on_map(GTK_WINDOW(w), TRUE);
  gtk_window_present_with_time(GTK_WINDOW(w), time);
  // A window that was hidden is only mapped by that; ask for the focus with the same time.
  if (GdkWindow* native = gtk_widget_get_window(w)) gdk_window_focus(native, time);
  if (GtkWidget* view = web_view_of(windows, label)) gtk_widget_grab_focus(view);
  windows.show(label);  // starts its page when it has none yet
}

}  // namespace linux_webkit
